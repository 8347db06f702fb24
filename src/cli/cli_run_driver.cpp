#include "cli_run_driver.h"

#include <csignal>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/app_settings.h"
#include "app/stored_keys.h"
#include "cli_common.h"
#include "tasks/project_run.h"
#include "tasks/run_request.h"

namespace zelvo::cli {

namespace {

std::atomic_int g_interrupts{0};

#ifdef Q_OS_WIN
BOOL WINAPI on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupts.fetch_add(1) >= 1) ExitProcess(130);
    return TRUE;
}
void install_interrupt_handler() { SetConsoleCtrlHandler(on_console_event, TRUE); }
#else
void on_sigint(int) {
    // The second press ends at once; only async-signal-safe calls here.
    if (g_interrupts.fetch_add(1) >= 1) _exit(130);
}
void install_interrupt_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}
#endif

}  // namespace

CliRun::CliRun(AppSettings& settings, const QString& results_path)
    : settings_(settings),
      output_(stderr_is_terminal()),
      project_run_([this](const QString& line) { output_.log(line); }) {
    project_run_.set_journal_folder(settings.base_folder());
    project_run_.set_results_path(results_path);
}

int CliRun::run(const RunStart& start, const ProjectRecord& stored) {
    // A plan or an undo needs none of the order's files: the stored record
    // as it is.
    if (start.stored) project_run_.use_stored(stored);
    start.start(project_run_, [this](const QString& line) { output_.log(line); });
    TaskRunner runner(output_, project_run_.record(), settings_.cookie_jar(), start.order_once);
    start.attach(project_run_, runner);
    install_interrupt_handler();
    std::thread thread([&] { runner.run(); });
    while (!output_.wait_end(100)) {
        if (g_interrupts.load() > 0 && project_run_.stop()) runner.stop();
    }
    thread.join();
    const int code = output_.code();
    project_run_.end(code, runner.counts());
    // Workers may have merged fresh cookies into the jar; keep them when
    // remembered, and touch the file only when something really changed.
    if (settings_.changed()) settings_.write();
    return run_exit_code(code, runner.counts(), runner.sign_in_expired());
}

bool has_remembered_sign_in(AppSettings& settings) {
    const Json& user = settings.params()[settings_key::kUserinfo];
    if (user.is_object() && user.contains("name") && !settings.cookie_jar()->empty()) return true;
    err_line(
        QStringLiteral("错误：尚未登录（或登录状态未保存）。请先运行 zelvowiki_cli login "
                       "用户名 --remember。"));
    return false;
}

}  // namespace zelvo::cli
