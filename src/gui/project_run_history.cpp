/*
 * Turns a project's journal entries into the rows of a history dialog, and turns a wish to resume,
 * retry or undo into a started run. Each wish takes one path: a RunRequest goes to decide_run with
 * the project record and the base folder, a refusal ends in a message box through refused(), and
 * an accepted decision's start goes to the start_run_ callback. The id of an unfinished run is
 * cached between look-ups, so refresh_unfinished_run() must run again when the journals may have
 * changed.
 */
#include "project_run_history.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "journal/resume_gate.h"
#include "journal/run_history.h"
#include "journal/run_results.h"
#include "message_box.h"
#include "project/project_list.h"
#include "run_history_dialog.h"
#include "tasks/task_runner.h"

namespace zelvo {

namespace {

const QString& title_error() {
    static const QString t = QStringLiteral("错误");
    return t;
}

// The kind of a past run as the run history names it.
QString run_kind_text(const RunSummary& run) {
    // The mode matters just for undo and for the final fallback, where a dry run gets its own
    // word. A kind not tested here is shown as a plain run.
    if (run.kind == QLatin1String("apply")) return QStringLiteral("应用计划");
    if (run.kind == QLatin1String("resume")) return QStringLiteral("继续运行");
    if (run.kind == QLatin1String("retry")) return QStringLiteral("重试失败");
    if (run.kind == QLatin1String("undo"))
        return run.mode == QLatin1String("dry") ? QStringLiteral("模拟撤销")
                                                : QStringLiteral("撤销");
    return run.mode == QLatin1String("dry") ? QStringLiteral("模拟运行") : QStringLiteral("运行");
}

// A run's start as the log shows times: local time. The journal keeps UTC.
QString shown_start(const QString& started) {
    // The shift to local time relies on the text carrying its UTC mark: "2024-01-01T16:30:00.000Z"
    // shows as "2024-01-02 00:30:00" at UTC+8. Text that does not parse is shown as it stands.
    const QDateTime utc = QDateTime::fromString(started, Qt::ISODateWithMs);
    if (!utc.isValid()) return started;
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// end_code counts only once the run has ended. Of the ended runs, code 1 means complete and any
// other code means aborted.
QString run_state_text(const RunSummary& run) {
    if (!run.ended) return QStringLiteral("未结束");
    return run.end_code == 1 ? QStringLiteral("完成") : QStringLiteral("中止");
}

// The items' outcomes; a run that has not ended has no final counts yet.
QString run_counts_text(const RunSummary& run) {
    if (!run.ended) return QString();
    RunCounts counts;
    counts.done = run.done;
    counts.planned = run.planned;
    counts.unchanged = run.unchanged;
    counts.skipped = run.skipped;
    counts.failed = run.failed;
    return counts_text(counts, run.mode == QLatin1String("dry"));
}

}  // namespace

// Reasons worded here return at once, some with the run id filled in. The reasons that only break
// fall through to the text that came with the refusal.
QString refusal_text(const RunRefusal& refusal) {
    using Why = RunRefusal::Why;
    switch (refusal.why) {
        case Why::NothingToResume:
            return QStringLiteral("上次运行已经完成，没有可以继续的运行。");
        case Why::NothingToRetry:
            return QStringLiteral("该次运行没有失败或冲突的修改，无需重试。");
        case Why::DryRunUndo:
            return QStringLiteral("运行 %1 是模拟运行，没有发送任何修改，无需撤销。")
                .arg(refusal.run_id);
        case Why::UndoNotEnded:
            return QStringLiteral("运行 %1 没有结束记录（可能仍在运行，或被中断），不能撤销。")
                .arg(refusal.run_id);
        case Why::ProjectGone:
            return QStringLiteral("运行记录 %1 所属的项目已不存在，无法撤销。").arg(refusal.run_id);
        case Why::ChangedTexts:
            return QStringLiteral("计划中的文本在模拟运行后被改过，未发送。");
        case Why::NoUnfinishedApply:
            return QStringLiteral("上次运行不是这个计划未完成的应用，没有可以继续的运行。");
        case Why::OnceDiffers:
        case Why::Unreadable:
        case Why::OtherProject:
        case Why::OtherTaskUnfinished:
        case Why::NotARun:
            break;
    }
    return refusal.text;
}

// The window is the QObject parent and so deletes this object. Settings and project are held by
// reference: both must outlive it, and later edits to the record, such as a first id, are seen
// here.
ProjectRunHistory::ProjectRunHistory(QWidget& window, AppSettings& settings,
                                     const ProjectRecord& project, StartRun start_run,
                                     OpenPath open_path, Log log)
    : QObject(&window),
      window_(window),
      settings_(settings),
      project_(project),
      start_run_(std::move(start_run)),
      open_path_(std::move(open_path)),
      log_(std::move(log)) {}

// Notes are logged before the decision is tested, so an accepted request logs its notes too.
// Callers may dereference decision.start only after this returns false.
bool ProjectRunHistory::refused(const RunDecision& decision, const QString& title) {
    if (log_)
        for (const QString& note : decision.notes) log_(note);
    if (decision) return false;
    MessageBox::warning(&window_, title, refusal_text(decision.refusal));
    return true;
}

void ProjectRunHistory::refresh_unfinished_run() {
    // Clearing first makes an unsaved project, or one whose last run ended, come out as empty
    // instead of keeping the old id.
    unfinished_run_.clear();
    if (!project_.id()) return;
    if (const std::optional<UnfinishedRun> last =
            find_unfinished_run(settings_.base_folder(), *project_.id()))
        unfinished_run_ = last->run_id;
}

bool ProjectRunHistory::resume() {
    if (!project_.id()) return false;
    const RunDecision decision =
        decide_run(RunRequest::resume(), project_, settings_.base_folder());
    if (!decision) {
        // For these two reasons the cached unfinished run no longer holds for this project, so it
        // is looked up again after the message. The box then also carries the action's name as its
        // title instead of the error title.
        const RunRefusal::Why why = decision.refusal.why;
        const bool none =
            why == RunRefusal::Why::NothingToResume || why == RunRefusal::Why::OtherTaskUnfinished;
        refused(decision, none ? QStringLiteral("继续上次运行") : title_error());
        if (none) refresh_unfinished_run();
        return false;
    }
    // Passes on the callback's answer, so an accepted request still gives false when the run did
    // not get going.
    return start_run_(*decision.start);
}

void ProjectRunHistory::show_history() {
    if (!project_.id()) {
        MessageBox::warning(&window_, QStringLiteral("运行历史"),
                            QStringLiteral("项目尚未保存，还没有运行记录。"));
        return;
    }
    std::vector<RunHistoryRow> rows;
    for (const RunSummary& run :
         project_runs(settings_.base_folder(), project_id_key(*project_.id()))) {
        RunHistoryRow row;
        row.run_id = run.run_id;
        row.journal_path = run.path;
        row.started = shown_start(run.started);
        row.kind = run_kind_text(run);
        row.state = run_state_text(run);
        row.counts = run_counts_text(run);
        // The same limits as the UndoNotEnded and DryRunUndo refusals: a dry run changed nothing,
        // and a run without an end record cannot be undone.
        row.can_undo = run.mode == QLatin1String("real") && run.ended;
        // Wider than the failed count: a real run with 0 failures still qualifies when it has no
        // end or ended with a code other than 1.
        row.has_failures = run.mode == QLatin1String("real") &&
                           (run.failed > 0 || !run.ended || run.end_code != 1);
        rows.push_back(std::move(row));
    }
    RunHistoryDialog history(std::move(rows), project_.name(), &window_);
    connect(&history, &RunHistoryDialog::open_journal_requested, this,
            [this](const QString& path) { open_path_(path); });
    connect(&history, &RunHistoryDialog::open_results_requested, this,
            [this](const QString& path) { open_results_of(path); });
    // A run the history asks for starts once the history is closed.
    QString retry_path, undo_id;
    // The lambdas write to locals of this call by reference. That holds because exec() blocks
    // until the dialog closes, and the dialog, which is their context, dies with this scope.
    connect(&history, &RunHistoryDialog::retry_requested, &history, [&](const QString& path) {
        retry_path = path;
        history.accept();
    });
    connect(&history, &RunHistoryDialog::undo_requested, &history, [&](const QString& id) {
        undo_id = id;
        history.accept();
    });
    history.exec();
    // Both strings are still empty when the dialog was closed without a request, and then nothing
    // starts.
    if (!retry_path.isEmpty()) retry_failed_of(retry_path);
    if (!undo_id.isEmpty()) undo_run_of(undo_id);
}

void ProjectRunHistory::open_results_of(const QString& journal_path) {
    // Made from the journal on demand, beside it.
    QFileInfo journal(journal_path);
    // completeBaseName() drops only the last suffix, so "a.b.log" gives "a.b.xlsx" and dots within
    // the name survive.
    const QString xlsx =
        journal.dir().filePath(journal.completeBaseName() + QStringLiteral(".xlsx"));
    // The workbook is written on every request, so it follows the journal's present content. A
    // failure returns before the open, which could otherwise show an older workbook.
    if (const Result<void> written = write_run_results(journal_path, xlsx); !written) {
        MessageBox::warning(&window_, title_error(), written.error());
        return;
    }
    open_path_(xlsx);
}

void ProjectRunHistory::retry_failed_of(const QString& journal_path) {
    const RunDecision decision =
        decide_run(RunRequest::retry_of_journal(journal_path), project_, settings_.base_folder());
    // The reason is read only for a refused decision. Nothing to retry is an ordinary answer and
    // gets the action's title, not the error title.
    const bool nothing = !decision && decision.refusal.why == RunRefusal::Why::NothingToRetry;
    if (refused(decision, nothing ? QStringLiteral("只重试失败") : title_error())) return;
    start_run_(*decision.start);
}

void ProjectRunHistory::undo_run_of(const QString& run_id) {
    const RunDecision decision =
        decide_run(RunRequest::undo(run_id), project_, settings_.base_folder());
    // Deciding comes before the question, so nobody is asked to confirm an undo that would be
    // refused.
    if (refused(decision, title_error())) return;
    if (MessageBox::question(
            &window_, QStringLiteral("确认"),
            QStringLiteral("是否撤销运行 %1 的修改？运行后已被他人修改的页面不会撤销。")
                .arg(run_id)) != QMessageBox::Yes)
        return;
    start_run_(*decision.start);
}

}  // namespace zelvo
