// The terminal side of a run of zelvowiki_cli (run, undo): its output and
// the loop that drives a started run to its end.
#pragma once
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/console_log.h"
#include "cli_common.h"
#include "tasks/project_run.h"
#include "tasks/task_runner.h"

namespace zelvo {
struct RunStart;
}  // namespace zelvo

namespace zelvo::cli {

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

// A run of zelvowiki_cli (run, apply, undo): its output on the terminal and
// the project's run, with the journals under the base folder and the
// results workbook at `results_path` (or the record's).
class CliRun {
public:
    CliRun(AppSettings& settings, const QString& results_path);

    ProjectRun& project_run() { return project_run_; }
    // The runner's end code once run() returned.
    int end_code() const { return output_.code(); }

    // Starts `start` (a run of the stored record takes `stored` as it is)
    // and runs its runner on a thread until it ends: the first Ctrl+C stops
    // the run, the second ends the program. Then the run's end, the
    // settings file when the workers changed the sign-in, and the exit code.
    int run(const RunStart& start, const ProjectRecord& stored);

private:
    AppSettings& settings_;
    TerminalOutput output_;
    ProjectRun project_run_;
};

// False (with the refusal printed) when no sign-in is remembered.
bool has_remembered_sign_in(AppSettings& settings);

}  // namespace zelvo::cli
