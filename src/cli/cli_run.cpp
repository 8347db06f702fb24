// zelvowiki_cli run: a project's run as the dialog's Run does it, with the
// log on standard output and a progress bar on a terminal's standard error.
#include "cli_common.h"
#include "cli_run_driver.h"
#include "project/order_table.h"
#include "tasks/project_run.h"
#include "tasks/task_runner.h"

namespace zelvo::cli {

int run_exit_code(int end_code, const RunCounts& counts, bool sign_in_expired) {
    if (sign_in_expired) {
        err_line(QStringLiteral("登录状态已失效，请重新运行 zelvowiki_cli login 登录后再运行。"));
        return kExitSignInExpired;
    }
    if (end_code != 1) return kExitStopped;
    return counts.failed > 0 ? kExitSomeFailed : kExitDone;
}

int cmd_run(AppSettings& settings, const QStringList& args) {
    // Wrong arguments end with 1 here (the run could not start): 2 tells
    // that a run ended with failed items.
    const auto opts =
        parse_options(args, {QStringLiteral("--yes"), QStringLiteral("--dry-run")}, true);
    if (!opts) return kExitStopped;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli run 项目编号|项目名称 [--once create_template] [--yes] "
            "[--dry-run]"));
        return kExitStopped;
    }
    if (!opts->once.isEmpty() && opts->once != create_template_action()) {
        err_line(QStringLiteral("错误：--once 只接受 %1。").arg(create_template_action()));
        return kExitStopped;
    }
    const auto stored = find_project(settings, opts->positional.first());
    if (!stored) return 1;

    if (!has_remembered_sign_in(settings)) return 1;

    TerminalOutput output(stderr_is_terminal());
    ProjectRun project_run([&output](const QString& line) { output.log(line); });
    project_run.set_journal_folder(settings.base_folder());
    ProjectRecord working = open_project_record(stored->json());
    CliQuestions questions(opts->has("--yes"));
    if (!apply_passed(project_run.apply(working, questions, settings_store(settings)), settings))
        return 1;

    project_run.start(opts->once, opts->has("--dry-run"));
    TaskRunner runner(output, project_run.record(), settings.cookie_jar(), opts->once);
    return drive_run(settings, project_run, output, runner);
}

}  // namespace zelvo::cli
