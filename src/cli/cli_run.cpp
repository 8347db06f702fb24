// zelvowiki_cli run: a project's run as the dialog's Run does it, with the
// log on standard output and a progress bar on a terminal's standard error;
// a dry run may also leave its plan in a file of the user's choice.
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "cli_common.h"
#include "cli_run_driver.h"
#include "orders/order_registry.h"
#include "tasks/project_run.h"
#include "tasks/run_request.h"
#include "tasks/task_runner.h"

namespace zelvo::cli {

// Turns the options of a run into a RunRequest, lets decide_run accept or refuse it, and drives
// the accepted start to its end through CliRun. A refused request never reaches the sign-in check
// or the applying of the project. For the exit code, an expired sign-in wins over everything, then
// a stopped run, then failed items: end code 1 with 3 failed items gives kExitSomeFailed, while -1
// with 3 failed gives kExitStopped.
int run_exit_code(int end_code, const RunCounts& counts, bool sign_in_expired) {
    if (sign_in_expired) {
        err_line(QStringLiteral("登录状态已失效，请重新运行 zelvowiki_cli login 登录后再运行。"));
        return kExitSignInExpired;
    }
    if (end_code != 1) return kExitStopped;
    return counts.failed > 0 ? kExitSomeFailed : kExitDone;
}

namespace {

// The journal copied to `path` whole, through a file beside it renamed over
// it, so a reader never meets half a plan.
bool write_plan_file(const RunJournal& journal, const QString& path) {
    QFile source(journal.path());
    QSaveFile target(path);
    QString why;
    // Each branch runs only if the one before it succeeded, so a journal that can't be opened
    // leaves the target unopened. The first failure puts its text in `why`, and an empty `why`
    // counts as success below.
    if (!source.open(QIODevice::ReadOnly)) {
        why = source.errorString();
    } else if (!target.open(QIODevice::WriteOnly)) {
        why = target.errorString();
    } else if (target.write(source.readAll()) < 0 || !target.commit()) {
        why = target.errorString();
    }
    if (why.isEmpty()) {
        out_line(QStringLiteral("计划已写入：%1").arg(QDir::toNativeSeparators(path)));
        return true;
    }
    err_line(QStringLiteral("错误：计划文件无法写入：%1（%2）")
                 .arg(QDir::toNativeSeparators(path), why));
    return false;
}

}  // namespace

int cmd_run(AppSettings& settings, const QStringList& args) {
    // Wrong arguments end with 1 here (the run could not start): 2 tells
    // that a run ended with failed items.
    const auto opts = parse_options(
        args, {QStringLiteral("--yes"), QStringLiteral("--dry-run"), QStringLiteral("--resume")},
        true,
        {QStringLiteral("--results"), QStringLiteral("--retry-failed"), QStringLiteral("--plan")});
    if (!opts) return kExitStopped;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli run 项目编号|项目名称 [--once create_template] [--yes] "
            "[--dry-run [--plan 文件]] [--resume] [--results 文件.xlsx] [--retry-failed "
            "结果文件.xlsx]"));
        return kExitStopped;
    }
    if (!opts->once.isEmpty() && opts->once != create_template_action()) {
        err_line(QStringLiteral("错误：--once 只接受 %1。").arg(create_template_action()));
        return kExitStopped;
    }
    const bool resume = opts->has("--resume");
    const QString retry_path = opts->value("--retry-failed");
    if (resume && opts->has("--dry-run")) {
        err_line(QStringLiteral("错误：--resume 不能与 --dry-run 同时使用。"));
        return kExitStopped;
    }
    if (resume && !retry_path.isEmpty()) {
        err_line(QStringLiteral("错误：--resume 不能与 --retry-failed 同时使用。"));
        return kExitStopped;
    }
    const QString plan_path = opts->value("--plan");
    if (!plan_path.isEmpty() && !opts->has("--dry-run")) {
        err_line(QStringLiteral("错误：--plan 只能与 --dry-run 一起使用（计划来自模拟运行）。"));
        return kExitStopped;
    }
    const auto stored = find_project(settings, opts->positional.first());
    if (!stored) return kExitStopped;

    RunRequest request = RunRequest::order(opts->once, opts->has("--dry-run"));
    // A retry or a resume replaces the ordinary request whole, so the options it still needs are
    // set again. Resume leaves dry_run alone because that pair was refused above.
    if (!retry_path.isEmpty()) {
        request = RunRequest::retry_of_results(retry_path);
        request.dry_run = opts->has("--dry-run");
        request.order_once = opts->once;
    } else if (resume) {
        request = RunRequest::resume();
        request.order_once = opts->once;
        // False when --once was left out, so decide_run can tell that from a value that differs
        // from the earlier run's (OnceDiffers).
        request.once_given = !opts->once.isEmpty();
    }
    const RunDecision decision = decide_run(request, *stored, settings.base_folder());
    if (!decision) {
        const RunRefusal& no = decision.refusal;
        switch (no.why) {
            // Nothing to send again counts as success, so this refusal returns kExitDone from
            // inside the switch; the others leave it for kExitStopped.
            case RunRefusal::Why::NothingToRetry:
                out_line(QStringLiteral("运行 %1 没有失败或冲突的修改，无需重试。").arg(no.run_id));
                return kExitDone;
            case RunRefusal::Why::NothingToResume:
                err_line(QStringLiteral("错误：项目“%1”的上次运行已经完成（或还没有运行过），"
                                        "没有可以继续的运行。")
                             .arg(stored->name()));
                break;
            case RunRefusal::Why::OnceDiffers:
                err_line(
                    QStringLiteral("错误：继续运行时不能改变 --once（上次运行的 --once：%1）。")
                        .arg(no.text.isEmpty() ? QStringLiteral("无") : no.text));
                break;
            default:
                err_line(QStringLiteral("错误：") + no.text);
                break;
        }
        return kExitStopped;
    }
    const RunStart& start = *decision.start;

    // Checked only after the decision: a retry with nothing to redo ends with kExitDone even when
    // nobody is signed in.
    if (!has_remembered_sign_in(settings)) return 1;

    CliRun run(settings, opts->value("--results"));
    // The project is applied to a copy opened from the stored JSON, through the same ProjectRun
    // that then runs it; `stored` stays as read, for a start that wants the record unchanged.
    ProjectRecord working = open_project_record(stored->json());
    CliQuestions questions(opts->has("--yes"));
    if (!apply_passed(run.project_run().apply(working, questions, settings_store(settings)),
                      settings))
        return 1;
    const int exit_code = run.run(start, *stored);
    if (plan_path.isEmpty()) return exit_code;
    // A finished dry run with failed items passes this test: its plan is written and
    // kExitSomeFailed is still returned.
    if (run.end_code() != 1) {
        // A stopped dry run planned only part of the project.
        err_line(QStringLiteral("模拟运行未完成，未写入计划文件。"));
        return exit_code;
    }
    if (!run.project_run().journal()) {
        err_line(QStringLiteral("错误：本次运行没有运行记录，无法写入计划文件。"));
        return kExitStopped;
    }
    // A plan that can't be written overrides the run's own code, so a script doesn't take success
    // to mean that the file exists.
    if (!write_plan_file(*run.project_run().journal(), plan_path)) return kExitStopped;
    return exit_code;
}

}  // namespace zelvo::cli
