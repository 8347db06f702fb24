// zelvowiki_cli run: a project's run as the dialog's Run does it, with the
// log on standard output and a progress bar on a terminal's standard error.
#include "cli_common.h"
#include "cli_run_driver.h"
#include "journal/retry_gate.h"
#include "journal/run_results.h"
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
        parse_options(args, {QStringLiteral("--yes"), QStringLiteral("--dry-run")}, true,
                      {QStringLiteral("--results"), QStringLiteral("--retry-failed")});
    if (!opts) return kExitStopped;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli run 项目编号|项目名称 [--once create_template] [--yes] "
            "[--dry-run] [--results 文件.xlsx] [--retry-failed 结果文件.xlsx]"));
        return kExitStopped;
    }
    if (!opts->once.isEmpty() && opts->once != create_template_action()) {
        err_line(QStringLiteral("错误：--once 只接受 %1。").arg(create_template_action()));
        return kExitStopped;
    }
    const auto stored = find_project(settings, opts->positional.first());
    if (!stored) return 1;

    // A retry sends again only what an earlier run of this project failed.
    std::shared_ptr<RetryGate> retry;
    RunJournal::Json header_extra;
    const QString retry_path = opts->value("--retry-failed");
    if (!retry_path.isEmpty()) {
        const Result<RunResults> earlier = read_run_results(retry_path);
        if (!earlier) {
            err_line(QStringLiteral("错误：") + earlier.error());
            return 1;
        }
        if (const Result<void> same = check_results_project(earlier->run, *stored); !same) {
            err_line(QStringLiteral("错误：") + same.error());
            return 1;
        }
        retry = std::make_shared<RetryGate>(earlier->rows);
        if (retry->size() == 0) {
            out_line(QStringLiteral("运行 %1 没有失败或冲突的修改，无需重试。")
                         .arg(earlier->run.run_id));
            return kExitDone;
        }
        header_extra = {{"kind", "retry"}, {"retries_run_id", earlier->run.run_id.toStdString()}};
    }

    if (!has_remembered_sign_in(settings)) return 1;

    TerminalOutput output(stderr_is_terminal());
    ProjectRun project_run([&output](const QString& line) { output.log(line); });
    project_run.set_journal_folder(settings.base_folder());
    project_run.set_results_path(opts->value("--results"));
    ProjectRecord working = open_project_record(stored->json());
    CliQuestions questions(opts->has("--yes"));
    if (!apply_passed(project_run.apply(working, questions, settings_store(settings)), settings))
        return 1;

    project_run.start(opts->once, opts->has("--dry-run"), header_extra);
    TaskRunner runner(output, project_run.record(), settings.cookie_jar(), opts->once);
    if (retry) {
        output.log(QStringLiteral("重试：只发送运行 %1 中失败或冲突的 %2 项修改，其余修改不发送。")
                       .arg(QString::fromStdString(header_extra.value("retries_run_id", "")))
                       .arg(retry->size()));
        runner.set_write_gate(retry);
    }
    return drive_run(settings, project_run, output, runner);
}

}  // namespace zelvo::cli
