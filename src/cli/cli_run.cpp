// zelvowiki_cli run: a project's run as the dialog's Run does it, with the
// log on standard output and a progress bar on a terminal's standard error.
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
#include "cli_common.h"
#include "journal/resume_gate.h"
#include "project/order_table.h"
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

int cmd_run(AppSettings& settings, const QStringList& args) {
    // Wrong arguments end with 1 here (the run could not start): 2 tells
    // that a run ended with failed items.
    const auto opts = parse_options(
        args, {QStringLiteral("--yes"), QStringLiteral("--dry-run"), QStringLiteral("--resume")},
        true);
    if (!opts) return kExitStopped;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli run 项目编号|项目名称 [--once create_template] [--yes] "
            "[--dry-run] [--resume]"));
        return kExitStopped;
    }
    if (!opts->once.isEmpty() && opts->once != create_template_action()) {
        err_line(QStringLiteral("错误：--once 只接受 %1。").arg(create_template_action()));
        return kExitStopped;
    }
    const bool resume = opts->has("--resume");
    if (resume && opts->has("--dry-run")) {
        err_line(QStringLiteral("错误：--resume 不能与 --dry-run 同时使用。"));
        return kExitStopped;
    }
    const auto stored = find_project(settings, opts->positional.first());
    if (!stored) return 1;

    const Json& user = settings.params()[settings_key::kUserinfo];
    if (!user.is_object() || !user.contains("name") || settings.cookie_jar()->empty()) {
        err_line(
            QStringLiteral("错误：尚未登录（或登录状态未保存）。请先运行 zelvowiki_cli login "
                           "用户名 --remember。"));
        return 1;
    }

    QString once = opts->once;
    std::shared_ptr<ResumeGate> gate;
    std::optional<UnfinishedRun> unfinished;
    if (resume) {
        const std::optional<double> id = stored->id();
        if (id) unfinished = find_unfinished_run(settings.base_folder(), *id);
        if (!unfinished) {
            err_line(QStringLiteral(
                         "错误：项目“%1”的上次运行已经完成（或还没有运行过），没有可以继续的运行。")
                         .arg(stored->name()));
            return kExitStopped;
        }
        // The resumed run does what the unfinished one was doing.
        const QString was_once =
            QString::fromStdString(unfinished->header.value("order_once", std::string()));
        if (!once.isEmpty() && once != was_once) {
            err_line(QStringLiteral("错误：继续运行时不能改变 --once（上次运行的 --once：%1）。")
                         .arg(was_once.isEmpty() ? QStringLiteral("无") : was_once));
            return kExitStopped;
        }
        once = was_once;
        Result<ResumeIndex> index =
            ResumeIndex::from_run(settings.base_folder(), unfinished->run_id);
        if (!index) {
            err_line(QStringLiteral("错误：") + index.error());
            return kExitStopped;
        }
        gate = std::make_shared<ResumeGate>(std::move(*index));
    }

    TerminalOutput output(stderr_is_terminal());
    ProjectRun project_run([&output](const QString& line) { output.log(line); });
    project_run.set_journal_folder(settings.base_folder());
    ProjectRecord working = open_project_record(stored->json());
    CliQuestions questions(opts->has("--yes"));
    if (!apply_passed(project_run.apply(working, questions, settings_store(settings)), settings))
        return 1;

    project_run.start(
        once, opts->has("--dry-run"),
        resume ? Json{{"kind", "resume"}, {"resumes", unfinished->run_id.toStdString()}} : Json());
    if (resume)
        output.log(QStringLiteral("继续上次未完成的运行（运行记录 %1）：上次已完成的修改不再发送。")
                       .arg(unfinished->run_id));
    TaskRunner runner(output, project_run.record(), settings.cookie_jar(), once);
    project_run.attach(runner);
    if (gate) runner.set_write_gate(gate);
    install_interrupt_handler();
    std::thread thread([&] { runner.run(); });
    while (!output.wait_end(100)) {
        if (g_interrupts.load() > 0 && project_run.stop()) runner.stop();
    }
    thread.join();
    const int code = output.code();
    project_run.end(code, runner.counts());
    // Workers may have merged fresh cookies into the jar; keep them when
    // remembered, and touch the file only when something really changed.
    if (settings.changed()) settings.write();
    return run_exit_code(code, runner.counts(), runner.sign_in_expired());
}

}  // namespace zelvo::cli
