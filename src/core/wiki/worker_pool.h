#pragma once
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wiki/work_item.h"

namespace zelvo {

// Writes a line without a runner: the local time "[%H:%M:%S]" in front, or,
// when the line holds a character that GBK cannot represent, the fixed
// notice "** 本LOG中有无法显示的字符 **" instead. Thread-safe.
void write_console_line(const QString& line);

// True when every character of text can be written in GBK (code page 936).
bool gbk_can_encode(const QString& text);

// A worker thread: takes items from its owner's work queue until it finds the
// queue empty, then ends. It never waits for work and never restarts.
class PoolWorker {
public:
    PoolWorker(std::shared_ptr<WorkQueue> work_queue, std::shared_ptr<ResultQueue> result_queue);
    virtual ~PoolWorker();
    PoolWorker(const PoolWorker&) = delete;
    PoolWorker& operator=(const PoolWorker&) = delete;

    void start();
    // Waits for the thread to end. Called by the owner's thread only.
    void join();

    // The log tag; may change while the worker runs (pool renumbering).
    void set_name(const QString& name);
    QString name() const;

    // True from the moment the worker found the work queue empty (set under
    // the work queue's lock).
    bool ended() const { return ended_.load(); }

    // Worker-thread state: whether ordinary lines are shown.
    void set_notice(bool on) { notice_ = on; }
    bool notice() const { return notice_; }

protected:
    virtual void log_message(const QString& message);
    virtual void log_error(const QString& message);
    virtual void write_log_line(const QString& line);
    virtual void run();
    virtual void execute(WorkItem& item);
    // True when the worker must take no more items (checked under the work
    // queue's lock before each take).
    virtual bool halted() const { return false; }
    // Dispatch by `action` through operations(); unknown names log "调用的方法不存在".
    virtual void dispatch(WorkItem& item);

    using Operation = std::function<void(WorkItem&)>;
    std::map<std::string, Operation>& operations() { return operations_; }

    std::shared_ptr<WorkQueue> work_queue_;
    std::shared_ptr<ResultQueue> result_queue_;
    bool notice_ = true;

private:
    std::thread thread_;
    std::atomic_bool ended_{false};
    mutable std::mutex name_mutex_;
    QString name_;
    std::map<std::string, Operation> operations_;
};

// Keeps a worker's notice flag (see PoolWorker::set_notice) for the length
// of a scope.
class NoticeScope {
public:
    NoticeScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~NoticeScope() { flag_ = saved_; }
    NoticeScope(const NoticeScope&) = delete;
    NoticeScope& operator=(const NoticeScope&) = delete;

private:
    bool& flag_;
    bool saved_;
};

// The owner of a work queue, a result queue and a pool of at most
// `max_workers_` workers started on demand. The owner's operations are
// called by one thread at a time; stop-like walks of the pool from another
// thread must hold the work queue's lock.
class WorkerPool {
public:
    WorkerPool();
    virtual ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Waits for every pooled worker, in list order, then empties the list.
    virtual void wait_threads();
    // Takes everything now on the result queue, in queue order.
    virtual std::vector<Json> get_result();
    virtual void set_thread_number(int number);
    int thread_number() const { return max_workers_; }

    // Names of the workers now in the pool list (for diagnostics and tests).
    std::vector<QString> thread_names();

protected:
    virtual void log_message(const QString& message);
    virtual void write_log_line(const QString& line);
    // Makes sure a worker will take the item just queued.
    virtual void ensure_worker();
    // A new, not yet started worker.
    virtual std::shared_ptr<PoolWorker> make_worker() = 0;

    // Queues one item and makes sure a worker runs.
    void queue_item(WorkItem item);

    QString pool_name_;
    QString log_title_ = QStringLiteral("TOVAK");
    bool log_enabled_ = true;
    std::vector<std::shared_ptr<PoolWorker>> workers_;  // guarded by work_queue_->mutex()
    int max_workers_ = 10;
    std::shared_ptr<WorkQueue> work_queue_;
    std::shared_ptr<ResultQueue> result_queue_;
};

}  // namespace zelvo
