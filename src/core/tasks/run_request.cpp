/*
 * Turns a request into a decision: a start with its gate, task and log lines, or a refusal with
 * its reason. decide_run picks one decide_ function by kind; it reads the journals, workbook or
 * plan concerned, checks that they belong to the project, and fills a RunStart. The caller then
 * uses that RunStart in two steps, start() on the ProjectRun and attach() on the runner. The work
 * itself happens later, when the runner calls the task or runs the order behind the gate.
 */
#include "tasks/run_request.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "journal/resume_gate.h"
#include "journal/retry_gate.h"
#include "journal/run_history.h"
#include "journal/run_results.h"
#include "project/project_record.h"
#include "tasks/plan_apply_task.h"
#include "tasks/project_run.h"
#include "tasks/undo_run_task.h"

namespace zelvo {

// The kind stays at its default, Order. An empty `order_once` means the record's own order.
RunRequest RunRequest::order(const QString& order_once, bool dry_run) {
    RunRequest r;
    r.order_once = order_once;
    r.dry_run = dry_run;
    return r;
}

// Names no run: decide_resume looks up the unfinished one by the project's id. A caller that wants
// to insist on a one-shot task sets `order_once` and `once_given` afterwards.
RunRequest RunRequest::resume() {
    RunRequest r;
    r.kind = Kind::Resume;
    return r;
}

RunRequest RunRequest::retry_of_journal(const QString& journal_path) {
    RunRequest r;
    r.kind = Kind::RetryFailures;
    r.retry_journal = journal_path;
    return r;
}

// The workbook path wins over a journal path in decide_retry, so each of the two retry factories
// fills just one of them.
RunRequest RunRequest::retry_of_results(const QString& xlsx_path) {
    RunRequest r;
    r.kind = Kind::RetryFailures;
    r.retry_results = xlsx_path;
    return r;
}

// Leaves `undo_journal` and `confirmed` for the caller to set. Without them the journal is read by
// its id, and a run with no end line is refused.
RunRequest RunRequest::undo(const QString& run_id, bool dry_run) {
    RunRequest r;
    r.kind = Kind::Undo;
    r.undo_run_id = run_id;
    r.dry_run = dry_run;
    return r;
}

RunRequest RunRequest::apply(std::shared_ptr<const RunPlan> plan, bool dry_run) {
    RunRequest r;
    r.kind = Kind::ApplyPlan;
    r.plan = std::move(plan);
    r.dry_run = dry_run;
    return r;
}

void RunStart::start(ProjectRun& project_run,
                     const std::function<void(const QString&)>& log) const {
    // The run must be started before the lines are logged, since they belong right after its start
    // line. An empty `log` drops the lines but not the start.
    project_run.start(order_once, dry_run, header_extra);
    if (!log) return;
    for (const QString& line : start_lines) log(line);
}

// The gate is handed over even when it is null, as for a plain order. The task is set only when
// there is one, so that an order or a retry leaves the runner with the work of its record.
void RunStart::attach(const ProjectRun& project_run, TaskRunner& runner) const {
    project_run.attach(runner);
    runner.set_write_gate(gate);
    if (task) runner.set_task(task);
}

namespace {

// Leaves `start` empty, which is what makes the decision test as false.
RunDecision refused(RunRefusal::Why why, const QString& text = QString(),
                    const QString& run_id = QString()) {
    RunDecision d;
    d.refusal.why = why;
    d.refusal.text = text;
    d.refusal.run_id = run_id;
    return d;
}

// The refusal keeps its default `why` (Unreadable) here, so callers must test the decision before
// they look at the refusal.
RunDecision started(RunStart start) {
    RunDecision d;
    d.start = std::move(start);
    return d;
}

RunDecision decide_resume(const RunRequest& request, const ProjectRecord& project,
                          const QString& base_folder) {
    // A project without an id has no runs to look up: both searches below are skipped and the
    // answer is NothingToResume.
    const std::optional<double> id = project.id();
    std::optional<UnfinishedRun> unfinished;
    if (id) unfinished = find_unfinished_run(base_folder, *id);
    // An undo or an apply left unfinished is taken up by its own command,
    // not by running the order again.
    const QString elsewhere =
        id && !unfinished ? unfinished_task_line(base_folder, *id) : QString();
    if (!elsewhere.isEmpty()) return refused(RunRefusal::Why::OtherTaskUnfinished, elsewhere);
    if (!unfinished) return refused(RunRefusal::Why::NothingToResume);
    // The resumed run does what the unfinished one was doing.
    const QString was_once =
        QString::fromStdString(unfinished->header.value("order_once", std::string()));
    // Compared only when the user named a task, and an empty name counts as well: naming
    // "create_template" when the header has no `order_once` is refused, because "create_template"
    // differs from the empty text.
    if (request.once_given && request.order_once != was_once)
        return refused(RunRefusal::Why::OnceDiffers, was_once, unfinished->run_id);
    Result<ResumeSetup> setup = prepare_resume(base_folder, *unfinished);
    if (!setup) return refused(RunRefusal::Why::Unreadable, setup.error());
    RunStart start;
    start.order_once = setup->order_once;
    start.gate = setup->gate;
    start.header_extra = setup->header_extra;
    start.start_lines << setup->start_line << setup->notes;
    return started(std::move(start));
}

RunDecision decide_retry(const RunRequest& request, const ProjectRecord& project) {
    // A retry sends again only what an earlier run of this project failed.
    RunResults earlier;
    // Both sources end in the same RunResults, so the gate below need not know which one was
    // given. The project is checked before the rows are used in either case.
    if (!request.retry_results.isEmpty()) {
        Result<RunResults> read = read_run_results(request.retry_results);
        if (!read) return refused(RunRefusal::Why::Unreadable, read.error());
        if (const Result<void> same = check_results_project(read->run, project); !same)
            return refused(RunRefusal::Why::OtherProject, same.error());
        earlier = std::move(*read);
    } else {
        Result<JournalReading> reading = read_journal_file(request.retry_journal);
        if (!reading) return refused(RunRefusal::Why::Unreadable, reading.error());
        if (const Result<void> same = check_same_project(reading->header, project); !same)
            return refused(RunRefusal::Why::OtherProject, same.error());
        earlier = results_from_reading(*reading, QString());
    }
    // The gate is built before the decision because its size is the test: zero means that the
    // earlier run left nothing to send again.
    auto gate = std::make_shared<RetryGate>(earlier.rows);
    if (gate->size() == 0)
        return refused(RunRefusal::Why::NothingToRetry, QString(), earlier.run.run_id);
    RunStart start;
    start.order_once = request.order_once;
    start.dry_run = request.dry_run;
    start.header_extra = RetryGate::header_extra(earlier.run.run_id);
    start.start_lines << gate->start_line(earlier.run.run_id);
    // The size, like the start line above, has to be taken before the gate is moved into `start`
    // on the next step; afterwards the local pointer is null.
    start.retried = gate->size();
    start.gate = std::move(gate);
    return started(std::move(start));
}

RunDecision decide_undo(const RunRequest& request, const ProjectRecord& project,
                        const QString& base_folder) {
    const QString& run_id = request.undo_run_id;
    // A journal that the front end has already read is shared, not read twice. In that case
    // `run_id` still supplies the name used in the messages and in the header.
    std::shared_ptr<const JournalReading> journal = request.undo_journal;
    if (!journal) {
        Result<JournalReading> reading = read_run_journal(base_folder, run_id);
        if (!reading) return refused(RunRefusal::Why::Unreadable, reading.error());
        journal = std::make_shared<const JournalReading>(std::move(*reading));
    }
    const QStringList notes = journal_problem_lines(*journal, run_id);
    // The checks sit in a lambda so that each of their returns, refusal or start, passes through
    // the one place below that adds the notes. Only the early return for an unreadable journal
    // goes without them, having no lines to report.
    RunDecision d = [&] {
        const RunJournal::Json& header = journal->header;
        // This has to come first: the later checks look up keys in the header, which needs a JSON
        // object.
        if (!header.is_object()) {
            const QString path =
                QDir(RunJournal::folder(base_folder)).filePath(run_id + QStringLiteral(".jsonl"));
            return refused(RunRefusal::Why::NotARun,
                           QStringLiteral("%1 不是运行记录：第一行不是运行的开头。")
                               .arg(QDir::toNativeSeparators(path)));
        }
        if (journal_text(header, "mode") == "dry")
            return refused(RunRefusal::Why::DryRunUndo, QString(), run_id);
        // A journal without its end line belongs to a run that is still
        // going (its writes would race with the undo) or that was killed
        // (its last write's outcome is unknown): only on request.
        const bool ended =
            !journal->lines.empty() && journal->lines.back().value("kind", std::string()) == "end";
        // An end line with any code counts as ended, so a run that was stopped properly can be
        // undone without confirmation. Confirming lifts this check alone; the project checks below
        // still apply.
        if (!ended && !request.confirmed)
            return refused(RunRefusal::Why::UndoNotEnded, QString(), run_id);
        if (!project.id()) return refused(RunRefusal::Why::ProjectGone, QString(), run_id);
        if (const Result<void> same = check_same_project(header, project); !same)
            return refused(RunRefusal::Why::OtherProject, same.error(), run_id);
        RunStart start;
        start.dry_run = request.dry_run;
        start.stored = true;
        start.header_extra = undo_header_extra(run_id);
        // The runs that resumed this one are read now, and the undo gets them along with the first
        // journal, since a resumed run's writes are spread over several journals.
        auto later =
            std::make_shared<const std::vector<JournalReading>>(resuming_runs(base_folder, run_id));
        // Captures shared pointers by value: the task runs after this function has returned and
        // after the request may be gone, and copies of the task share the same journals.
        start.task = [journal, later](TaskContext& ctx, const ProjectRecord& record) {
            return undo_run(ctx, record, *journal, *later);
        };
        return started(std::move(start));
    }();
    d.notes = notes;
    return d;
}

RunDecision decide_apply(const RunRequest& request, const ProjectRecord& project,
                         const QString& base_folder) {
    std::shared_ptr<const RunPlan> plan = request.plan;
    if (!plan) return refused(RunRefusal::Why::Unreadable, QStringLiteral("没有要应用的计划。"));
    if (const Result<void> same = check_same_project(plan->header, project); !same)
        return refused(RunRefusal::Why::OtherProject, same.error());
    // A text edited in the plan file is not what was reviewed.
    const QStringList changed = changed_text_lines(*plan);
    RunDecision d = [&] {
        // Comes before the resume checks, so a resumed apply of an edited plan needs the
        // confirmation too.
        if (!changed.isEmpty() && !request.confirmed) return refused(RunRefusal::Why::ChangedTexts);
        RunStart start;
        start.dry_run = request.dry_run;
        start.stored = true;
        start.header_extra = apply_header_extra(*plan);
        if (request.resume_apply) {
            // Taking up an unfinished apply of this plan: what it did is not
            // sent again.
            const std::optional<double> id = project.id();
            const std::optional<UnfinishedRun> last =
                id ? latest_real_run(base_folder, *id) : std::nullopt;
            // The order of the tests matters: `last` is dereferenced only once it is known to
            // exist. End code 1 means finished, while another code such as -1, or no end line at
            // all, leaves the apply open. The last run must also be an apply of this very plan; if
            // an order ran in between, the answer is NoUnfinishedApply.
            if (!last || (last->end_code && *last->end_code == 1) ||
                journal_text(last->header, "run_kind") != "apply" ||
                QString::fromStdString(journal_text(last->header, "plan_run_id")) != plan->run_id())
                return refused(RunRefusal::Why::NoUnfinishedApply);
            Result<ResumeSetup> setup = prepare_resume(base_folder, *last);
            if (!setup) return refused(RunRefusal::Why::Unreadable, setup.error());
            // Added to the apply's own header fields instead of replacing them, because `run_kind`
            // and `plan_run_id` are what a further resume looks for in this run's header.
            start.header_extra["resumes"] = last->run_id.toStdString();
            start.gate = setup->gate;
            start.start_lines
                << QStringLiteral("继续上次未完成的应用（运行记录 %1）：上次已完成的修改不再发送。")
                       .arg(last->run_id);
        }
        start.task = [plan](TaskContext& ctx, const ProjectRecord& record) {
            return apply_plan(ctx, record, *plan);
        };
        return started(std::move(start));
    }();
    // The edited texts are listed whether the plan was refused or confirmed, so the user sees them
    // in both cases.
    d.notes = changed;
    return d;
}

}  // namespace

RunDecision decide_run(const RunRequest& request, const ProjectRecord& project,
                       const QString& base_folder) {
    switch (request.kind) {
        case RunRequest::Kind::Resume:
            return decide_resume(request, project, base_folder);
        case RunRequest::Kind::RetryFailures:
            return decide_retry(request, project);
        case RunRequest::Kind::Undo:
            return decide_undo(request, project, base_folder);
        case RunRequest::Kind::ApplyPlan:
            return decide_apply(request, project, base_folder);
        // A plain order has nothing on disk to check and is accepted as it is, without gate, task
        // or extra header.
        case RunRequest::Kind::Order:
            break;
    }
    RunStart start;
    start.order_once = request.order_once;
    start.dry_run = request.dry_run;
    return started(std::move(start));
}

Result<JournalReading> read_run_journal(const QString& base_folder, const QString& run_id) {
    // A run id names a file in runs/ and nothing else.
    static const QRegularExpression plain_id(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*$"));
    // The id becomes part of a path, so it is checked before the path is built. A slash or a dot
    // fails the match, which keeps the path inside the folder: "20240101-1" passes, "../x" does
    // not. The first character must be a letter or a digit, so "-x" fails too.
    if (!plain_id.match(run_id).hasMatch())
        return Failure{
            QStringLiteral("运行编号“%1”无效（只能包含字母、数字、“-”和“_”）。").arg(run_id)};
    const QString path =
        QDir(RunJournal::folder(base_folder)).filePath(run_id + QStringLiteral(".jsonl"));
    if (!QFileInfo::exists(path))
        return Failure{QStringLiteral("找不到运行记录 %1。").arg(QDir::toNativeSeparators(path))};
    return read_journal_file(path);
}

}  // namespace zelvo
