// zelvowiki_cli apply: sends a reviewed plan (a dry run's journal) as a run
// of its project.
#include <QDir>

#include "cli_run_driver.h"
#include "journal/resume_gate.h"
#include "journal/run_plan.h"
#include "tasks/plan_apply_task.h"
#include "tasks/project_run.h"

namespace zelvo::cli {

int cmd_apply(AppSettings& settings, const QStringList& args) {
    const auto opts = parse_options(
        args, {QStringLiteral("--yes"), QStringLiteral("--dry-run"), QStringLiteral("--resume")},
        false, {QStringLiteral("--results")});
    if (!opts) return kExitStopped;
    if (opts->positional.isEmpty() || opts->positional.size() > 2) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli apply 计划文件 [项目编号|项目名称] [--yes] [--dry-run] "
            "[--resume] [--results 文件.xlsx]"));
        return kExitStopped;
    }
    if (opts->has("--resume") && opts->has("--dry-run")) {
        err_line(QStringLiteral("错误：--resume 不能与 --dry-run 同时使用。"));
        return kExitStopped;
    }
    const QString path = opts->positional.at(0);
    Result<RunPlan> read = read_plan_file(path);
    if (!read) {
        err_line(QStringLiteral("错误：") + read.error());
        return kExitStopped;
    }
    auto plan = std::make_shared<const RunPlan>(std::move(*read));
    for (const JournalBadLine& bad : plan->bad)
        err_line(QStringLiteral("计划文件 %1 第 %2 行无法读取，已忽略：%3")
                     .arg(QDir::toNativeSeparators(path))
                     .arg(bad.number)
                     .arg(bad.why));

    const QString key = opts->positional.size() > 1 ? opts->positional.at(1) : plan->project_id();
    if (key.isEmpty()) {
        err_line(QStringLiteral("错误：计划文件没有记下所属项目，请指定项目编号或名称。"));
        return kExitStopped;
    }
    const auto stored = find_project(settings, key);
    if (!stored) return kExitStopped;
    const Result<void> same = check_same_project(plan->header, *stored);
    if (!same) {
        err_line(QStringLiteral("错误：") + same.error());
        return kExitStopped;
    }

    // A text edited in the plan file is not what was reviewed.
    const QStringList changed = changed_text_lines(*plan);
    for (const QString& line : changed) err_line(line);
    if (!changed.isEmpty() && !opts->has("--yes")) {
        err_line(
            QStringLiteral("错误：计划中的文本在模拟运行后被改过，未发送。"
                           "确认要发送改过的文本，加 --yes。"));
        return kExitStopped;
    }
    if (!changed.isEmpty()) err_line(QStringLiteral("已指定 --yes：按改过的文本发送。"));

    // Taking up an unfinished apply of this plan: what it did is not sent again.
    RunJournal::Json header_extra = apply_header_extra(*plan);
    std::shared_ptr<WriteGate> gate;
    QString gate_line;
    if (opts->has("--resume")) {
        const std::optional<double> id = stored->id();
        const std::optional<UnfinishedRun> last =
            id ? latest_real_run(settings.base_folder(), *id) : std::nullopt;
        if (!last || (last->end_code && *last->end_code == 1) ||
            journal_text(last->header, "run_kind") != "apply" ||
            QString::fromStdString(journal_text(last->header, "plan_run_id")) != plan->run_id()) {
            err_line(QStringLiteral("错误：项目“%1”的上次运行不是这个计划未完成的应用，"
                                    "没有可以继续的运行。")
                         .arg(stored->name()));
            return kExitStopped;
        }
        Result<ResumeSetup> setup = prepare_resume(settings.base_folder(), *last);
        if (!setup) {
            err_line(QStringLiteral("错误：") + setup.error());
            return kExitStopped;
        }
        header_extra["resumes"] = last->run_id.toStdString();
        gate = setup->gate;
        gate_line =
            QStringLiteral("继续上次未完成的应用（运行记录 %1）：上次已完成的修改不再发送。")
                .arg(last->run_id);
    }

    if (!has_remembered_sign_in(settings)) return kExitStopped;

    TerminalOutput output(stderr_is_terminal());
    ProjectRun project_run([&output](const QString& line) { output.log(line); });
    project_run.set_journal_folder(settings.base_folder());
    // The plan holds what is sent; the order's files play no part in it.
    project_run.use_stored(*stored);
    project_run.set_results_path(opts->value("--results"));
    project_run.start(QString(), opts->has("--dry-run"), header_extra);
    if (!gate_line.isEmpty()) output.log(gate_line);
    TaskRunner runner(output, project_run.record(), settings.cookie_jar());
    runner.set_write_gate(gate);
    runner.set_task([plan](TaskContext& ctx, const ProjectRecord& record) {
        return apply_plan(ctx, record, *plan);
    });
    return drive_run(settings, project_run, output, runner);
}

}  // namespace zelvo::cli
