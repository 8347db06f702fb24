// zelvowiki_cli apply: sends a reviewed plan (a dry run's journal) as a run
// of its project.
#include <QDir>

#include "cli_terminal_run.h"
#include "journal/run_plan.h"
#include "tasks/plan_apply.h"

namespace zelvo::cli {

int cmd_apply(AppSettings& settings, const QStringList& args) {
    const auto opts =
        parse_options(args, {QStringLiteral("--yes"), QStringLiteral("--dry-run")}, false);
    if (!opts) return kExitStopped;
    if (opts->positional.isEmpty() || opts->positional.size() > 2) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli apply 计划文件 [项目编号|项目名称] [--yes] [--dry-run]"));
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

    TerminalRun how;
    how.dry_run = opts->has("--dry-run");
    how.yes = opts->has("--yes");
    how.header_extra = Json{{"kind", "apply"}, {"plan_run_id", plan->run_id().toStdString()}};
    how.task = [plan](TaskContext& ctx, const ProjectRecord& record) {
        return apply_plan(ctx, record, *plan);
    };
    return run_on_terminal(settings, *stored, how).exit_code;
}

}  // namespace zelvo::cli
