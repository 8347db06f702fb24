/*
 * Runs work items on a limited number of threads and prints log lines to the console. queue_item()
 * puts an item on the work queue and then starts a worker if there is room; the worker takes items
 * one after another, finds the operation by the item's action, and ends when the queue is empty or
 * it is halted. Pool and workers share the work queue and its mutex, which guards the list of
 * workers too. The pool joins workers with that mutex released, because a worker needs it to end.
 */
#include "wiki/threading_tovak.h"

#include <QTextCodec>

#include "app/console_log.h"

namespace zelvo {
namespace {
// Pads with zeros to two digits and lets longer numbers grow: 1 gives 线程-01, 12 gives 线程-12, 100
// gives 线程-100.
QString pool_name(size_t position) {
    return QStringLiteral("线程-%1").arg(static_cast<qulonglong>(position), 2, 10, QLatin1Char('0'));
}
}  // namespace

bool gbk_can_encode(const QString& text) {
    static QTextCodec* gbk = QTextCodec::codecForName("GBK");
    // Without a GBK codec nothing can be tested, so the text counts as encodable and the line is
    // printed unchanged.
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
    // A single character outside GBK costs the whole line, time stamp included: only the fixed
    // notice is printed.
    if (!gbk_can_encode(stamped)) {
        write_stdout_line(QStringLiteral("** 本LOG中有无法显示的字符 **"));
        return;
    }
    write_stdout_line(stamped);
}

// ---------------------------------------------------------------- ThreadTovak

ThreadTovak::ThreadTovak(std::shared_ptr<WorkQueue> que_in, std::shared_ptr<ResultQueue> que_out)
    : _que_in(std::move(que_in)), _que_out(std::move(que_out)) {}

// Destroying a std::thread that is still joinable ends the process, so destruction waits for the
// run to finish.
ThreadTovak::~ThreadTovak() {
    if (thread_.joinable()) thread_.join();
}

void ThreadTovak::start() {
    // Start a worker once: assigning over a thread that is still joinable ends the process.
    thread_ = std::thread([this] { run(); });
}

void ThreadTovak::join() {
    if (thread_.joinable()) thread_.join();
}

void ThreadTovak::set_name(const QString& name) {
    std::lock_guard<std::mutex> lock(name_mutex_);
    name_ = name;
}

QString ThreadTovak::name() const {
    std::lock_guard<std::mutex> lock(name_mutex_);
    // A copy of its own: the pool renames live workers from another thread,
    // and a text shared with name_ would be released on both threads.
    return QString(name_.constData(), name_.size());
}

void ThreadTovak::_log(const QString& message) {
    if (!_notice) return;
    const QString n = name();
    _log_output((n.isEmpty() ? QStringLiteral("[线程] ") : QLatin1Char('[') + n + QStringLiteral("] ")) + message);
}

void ThreadTovak::_error_log(const QString& message) {
    const QString n = name();
    _log_output((n.isEmpty() ? QStringLiteral("[线程][错误] ") : QLatin1Char('[') + n + QStringLiteral("][错误] ")) +
                message);
}

void ThreadTovak::_log_output(const QString& line) { write_console_line(line); }

void ThreadTovak::run() {
    for (;;) {
        WorkItem item;
        {
            // The lock covers only the taking of an item and is released before _exec(), so other
            // workers can take theirs meanwhile. Halting is asked first, which leaves the next
            // item in the queue.
            std::lock_guard<std::mutex> lock(_que_in->mutex());
            if (_halted() || !_que_in->take_locked(&item)) {
                // Ending is decided under the same lock under which the pool
                // decides whether to start a worker, so no queued item is orphaned.
                ended_ = true;
                return;
            }
        }
        try {
            _exec(item);
        } catch (...) {
            // Nothing may escape a thread; the commands report their own failures.
        }
    }
}

void ThreadTovak::_exec(WorkItem& item) { _do(item); }

void ThreadTovak::_do(WorkItem& item) {
    auto it = operations_.find(item.action());
    if (it == operations_.end()) {
        // The item has already left the queue, so an unknown action drops it; the line shows only
        // while _notice is on.
        _log(QStringLiteral("调用的方法不存在"));
        return;
    }
    it->second(item);
}

// ---------------------------------------------------------------- ObjectTovak

ObjectTovak::ObjectTovak() : _que_in(std::make_shared<WorkQueue>()), _que_out(std::make_shared<ResultQueue>()) {}

ObjectTovak::~ObjectTovak() {
    // Workers must not outlive the queues' owner; the queues themselves are shared.
    std::vector<std::shared_ptr<ThreadTovak>> threads;
    {
        std::lock_guard<std::mutex> lock(_que_in->mutex());
        threads.swap(_threads);
    }
    for (auto& t : threads) t->join();
}

void ObjectTovak::_log(const QString& message) {
    if (!_log_toggle) {
        _log_output(message);
    } else if (!_name.isEmpty()) {
        _log_output(QLatin1Char('[') + _log_title + QLatin1Char(':') + _name + QStringLiteral("] ") + message);
    } else {
        _log_output(QLatin1Char('[') + _log_title + QStringLiteral("] ") + message);
    }
}

void ObjectTovak::_log_output(const QString& line) { write_console_line(line); }

void ObjectTovak::queue_item(WorkItem item) {
    // The item goes in first: a worker started on an empty queue would end at once and leave it
    // waiting.
    _que_in->put(std::move(item));
    _start_thread();
}

void ObjectTovak::_start_thread() {
    std::vector<std::shared_ptr<ThreadTovak>> dropped;
    {
        std::lock_guard<std::mutex> lock(_que_in->mutex());
        // Zero or a negative number gives a cap of 0: items are queued but no worker starts.
        const size_t cap = _max_threads_number > 0 ? static_cast<size_t>(_max_threads_number) : 0;
        // Ended workers are swept out only when the list is full. With a cap of 3 and one of three
        // ended, the two kept become 线程-01 and 线程-02, and the new worker is 线程-03.
        if (_threads.size() >= cap) {
            std::vector<std::shared_ptr<ThreadTovak>> kept;
            for (auto& t : _threads) {
                if (t->ended()) {
                    dropped.push_back(t);
                } else {
                    kept.push_back(t);
                }
            }
            _threads.swap(kept);
            for (size_t i = 0; i < _threads.size(); ++i) _threads[i]->set_name(pool_name(i + 1));
        }
        if (_threads.size() < cap) {
            std::shared_ptr<ThreadTovak> worker = _thread_do();
            worker->set_name(pool_name(_threads.size() + 1));
            _threads.push_back(worker);
            worker->start();
        }
    }
    // Dropped workers have already ended; joining them only collects the thread.
    for (auto& t : dropped) t->join();
}

void ObjectTovak::wait_threads() {
    std::vector<std::shared_ptr<ThreadTovak>> snapshot;
    {
        std::lock_guard<std::mutex> lock(_que_in->mutex());
        snapshot = _threads;
    }
    for (auto& t : snapshot) t->join();
    std::lock_guard<std::mutex> lock(_que_in->mutex());
    _threads.clear();
}

std::vector<Json> ObjectTovak::get_result() { return _que_out->take_all(); }

// Takes effect at the next queue_item(). Lowering the number stops no running worker.
void ObjectTovak::set_thread_number(int number) { _max_threads_number = number; }

std::vector<QString> ObjectTovak::thread_names() {
    std::lock_guard<std::mutex> lock(_que_in->mutex());
    std::vector<QString> names;
    // name() takes the name lock inside the queue lock; taking the two in the opposite order
    // elsewhere could deadlock.
    for (auto& t : _threads) names.push_back(t->name());
    return names;
}

}  // namespace zelvo
