/*
 * Runs queued work items on threads that live only while there is work, and writes tagged log
 * lines. queue_item() queues an item and ensure_worker() adds a thread while the worker list is
 * below the limit; run() then takes items one by one and dispatch() picks the operation by action.
 * The queue's mutex also guards the worker list, and joins happen with it released, because a
 * running worker needs it to get its next item.
 */
#include "wiki/worker_pool.h"

#include <QTextCodec>

#include "app/console_log.h"

namespace zelvo {
namespace {
QString pool_name(size_t position) {
    // Pads to two digits: position 3 gives "线程-03", position 100 gives "线程-100".
    return QStringLiteral("线程-%1").arg(static_cast<qulonglong>(position), 2, 10,
                                         QLatin1Char('0'));
}
}  // namespace

bool gbk_can_encode(const QString& text) {
    static QTextCodec* gbk = QTextCodec::codecForName("GBK");
    // Without a GBK codec nothing can be checked, so the text passes and is written as it stands.
    if (!gbk) return true;
    // A round trip tells reliably whether anything was substituted, whatever
    // backend serves the codec.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QByteArray bytes = gbk->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0) return false;
    return gbk->toUnicode(bytes) == text;
}

void write_console_line(const QString& line) {
    const QString stamped = time_stamp() + line;
    if (!gbk_can_encode(stamped)) {
        write_stdout_line(QStringLiteral("** 本LOG中有无法显示的字符 **"));
        return;
    }
    write_stdout_line(stamped);
}

// ---------------------------------------------------------------- PoolWorker

PoolWorker::PoolWorker(std::shared_ptr<WorkQueue> work_queue,
                       std::shared_ptr<ResultQueue> result_queue)
    : work_queue_(std::move(work_queue)), result_queue_(std::move(result_queue)) {}

PoolWorker::~PoolWorker() {
    // Destroying a std::thread that is still joinable ends the process. joinable() is false when
    // start() never ran or join() already did.
    if (thread_.joinable()) thread_.join();
}

void PoolWorker::start() {
    thread_ = std::thread([this] { run(); });
}

void PoolWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void PoolWorker::set_name(const QString& name) {
    std::lock_guard<std::mutex> lock(name_mutex_);
    name_ = name;
}

QString PoolWorker::name() const {
    std::lock_guard<std::mutex> lock(name_mutex_);
    // A copy of its own: the pool renames live workers from another thread,
    // and a text shared with name_ would be released on both threads.
    return QString(name_.constData(), name_.size());
}

void PoolWorker::log_message(const QString& message) {
    // The flag mutes ordinary lines only; log_error() does not look at it.
    if (!notice_) return;
    const QString n = name();
    write_log_line(
        (n.isEmpty() ? QStringLiteral("[线程] ") : QLatin1Char('[') + n + QStringLiteral("] ")) +
        message);
}

void PoolWorker::log_error(const QString& message) {
    const QString n = name();
    write_log_line((n.isEmpty() ? QStringLiteral("[线程][错误] ")
                                : QLatin1Char('[') + n + QStringLiteral("][错误] ")) +
                   message);
}

void PoolWorker::write_log_line(const QString& line) { write_console_line(line); }

void PoolWorker::run() {
    for (;;) {
        WorkItem item;
        {
            std::lock_guard<std::mutex> lock(work_queue_->mutex());
            // halted() is tested before the take, so a halted worker leaves the item on the queue
            // instead of removing it undone.
            if (halted() || !work_queue_->take_locked(&item)) {
                // Ending is decided under the same lock under which the pool
                // decides whether to start a worker, so no queued item is orphaned.
                ended_ = true;
                return;
            }
        }
        try {
            execute(item);
        } catch (...) {
            // Nothing may escape a thread; the commands report their own failures.
        }
    }
}

void PoolWorker::execute(WorkItem& item) { dispatch(item); }

void PoolWorker::dispatch(WorkItem& item) {
    auto it = operations_.find(item.action());
    if (it == operations_.end()) {
        log_message(QStringLiteral("调用的方法不存在"));
        return;
    }
    it->second(item);
}

// ---------------------------------------------------------------- WorkerPool

WorkerPool::WorkerPool()
    : work_queue_(std::make_shared<WorkQueue>()), result_queue_(std::make_shared<ResultQueue>()) {}

WorkerPool::~WorkerPool() {
    // Workers must not outlive the queues' owner; the queues themselves are shared.
    std::vector<std::shared_ptr<PoolWorker>> threads;
    {
        std::lock_guard<std::mutex> lock(work_queue_->mutex());
        threads.swap(workers_);
    }
    // Workers go on taking items until the queue is empty or halted() holds, so destruction can
    // last as long as the remaining work.
    for (auto& t : threads) t->join();
}

void WorkerPool::log_message(const QString& message) {
    // With log_enabled_ off the message is still written, only without its tag.
    if (!log_enabled_) {
        write_log_line(message);
    } else if (!pool_name_.isEmpty()) {
        write_log_line(QLatin1Char('[') + log_title_ + QLatin1Char(':') + pool_name_ +
                       QStringLiteral("] ") + message);
    } else {
        write_log_line(QLatin1Char('[') + log_title_ + QStringLiteral("] ") + message);
    }
}

void WorkerPool::write_log_line(const QString& line) { write_console_line(line); }

void WorkerPool::queue_item(WorkItem item) {
    work_queue_->put(std::move(item));
    // Must follow the put: a worker started earlier could find the queue empty and end before the
    // item arrives.
    ensure_worker();
}

void WorkerPool::ensure_worker() {
    std::vector<std::shared_ptr<PoolWorker>> dropped;
    {
        std::lock_guard<std::mutex> lock(work_queue_->mutex());
        // A limit of zero or less becomes 0, so no worker starts and the item stays queued.
        const size_t cap = max_workers_ > 0 ? static_cast<size_t>(max_workers_) : 0;
        // Ended workers are cleared out only when the list is full. With a limit of 2, one ended
        // and one live, the live one becomes 01 and a new 02 starts. With both live none starts: a
        // worker that has not ended must still take the lock and look at the queue again.
        if (workers_.size() >= cap) {
            std::vector<std::shared_ptr<PoolWorker>> kept;
            for (auto& t : workers_) {
                if (t->ended()) {
                    dropped.push_back(t);
                } else {
                    kept.push_back(t);
                }
            }
            workers_.swap(kept);
            for (size_t i = 0; i < workers_.size(); ++i) workers_[i]->set_name(pool_name(i + 1));
        }
        if (workers_.size() < cap) {
            std::shared_ptr<PoolWorker> worker = make_worker();
            worker->set_name(pool_name(workers_.size() + 1));
            workers_.push_back(worker);
            worker->start();
        }
    }
    // Dropped workers have already ended; joining them only collects the thread.
    for (auto& t : dropped) t->join();
}

void WorkerPool::wait_threads() {
    std::vector<std::shared_ptr<PoolWorker>> snapshot;
    {
        std::lock_guard<std::mutex> lock(work_queue_->mutex());
        snapshot = workers_;
    }
    // The list stays filled during the joins, so thread_names() still reports these workers; the
    // snapshot keeps them alive.
    for (auto& t : snapshot) t->join();
    std::lock_guard<std::mutex> lock(work_queue_->mutex());
    workers_.clear();
}

// Does not wait, so call wait_threads() first to get the results of work still running.
std::vector<Json> WorkerPool::get_result() { return result_queue_->take_all(); }

// Takes effect at the next ensure_worker(); lowering the number stops no running worker.
void WorkerPool::set_thread_number(int number) { max_workers_ = number; }

std::vector<QString> WorkerPool::thread_names() {
    std::lock_guard<std::mutex> lock(work_queue_->mutex());
    std::vector<QString> names;
    for (auto& t : workers_) names.push_back(t->name());
    return names;
}

}  // namespace zelvo
