#pragma once
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "net/cookie_jar.h"
#include "project/project_record.h"
#include "wiki/runner_link.h"

namespace zelvo {

class WikiClient;

// Where a run reports: the four runner-link operations and the end code.
// The window's adapter turns each call into a queued signal, the command
// line writes to the terminal. Called from the runner thread and from the
// facade's workers.
class RunnerOutput : public RunnerLink {
public:
    // The run is over: 1 finished, -1 stopped or failed. Called once, last.
    virtual void end(int code) = 0;
};

// How the items of one run ended.
struct RunCounts {
    int done = 0;
    int unchanged = 0;
    int skipped = 0;
    int failed = 0;
    int planned = 0;  // writes a dry run planned and did not send
};

// "完成 %1，无改动 %2，跳过 %3，失败 %4"; for a dry run
// "将写入 %1，无改动 %2，跳过 %3，失败 %4"
QString counts_text(const RunCounts& counts, bool dry_run = false);
// "统计：完成 %1，无改动 %2，跳过 %3，失败 %4。"; for a dry run
// "统计（模拟运行）：将写入 %1，无改动 %2，跳过 %3，失败 %4。"
QString counts_line(const RunCounts& counts, bool dry_run = false);

class RunJournal;
class TaskContext;
class WriteGate;

// The core of one run of one project, without widgets: connects the project
// to its wiki (a fresh facade with the user's cookie jar, rights check,
// token, pacing) and carries out the task of its order, or the one-shot
// task given at construction. Tasks report only through this object.
//
// Threads: run() on the runner thread; stop() and stopped() from any thread;
// the link operations from the runner thread and the workers.
class TaskRunner : public RunnerLink {
public:
    // `record` is copied and rebuilt (rebuild_record): the run reads its own
    // copy, and the tasks rely on its keys being there and in range. The
    // front ends have applied it already; the rebuild makes the guarantee
    // hold for every caller. `wiki`
    // may be given (tests); otherwise run() creates one for the record's wiki
    // key.
    TaskRunner(RunnerOutput& output, ProjectRecord record, CookieJarPtr cookies,
               QString order_once = QString(), std::shared_ptr<WikiClient> wiki = nullptr);

    // Set before run(): the journal the run's writes go to (null: none),
    // and whether the run is a dry one (nothing is written to the wiki).
    void set_journal(std::shared_ptr<RunJournal> journal) { journal_ = std::move(journal); }
    void set_dry_run(bool on) { dry_run_ = on; }
    // Set before run(): asked before each write whether it goes out (null:
    // every write goes out).
    void set_write_gate(std::shared_ptr<WriteGate> gate) { write_gate_ = std::move(gate); }
    // Set before run(): a task of its own (applying a reviewed plan, undoing
    // a run) carried out after the start sequence in place of the order.
    using OwnTask = std::function<bool(TaskContext&, const ProjectRecord&)>;
    void set_task(OwnTask task) { own_task_ = std::move(task); }
    // Set before run(): the run may not start (the reason is logged
    // already); it ends with -1 and touches nothing.
    void refuse_start() { refused_ = true; }
    bool dry_run() const { return dry_run_; }
    ~TaskRunner() override;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // The whole run; reports the end code through the output and returns it.
    // Nothing escapes: an unexpected failure is logged and ends with -1.
    int run();

    // Raises the stop flag and stops the facade if it exists. Any thread.
    void stop();
    bool stopped() const { return state_stop_.load(); }

    // The facade of the run (null before the start sequence created it).
    WikiClient* wiki() const;
    const ProjectRecord& record() const { return record_; }
    const QString& order_once() const { return order_once_; }

    // RunnerLink: forwarded to the output; counts are kept here.
    void log(const QString& line) override { output_.log(line); }
    void progress_plus() override { output_.progress_plus(); }
    void progress_set_max(int n) override { output_.progress_set_max(n); }
    void progress_plus_max(int n) override { output_.progress_plus_max(n); }
    void waiting(const QString& why, int seconds) override { output_.waiting(why, seconds); }
    void count(ItemOutcome outcome) override;
    void halt_run() override { stop(); }
    CookieJarPtr renew_sign_in() override { return output_.renew_sign_in(); }

    // The items' outcomes so far (final once run() returned). Any thread.
    RunCounts counts() const;
    // The wiki no longer knew the sign-in and it was not renewed. Final
    // once run() returned.
    bool sign_in_expired() const { return sign_in_expired_.load(); }

    // The line for a permission level that does not pass (empty for levels
    // above 0).
    static QString rights_message(int level, const QString& wikikey);

private:
    bool start_sequence();
    // The job's name: the one-shot task, else the action of the record's order.
    QString action() const;

    RunnerOutput& output_;
    ProjectRecord record_;
    CookieJarPtr cookies_;
    QString order_once_;
    mutable std::mutex wiki_mutex_;  // creation on the runner thread vs. stop() from another
    std::shared_ptr<WikiClient> wiki_;
    std::atomic_bool state_stop_{false};
    std::atomic_bool sign_in_expired_{false};
    std::atomic_int done_{0}, unchanged_{0}, skipped_{0}, failed_{0}, planned_{0};
    std::shared_ptr<RunJournal> journal_;
    bool dry_run_ = false;
    bool refused_ = false;
    std::shared_ptr<WriteGate> write_gate_;
    OwnTask own_task_;
};

}  // namespace zelvo
