// A project's run on the terminal, as the dialog's Run does it, with the
// log on standard output and a progress bar on a terminal's standard error
// (the commands run and apply).
#include <QTextCodec>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/console_log.h"
#include "app/stored_keys.h"
#include "cli_terminal_run.h"
#include "tasks/project_run.h"
#include "tasks/task_runner.h"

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

// The run's reports on the terminal: each log line with its time stamp on
// standard output; on a terminal, a progress bar on standard error that
// log lines push down.
class TerminalOutput : public RunnerOutput {
public:
    explicit TerminalOutput(bool bar) : bar_(bar) {}

    void log(const QString& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        clear_bar();
        write_stdout_line(time_stamp() + QLatin1Char(' ') + line);
        draw_bar();
    }
    void progress_plus() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_ < max_) ++value_;
        draw_bar();
    }
    void progress_set_max(int n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        max_ = n;
        max_set_ = true;
        if (value_ > max_) value_ = max_;
        draw_bar();
    }
    void progress_plus_max(int n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        max_ = max_set_ ? max_ + n : n;
        max_set_ = true;
        draw_bar();
    }
    void end(int code) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            clear_bar();
            bar_ = false;
        }
        code_ = code;
        std::lock_guard<std::mutex> lock(done_mutex_);
        done_ = true;
        done_cv_.notify_all();
    }
    // Waits up to `ms` for the end; true once the run has ended.
    bool wait_end(int ms) {
        std::unique_lock<std::mutex> lock(done_mutex_);
        return done_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done_; });
    }
    int code() const { return code_.load(); }

private:
    void clear_bar() {
        if (bar_ && drawn_) err_raw(QStringLiteral("\r\x1b[K"));
        drawn_ = false;
    }
    void draw_bar() {
        if (!bar_ || !max_set_) return;
        const int width = 30;
        const int filled =
            max_ > 0 ? static_cast<int>(static_cast<long long>(value_) * width / max_) : 0;
        const double percent = max_ > 0 ? 100.0 * value_ / max_ : 0.0;
        err_raw(
            QStringLiteral("\r\x1b[K[%1%2] %3 / %4 (%5%)")
                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
                .arg(value_)
                .arg(max_)
                .arg(percent, 0, 'f', 2));
        drawn_ = true;
    }

    std::mutex mutex_;
    bool bar_;
    bool drawn_ = false;
    bool max_set_ = false;
    int max_ = 1;
    int value_ = 0;
    std::atomic_int code_{0};
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

}  // namespace

int run_exit_code(int end_code, const RunCounts& counts, bool sign_in_expired) {
    if (sign_in_expired) {
        err_line(QStringLiteral("登录状态已失效，请重新运行 zelvowiki_cli login 登录后再运行。"));
        return kExitSignInExpired;
    }
    if (end_code != 1) return kExitStopped;
    return counts.failed > 0 ? kExitSomeFailed : kExitDone;
}

TerminalRunEnd run_on_terminal(AppSettings& settings, const ProjectRecord& stored,
                               const TerminalRun& how) {
    TerminalRunEnd out;
    const Json& user = settings.params()[settings_key::kUserinfo];
    if (!user.is_object() || !user.contains("name") || settings.cookie_jar()->empty()) {
        err_line(
            QStringLiteral("错误：尚未登录（或登录状态未保存）。请先运行 zelvowiki_cli login "
                           "用户名 --remember。"));
        return out;
    }

    TerminalOutput output(stderr_is_terminal());
    ProjectRun project_run([&output](const QString& line) { output.log(line); });
    project_run.set_journal_folder(settings.base_folder());
    ProjectRecord working = open_project_record(stored.json());
    CliQuestions questions(how.yes);
    if (!apply_passed(project_run.apply(working, questions, settings_store(settings)), settings))
        return out;

    project_run.start(how.once, how.dry_run, how.header_extra);
    TaskRunner runner(output, project_run.record(), settings.cookie_jar(), how.once);
    project_run.attach(runner);
    if (how.task) runner.set_task(how.task);
    install_interrupt_handler();
    std::thread thread([&] { runner.run(); });
    while (!output.wait_end(100)) {
        if (g_interrupts.load() > 0 && project_run.stop()) runner.stop();
    }
    thread.join();
    out.end_code = output.code();
    project_run.end(out.end_code, runner.counts());
    out.journal = project_run.journal();
    // Workers may have merged fresh cookies into the jar; keep them when
    // remembered, and touch the file only when something really changed.
    if (settings.changed()) settings.write();
    out.exit_code = run_exit_code(out.end_code, runner.counts(), runner.sign_in_expired());
    return out;
}

}  // namespace zelvo::cli
