// zelvowiki_cli undo: takes back a run's writes from its journal, as a run of
// the run's project (journaled itself, and dry-run-able).
#include "app/stored_keys.h"
#include "cli_common.h"
#include "cli_run_driver.h"
#include "journal/run_journal.h"
#include "tasks/project_run.h"
#include "tasks/run_request.h"
#include "tasks/task_runner.h"

namespace zelvo::cli {

namespace {

// Reads a past run's journal, looks for its project among the shown ones, and has decide_run turn
// both into a start that CliRun drives. The journal's own copy of the record gives the id to look
// up and the text of a refusal, while the run is handed the project as stored now. Unlike cmd_run,
// nothing is applied first. A header field that is missing or not text reads as an empty string.
QString header_text(const Json& header, const char* key) {
    return header.is_object() && header.contains(key) && header.at(key).is_string()
               ? QString::fromStdString(header.at(key).get<std::string>())
               : QString();
}

// The record the journal's header names, as the journal keeps it.
ProjectRecord recorded_project(const Json& header) {
    return open_project_record(header.is_object() && header.contains("project") &&
                                       header.at("project").is_object()
                                   ? header.at("project")
                                   : Json::object());
}

// The shown project with the id the journal's header names; a record
// without an id when there is none.
ProjectRecord project_of(const AppSettings& settings, const Json& header) {
    const ProjectRecord recorded = recorded_project(header);
    // Both ids must be present before they are compared, so a header without an id can't match a
    // shown project that lacks one too.
    for (const ProjectRecord& r : shown_projects(settings))
        if (recorded.id() && r.id() && *r.id() == *recorded.id()) return r;
    return ProjectRecord();
}

}  // namespace

int cmd_undo(AppSettings& settings, const QStringList& args) {
    const auto opts = parse_options(args, {QStringLiteral("--yes"), QStringLiteral("--dry-run")},
                                    false, {QStringLiteral("--results")});
    if (!opts) return kExitStopped;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli undo 运行编号 [--yes] [--dry-run] [--results 文件.xlsx]"));
        return kExitStopped;
    }
    const QString run_id = opts->positional.first();
    Result<JournalReading> reading = read_run_journal(settings.base_folder(), run_id);
    if (!reading) {
        err_line(QStringLiteral("错误：") + reading.error());
        return kExitStopped;
    }
    // Copied before *reading is moved into the request below: the project lookup and the
    // ProjectGone message still need the header then.
    const Json header = reading->header;
    RunRequest request = RunRequest::undo(run_id, opts->has("--dry-run"));
    request.confirmed = opts->has("--yes");
    request.undo_journal = std::make_shared<const JournalReading>(std::move(*reading));
    const ProjectRecord record = project_of(settings, header);
    const RunDecision decision = decide_run(request, record, settings.base_folder());
    // Printed before the decision is tested, so notes appear with a refusal as well as with a
    // start.
    for (const QString& line : decision.notes) err_line(line);
    if (!decision) {
        const RunRefusal& no = decision.refusal;
        switch (no.why) {
            // Nothing to take back, yet this ends with kExitStopped, unlike a retry with nothing
            // to redo in cmd_run.
            case RunRefusal::Why::DryRunUndo:
                err_line(
                    QStringLiteral("运行 %1 是模拟运行，没有发送任何修改，无需撤销。").arg(run_id));
                break;
            case RunRefusal::Why::UndoNotEnded:
                err_line(QStringLiteral("错误：运行 %1 没有结束记录（可能仍在运行，或被中断）。"
                                        "确认它已不在运行后，加 --yes 撤销。")
                             .arg(run_id));
                break;
            case RunRefusal::Why::ProjectGone: {
                // The lookup may have given a record with no data, so the name and id come from
                // the journal's copy.
                const ProjectRecord recorded = recorded_project(header);
                err_line(
                    QStringLiteral("错误：运行记录 %1 所属的项目“%2”（编号 %3，维基 %4）已不存在，"
                                   "无法撤销。")
                        .arg(run_id, recorded.name(), recorded.text(record_key::kId),
                             header_text(header, "wikikey")));
                break;
            }
            default:
                err_line(QStringLiteral("错误：") + no.text);
                break;
        }
        return kExitStopped;
    }
    const RunStart& start = *decision.start;
    if (!has_remembered_sign_in(settings)) return kExitStopped;

    // The temporary CliRun lives until run() has returned, and run() joins its worker thread
    // before that.
    return CliRun(settings, opts->value("--results")).run(start, record);
}

}  // namespace zelvo::cli
