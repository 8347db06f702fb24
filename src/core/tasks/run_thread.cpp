/*
 * Runs either a TaskRunner or a script on a thread of its own and passes its reports to the
 * window. The work reports through the RunnerOutput methods at the end, which emit one signal per
 * report or, when batched, append to a queue guarded by a mutex that the receiver empties. stop()
 * only raises a flag; the thread notices it and ends by itself.
 */
#include "tasks/run_thread.h"

#include <chrono>
#include <exception>
#include <future>

#include "wiki/wiki_client.h"

namespace zelvo {

RunThread::RunThread(const ProjectRecord& record, CookieJarPtr cookies, const QString& order_once,
                     std::shared_ptr<WikiClient> wiki, QObject* parent)
    : QThread(parent),
      core_(new TaskRunner(static_cast<RunnerOutput&>(*this), record, std::move(cookies),
                           order_once, std::move(wiki))) {}

RunThread::RunThread(Script script, QObject* parent)
    : QThread(parent), script_(std::move(script)) {}

// The thread uses this object's members and virtual methods, so it has to end before they are
// destroyed.
RunThread::~RunThread() { stop_and_wait(); }

void RunThread::stop() {
    if (core_)
        core_->stop();
    else
        script_stop_ = true;
}

bool RunThread::stopped() const { return core_ ? core_->stopped() : script_stop_.load(); }

void RunThread::stop_and_wait() {
    // A thread that was never started, or has ended, is left as it is; its stop flag is not
    // raised.
    if (!isRunning()) return;
    stop();
    wait();
}

void RunThread::run() {
    if (core_) {
        core_->run();
        return;
    }
    int code = -1;
    try {
        // An empty script gives -1 rather than the exception that calling an empty std::function
        // throws. Exceptions are caught here because one that leaves run() would bring down the
        // program.
        code = script_ ? script_(*this, script_stop_) : -1;
    } catch (const std::exception& e) {
        log(QStringLiteral("[错误] 运行时发生意外错误，任务已中止：%1")
                .arg(QString::fromLocal8Bit(e.what())));
        code = -1;
    } catch (...) {
        log(QStringLiteral("[错误] 运行时发生未知的意外错误，任务已中止。"));
        code = -1;
    }
    // Only 1 is changed: a script that gives 0 after a stop still ends with 0.
    if (script_stop_ && code == 1) code = -1;
    end(code);
}

void RunThread::set_renewer(QObject* context, Renewer renew) {
    renew_context_ = context;
    renewer_ = std::move(renew);
}

RunCounts RunThread::counts() const { return core_ ? core_->counts() : RunCounts{}; }
bool RunThread::sign_in_expired() const { return core_ && core_->sign_in_expired(); }

CookieJarPtr RunThread::renew_sign_in() {
    if (!renewer_ || !renew_context_) return nullptr;
    // The promise is shared with the queued call, which may run after a stop has made this method
    // return; a late answer then still has a place to go and is dropped with it. The renewer is
    // copied for the same reason.
    auto answer = std::make_shared<std::promise<CookieJarPtr>>();
    std::future<CookieJarPtr> future = answer->get_future();
    Renewer renew = renewer_;
    QMetaObject::invokeMethod(
        renew_context_, [renew, answer] { answer->set_value(renew()); }, Qt::QueuedConnection);
    // Not a blocking queued call: a window that stops the run and waits for
    // this thread must not wait for an answer it can no longer give.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (stopped()) return nullptr;
    }
    return future.get();
}

void RunThread::queue(Report report) {
    bool was_empty;
    {
        std::lock_guard<std::mutex> lock(reports_mutex_);
        was_empty = reports_.empty();
        reports_.push_back(std::move(report));
    }
    // One notification per non-empty stretch: whoever empties the queue
    // makes the next report send a new one.
    if (was_empty) emit reports_ready();
}

// Swapping keeps the lock short however long the queue is, so the workers are hardly held up.
std::vector<RunThread::Report> RunThread::take_reports() {
    std::vector<Report> out;
    std::lock_guard<std::mutex> lock(reports_mutex_);
    out.swap(reports_);
    return out;
}

void RunThread::log(const QString& line) {
    if (batched_)
        queue({Report::Log, 0, line});
    else
        emit signal_log(line);
}

void RunThread::progress_plus() {
    if (batched_)
        queue({Report::ProgressPlus, 1, QString()});
    else
        emit progress_plus_signal(1);
}

void RunThread::progress_set_max(int n) {
    if (batched_)
        queue({Report::ProgressSetMax, n, QString()});
    else
        emit progress_max_signal(n);
}

void RunThread::progress_plus_max(int n) {
    if (batched_)
        queue({Report::ProgressPlusMax, n, QString()});
    else
        emit progress_plus_max_signal(n);
}

void RunThread::waiting(const QString& why, int seconds) {
    if (batched_)
        queue({Report::Wait, seconds, why});
    else
        emit wait_signal(why, seconds);
}

}  // namespace zelvo
