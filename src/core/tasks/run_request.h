#pragma once
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "journal/run_journal.h"
#include "journal/run_plan.h"
#include "journal/write_gate.h"
#include "tasks/task_runner.h"

namespace zelvo {

class ProjectRecord;
class ProjectRun;

// What the user asks a project to run: its order (or a one-shot task), a
// resume of its unfinished run, a retry of what an earlier run failed, the
// undo of an earlier run, or the sending of a reviewed plan. Any of them can
// be a dry run. The window and the command line fill one in; decide_run
// says whether it starts and how.
struct RunRequest {
    enum class Kind { Order, Resume, RetryFailures, Undo, ApplyPlan };

    Kind kind = Kind::Order;
    bool dry_run = false;
    // Order and RetryFailures: the one-shot task, empty for the record's
    // order. Resume with
    // `once_given`: the one-shot task the user named, which must be the
    // unfinished run's.
    QString order_once;
    bool once_given = false;
    // RetryFailures: the earlier run's journal, or its results workbook.
    QString retry_journal;
    QString retry_results;
    // Undo: the run to take back; `undo_journal` its journal when the front
    // end has read it already (to find its project), else it is read here.
    // A project without an id stands for one that is gone.
    QString undo_run_id;
    std::shared_ptr<const JournalReading> undo_journal;
    // ApplyPlan: the plan; `resume_apply` takes up its unfinished apply.
    std::shared_ptr<const RunPlan> plan;
    bool resume_apply = false;
    // The user confirmed beforehand (--yes): undoing a run that has no end
    // line, sending plan texts edited since the dry run.
    bool confirmed = false;

    static RunRequest order(const QString& order_once = QString(), bool dry_run = false);
    static RunRequest resume();
    static RunRequest retry_of_journal(const QString& journal_path);
    static RunRequest retry_of_results(const QString& xlsx_path);
    static RunRequest undo(const QString& run_id, bool dry_run = false);
    static RunRequest apply(std::shared_ptr<const RunPlan> plan, bool dry_run = false);
};

// How an accepted request starts: the ProjectRun's start() arguments, the
// runner's gate and task, and the lines logged right after the start line.
struct RunStart {
    QString order_once;
    bool dry_run = false;
    RunJournal::Json header_extra;
    std::shared_ptr<WriteGate> gate;
    TaskRunner::OwnTask task;
    // Runs the stored record as it is, without Apply: applying a plan or
    // undoing a run needs none of the order's files.
    bool stored = false;
    QStringList start_lines;
    // Retry: how many writes are sent again.
    std::size_t retried = 0;

    // project_run.start() with these arguments, then the start lines through
    // `log`.
    void start(ProjectRun& project_run, const std::function<void(const QString&)>& log) const;
    // Gives `runner` the started run (project_run.attach, which refuses a
    // second run of the project), the gate and the task.
    void attach(const ProjectRun& project_run, TaskRunner& runner) const;
};

// Why a request starts nothing. `text` is a finished Chinese line where the
// front ends show the same words; the front ends word the others
// themselves from `why` and `run_id`.
struct RunRefusal {
    enum class Why {
        Unreadable,           // text: a journal, plan, workbook or chain that cannot be read
        OtherProject,         // text: it belongs to another project or wiki
        NothingToResume,      // the last run ended well, or none ran (text: the line)
        OtherTaskUnfinished,  // text: the unfinished undo or apply and its command
        OnceDiffers,          // text: the unfinished run's one-shot task, empty for none
        NothingToRetry,       // run_id: the earlier run, which failed nothing
        NotARun,              // text: the journal's first line is no header
        DryRunUndo,           // run_id: a dry run sent nothing to take back
        UndoNotEnded,         // run_id: no end line and not confirmed
        ProjectGone,          // run_id: the project has no id (none was found for the journal)
        ChangedTexts,         // plan texts edited since the dry run, not confirmed
        NoUnfinishedApply,    // the last run is not this plan's unfinished apply
    };
    Why why = Why::Unreadable;
    QString text;
    QString run_id;
};

// The outcome of decide_run: a start or a refusal, and in both cases the
// lines to show first (a journal's or plan's lines that could not be read,
// the texts edited since the dry run).
struct RunDecision {
    std::optional<RunStart> start;
    RunRefusal refusal;
    QStringList notes;

    explicit operator bool() const { return start.has_value(); }
};

// Decides `request` for `project` (the record shown or stored; its id and
// wiki are what journals and plans must belong to), with the journals under
// `base_folder`'s runs folder. Reads files only; starts nothing.
RunDecision decide_run(const RunRequest& request, const ProjectRecord& project,
                       const QString& base_folder);

// The journal of run `run_id` under `base_folder`: a plain id (letters,
// digits, "-", "_") naming an existing, readable file. Fails with the
// Chinese line saying which of these it is not. Its header is checked by
// decide_run.
Result<JournalReading> read_run_journal(const QString& base_folder, const QString& run_id);

}  // namespace zelvo
