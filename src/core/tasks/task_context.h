#pragma once
#include <QString>

#include <atomic>

#include "wiki/runner_link.h"

namespace zelvo {

class WikiClient;

// What a task works with during one run: the wiki's facade (already signed
// in, rights checked, token fetched, pacing applied), the runner's report
// channel, and the run's stop flag, raised from the interface thread.
// Tasks run on the runner thread and return false at their checkpoints
// once the flag is up.
class TaskContext {
public:
    TaskContext(WikiClient& wiki, RunnerLink& link, const std::atomic_bool& stop)
        : wiki_(wiki), link_(link), stop_(stop) {}

    WikiClient& wiki() const { return wiki_; }
    RunnerLink& link() const { return link_; }
    bool stopped() const { return stop_.load(); }

    void log(const QString& line) const { link_.log(line); }
    void progress_plus() const { link_.progress_plus(); }
    void progress_set_max(int n) const { link_.progress_set_max(n); }
    void progress_plus_max(int n) const { link_.progress_plus_max(n); }
    // An item the task settles itself (skipped, or failed before any request).
    void count(ItemOutcome outcome) const { link_.count(outcome); }

    // A dry run sends nothing and writes no file of the user's either.
    bool dry_run() const;
    // True under a dry run, after the line saying what a real run would
    // write at `path` (`what` names it, e.g. "条目列表"): the caller then
    // leaves the file alone. `beside` is where this run wrote it instead
    // (see beside_plan), empty for nowhere.
    bool holds_local_write(const QString& what, const QString& path,
                           const QString& beside = QString()) const;
    // Where a dry run may put what a real run would write at `path`: next to
    // the run's journal, named after both; empty when the run keeps none.
    QString beside_plan(const QString& path) const;

private:
    WikiClient& wiki_;
    RunnerLink& link_;
    const std::atomic_bool& stop_;
};

}  // namespace zelvo
