#pragma once
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/cookie_jar.h"
#include "project/project_record.h"
#include "tasks/task_runner.h"

namespace zelvo {

class WikiClient;

// The runner thread of one run of a project, for the window: runs the
// TaskRunner core on its own thread and turns every report into one of five
// signals, which reach receivers in other threads queued and in the order
// they were sent. One object serves one run.
//
// Ten workers can log faster than one queued signal per line can be
// delivered, so a receiver may ask for batched delivery instead
// (set_batched before start): the kinds of report then wait in one
// queue, in the order they were made, and reports_ready() is sent once each
// time the queue stops being empty; the receiver takes the whole queue with
// take_reports(). signal_end is always sent on its own, after every report
// of the run has been queued.
//
// Destroying it while the run lasts stops the run and waits for the thread.
class RunThread : public QThread, private RunnerOutput {
    Q_OBJECT
public:
    // The body of a scripted run (tests, benchmarks): reports through the
    // link, may look at the stop flag, and gives the end code. A run asked to
    // stop never ends with 1.
    using Script = std::function<int(RunnerLink& link, const std::atomic_bool& stopped)>;

    // One report of a batched run.
    struct Report {
        enum Kind { Log, ProgressPlus, ProgressSetMax, ProgressPlusMax, Wait };
        Kind kind;
        int n = 0;     // steps, or the maximum (progress kinds); seconds (Wait)
        QString text;  // the line (Log); why the run waits, empty at its end (Wait)
    };

    // `record` is copied when the object is made; `order_once` names a
    // one-shot task ("create_template") run instead of the record's order.
    RunThread(const ProjectRecord& record, CookieJarPtr cookies,
              const QString& order_once = QString(), std::shared_ptr<WikiClient> wiki = nullptr,
              QObject* parent = nullptr);
    // A run whose work is `script` instead of a project's task.
    explicit RunThread(Script script, QObject* parent = nullptr);
    ~RunThread() override;

    // Asks the run to stop: the stop flags go up, queued commands are
    // dropped, and the run ends with -1 after the commands in progress.
    // Does not wait. Any thread.
    void stop();
    bool stopped() const;
    // stop(), then waits until the thread has ended. Not from the run itself.
    void stop_and_wait();

    // The core of a project's run (null for a scripted run), to be set up
    // before start().
    TaskRunner* runner() const { return core_.get(); }

    // Batched delivery (see above). Set before start().
    void set_batched(bool on) { batched_ = on; }
    bool batched() const { return batched_; }
    // Every report queued so far, oldest first; the queue is left empty.
    std::vector<Report> take_reports();

    // Who renews a sign-in that the wiki dropped during the run: `renew`
    // runs in `context`'s thread (the window's dialog) and gives the new
    // sign-in's cookies, or null when the user declined. Without one the
    // run ends at the loss. Set before start().
    using Renewer = std::function<CookieJarPtr()>;
    void set_renewer(QObject* context, Renewer renew);

    // The items' outcomes (final once signal_end was sent); zeros for a
    // scripted run.
    RunCounts counts() const;
    bool sign_in_expired() const;

signals:
    void signal_log(const QString& text);
    void signal_end(int code);
    void progress_max_signal(int n);
    void progress_plus_signal(int n);
    void progress_plus_max_signal(int n);
    // The run waits for the server (see RunnerLink::waiting); unbatched only.
    void wait_signal(const QString& why, int seconds);
    // Batched delivery: the queue has reports to take.
    void reports_ready();

protected:
    void run() override;

private:
    void log(const QString& line) override;
    void progress_plus() override;
    void progress_set_max(int n) override;
    void progress_plus_max(int n) override;
    void waiting(const QString& why, int seconds) override;
    void end(int code) override { emit signal_end(code); }
    CookieJarPtr renew_sign_in() override;
    void queue(Report report);

    std::unique_ptr<TaskRunner> core_;  // null for a scripted run
    Script script_;
    std::atomic_bool script_stop_{false};

    QObject* renew_context_ = nullptr;
    Renewer renewer_;

    bool batched_ = false;
    std::mutex reports_mutex_;
    std::vector<Report> reports_;
};

}  // namespace zelvo
