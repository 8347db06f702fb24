// zelvowiki_cli apply: sends a reviewed plan (a dry run's journal) as a run
// of its project.
#include <QDir>

#include "cli_run_driver.h"
#include "journal/run_plan.h"
#include "tasks/project_run.h"
#include "tasks/run_request.h"

namespace zelvo::cli {

// Checks run from cheap to costly: options, plan file, project, run decision, sign-in. Each
// refusal returns kExitStopped before CliRun is reached; after that the exit code is the one
// CliRun gives.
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
    // The plan is moved out of read, so everything below must use plan. It is const because the
    // request is given the same shared object.
    auto plan = std::make_shared<const RunPlan>(std::move(*read));
    // Unreadable lines are reported with their number and reason but do not stop the command; the
    // rest of the plan goes on.
    for (const JournalBadLine& bad : plan->bad)
        err_line(QStringLiteral("计划文件 %1 第 %2 行无法读取，已忽略：%3")
                     .arg(QDir::toNativeSeparators(path))
                     .arg(bad.number)
                     .arg(bad.why));

    // A project named on the command line wins over the one recorded in the plan, so a plan can be
    // sent to another project. The key may be an id or a name, as find_project takes both.
    const QString key = opts->positional.size() > 1 ? opts->positional.at(1) : plan->project_id();
    if (key.isEmpty()) {
        err_line(QStringLiteral("错误：计划文件没有记下所属项目，请指定项目编号或名称。"));
        return kExitStopped;
    }
    const auto stored = find_project(settings, key);
    // find_project has already printed why it found nothing.
    if (!stored) return kExitStopped;
    RunRequest request = RunRequest::apply(plan, opts->has("--dry-run"));
    request.resume_apply = opts->has("--resume");
    // Without --yes, a plan whose texts were edited after the dry run is refused below as
    // ChangedTexts.
    request.confirmed = opts->has("--yes");
    const RunDecision decision = decide_run(request, *stored, settings.base_folder());
    // Printed before the decision is tested, so the notes appear for a refused run as well as for
    // an accepted one.
    for (const QString& line : decision.notes) err_line(line);
    if (!decision) {
        // Two reasons get wording of their own, one to name the --yes option and one to name the
        // project; the others print the text that came with the refusal.
        const RunRefusal& no = decision.refusal;
        if (no.why == RunRefusal::Why::ChangedTexts)
            err_line(
                QStringLiteral("错误：计划中的文本在模拟运行后被改过，未发送。"
                               "确认要发送改过的文本，加 --yes。"));
        else if (no.why == RunRefusal::Why::NoUnfinishedApply)
            err_line(QStringLiteral("错误：项目“%1”的上次运行不是这个计划未完成的应用，"
                                    "没有可以继续的运行。")
                         .arg(stored->name()));
        else
            err_line(QStringLiteral("错误：") + no.text);
        return kExitStopped;
    }
    // A text edited in the plan file is sent as edited only on request.
    if (!decision.notes.isEmpty()) err_line(QStringLiteral("已指定 --yes：按改过的文本发送。"));
    // Reached only after the refusal branch has returned. start refers into decision, which must
    // live until the run returns.
    const RunStart& start = *decision.start;

    if (!has_remembered_sign_in(settings)) return kExitStopped;

    return CliRun(settings, opts->value("--results")).run(start, *stored);
}

}  // namespace zelvo::cli
