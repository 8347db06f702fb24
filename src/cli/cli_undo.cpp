// zelvowiki_cli undo: takes back a run's writes from its journal, as a run of
// the run's project (journaled itself, and dry-run-able).
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/stored_keys.h"
#include "cli_common.h"
#include "cli_run_driver.h"
#include "journal/run_history.h"
#include "journal/run_journal.h"
#include "journal/run_plan.h"
#include "tasks/project_run.h"
#include "tasks/task_runner.h"
#include "tasks/undo_run_task.h"

namespace zelvo::cli {

namespace {

QString header_text(const Json& header, const char* key) {
    return header.is_object() && header.contains(key) && header.at(key).is_string()
               ? QString::fromStdString(header.at(key).get<std::string>())
               : QString();
}

// The project the journal's header names, among the shown ones; nullopt
// (with the refusal printed) when it is gone or now on another wiki.
std::optional<ProjectRecord> project_of(const AppSettings& settings, const Json& header,
                                        const QString& run_id) {
    const Json project =
        header.is_object() && header.contains("project") && header.at("project").is_object()
            ? header.at("project")
            : Json::object();
    const ProjectRecord recorded = open_project_record(project);
    for (const ProjectRecord& r : shown_projects(settings)) {
        if (!recorded.id() || !r.id() || *r.id() != *recorded.id()) continue;
        const Result<void> same = check_same_project(header, r);
        if (!same) {
            err_line(QStringLiteral("错误：") + same.error());
            return std::nullopt;
        }
        return r;
    }
    err_line(QStringLiteral("错误：运行记录 %1 所属的项目“%2”（编号 %3，维基 %4）已不存在，"
                            "无法撤销。")
                 .arg(run_id, recorded.name(), recorded.text(record_key::kId),
                      header_text(header, "wikikey")));
    return std::nullopt;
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
    // A run id names a file in runs/ and nothing else.
    static const QRegularExpression plain_id(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*$"));
    if (!plain_id.match(run_id).hasMatch()) {
        err_line(
            QStringLiteral("错误：运行编号“%1”无效（只能包含字母、数字、“-”和“_”）。").arg(run_id));
        return kExitStopped;
    }
    const QString path = QDir(RunJournal::folder(settings.base_folder()))
                             .filePath(run_id + QStringLiteral(".jsonl"));
    if (!QFileInfo::exists(path)) {
        err_line(QStringLiteral("错误：找不到运行记录 %1。").arg(QDir::toNativeSeparators(path)));
        return kExitStopped;
    }
    Result<JournalReading> reading = read_journal_file(path);
    if (!reading) {
        err_line(QStringLiteral("错误：") + reading.error());
        return kExitStopped;
    }
    for (const QString& line : journal_problem_lines(*reading, run_id)) err_line(line);
    const Json& header = reading->header;
    if (!header.is_object()) {
        err_line(QStringLiteral("错误：%1 不是运行记录：第一行不是运行的开头。")
                     .arg(QDir::toNativeSeparators(path)));
        return kExitStopped;
    }
    if (header_text(header, "mode") == QLatin1String("dry")) {
        err_line(QStringLiteral("运行 %1 是模拟运行，没有发送任何修改，无需撤销。").arg(run_id));
        return kExitStopped;
    }
    // A journal without its end line belongs to a run that is still going
    // (its writes would race with the undo) or that was killed (its last
    // write's outcome is unknown): only on request.
    const bool ended =
        !reading->lines.empty() && reading->lines.back().value("kind", std::string()) == "end";
    if (!ended && !opts->has("--yes")) {
        err_line(QStringLiteral("错误：运行 %1 没有结束记录（可能仍在运行，或被中断）。"
                                "确认它已不在运行后，加 --yes 撤销。")
                     .arg(run_id));
        return kExitStopped;
    }
    const auto record = project_of(settings, header, run_id);
    if (!record) return kExitStopped;
    if (!has_remembered_sign_in(settings)) return kExitStopped;

    TerminalOutput output(stderr_is_terminal());
    ProjectRun project_run([&output](const QString& line) { output.log(line); });
    project_run.set_journal_folder(settings.base_folder());
    // The order's files play no part in an undo: the stored record as it is.
    project_run.use_stored(*record);
    project_run.set_results_path(opts->value("--results"));
    project_run.start(QString(), opts->has("--dry-run"), undo_header_extra(run_id));
    TaskRunner runner(output, project_run.record(), settings.cookie_jar());
    const JournalReading journal = *reading;
    const std::vector<JournalReading> later = resuming_runs(settings.base_folder(), run_id);
    runner.set_task([&journal, &later](TaskContext& ctx, const ProjectRecord& rec) {
        return undo_run(ctx, rec, journal, later);
    });
    return drive_run(settings, project_run, output, runner);
}

}  // namespace zelvo::cli
