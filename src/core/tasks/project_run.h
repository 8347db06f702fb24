#pragma once
#include <QString>

#include <functional>
#include <memory>

class QLockFile;

#include "journal/run_journal.h"
#include "project/project_apply.h"
#include "project/project_record.h"
#include "tasks/task_runner.h"

namespace zelvo {

// What wants to know about the runs of a project (a record of runs). Called
// on the thread that drives the ProjectRun, after its own line.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void run_started(const ProjectRecord& record, const QString& order_once) {
        Q_UNUSED(record);
        Q_UNUSED(order_once);
    }
    virtual void run_stop_requested() {}
    virtual void run_ended(int code, const RunCounts& counts) {
        Q_UNUSED(code);
        Q_UNUSED(counts);
    }
};

// "Apply this project and run it", the one sequence of the window and the
// command line:
//   apply()  validation with its questions, rebuild, store, settings file;
//   start()  the start line and the run's journal; the front end then makes
//            its TaskRunner, hands it to attach() and starts it (the window
//            in a RunThread, the command line on a thread);
//   stop()   the stop lines, once per run; the front end then stops its
//            runner;
//   end()    with the runner's end code, after the run's last line (its
//            counts line): the end line.
// It writes the lines that frame a run through the front end's log;
// it owns no thread and no widget. All calls on the thread that drives the
// front end.
class ProjectRun {
public:
    using LogLine = std::function<void(const QString& line)>;

    explicit ProjectRun(LogLine log);
    ~ProjectRun();

    // One observer at most; null removes it. Not owned.
    void set_observer(RunObserver* observer) { observer_ = observer; }

    // The base folder whose runs/ folder keeps the journals; empty: runs
    // keep none.
    void set_journal_folder(const QString& base_folder) { journal_folder_ = base_folder; }

    // Where a run's results workbook goes when it ends: `path` when not
    // empty (the command line's --results), otherwise the record's
    // results_file; none when both are empty or the run keeps no journal.
    void set_results_path(const QString& path) { results_path_ = path; }
    QString results_path() const;

    // apply_project; on success the kept record is the one the next run reads.
    ApplyResult apply(ProjectRecord& working, ValidationQuestions& questions,
                      const ProjectStore& store);
    const ProjectRecord& record() const { return record_; }
    // The stored record as it is, without Apply: a run of its own task that
    // needs none of the order's files (undoing a run).
    void use_stored(const ProjectRecord& record) { record_ = record; }

    // A run of record() begins; `order_once` names a one-shot task, empty for
    // the record's order. A dry run reads as usual and sends no write.
    // `header_extra`: fields added to the journal's header (an object; e.g.
    // {"kind":"resume","resumes":"<run id>"}), null for none. Its "kind" is
    // written as "run_kind": the header's "kind" stays "run", which is how
    // readers know the header.
    void start(const QString& order_once = QString(), bool dry_run = false,
               const RunJournal::Json& header_extra = nullptr);
    // Gives the started run's journal and dry-run switch to its runner; a
    // run refused at its start (the project already runs) is refused there.
    void attach(TaskRunner& runner) const;
    // The journal of the current (or last) run; null when it has none.
    const std::shared_ptr<RunJournal>& journal() const { return journal_; }
    bool dry_run() const { return dry_run_; }
    // The user asked the run to stop. True the first time in a run (the lines
    // were written and the runner is to be stopped), false otherwise.
    bool stop();
    // The runner ended with `code` (1 finished, -1 stopped or failed): the
    // journal's end line, then the results workbook.
    void end(int code, const RunCounts& counts);

    bool running() const { return running_; }
    // The counts of the last run that ended.
    const RunCounts& counts() const { return counts_; }

    // The end line for an end code; empty for a code that is neither.
    static QString end_line(int code);

private:
    LogLine log_;
    RunObserver* observer_ = nullptr;
    ProjectRecord record_;
    RunCounts counts_;
    QString journal_folder_;
    QString results_path_;
    std::shared_ptr<RunJournal> journal_;
    // Held from start() to end(): one run of a project at a time, from the
    // windows and the command line alike (a file beside config.dat whose
    // lock goes with the process that holds it).
    std::unique_ptr<QLockFile> lock_;
    bool refused_ = false;
    bool dry_run_ = false;
    bool running_ = false;
    bool stop_sent_ = false;
};

}  // namespace zelvo
