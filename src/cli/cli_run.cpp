// zelvowiki_cli run: a project's run; a dry run may also leave its plan in a
// file of the user's choice, for review and a later apply.
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "cli_terminal_run.h"
#include "project/order_table.h"

namespace zelvo::cli {

namespace {

// The journal copied to `path` whole, through a file beside it renamed over
// it, so a reader never meets half a plan.
bool write_plan_file(const RunJournal& journal, const QString& path) {
    QFile source(journal.path());
    QSaveFile target(path);
    QString why;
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
    const auto opts = parse_options(args, {QStringLiteral("--yes"), QStringLiteral("--dry-run")},
                                    true, {QStringLiteral("--plan")});
    if (!opts) return kExitStopped;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral(
            "用法：zelvowiki_cli run 项目编号|项目名称 [--once create_template] [--yes] "
            "[--dry-run [--plan 文件]]"));
        return kExitStopped;
    }
    if (!opts->once.isEmpty() && opts->once != create_template_action()) {
        err_line(QStringLiteral("错误：--once 只接受 %1。").arg(create_template_action()));
        return kExitStopped;
    }
    const std::optional<QString> plan_path = opts->value("--plan");
    if (plan_path && !opts->has("--dry-run")) {
        err_line(QStringLiteral("错误：--plan 只能与 --dry-run 一起使用（计划来自模拟运行）。"));
        return kExitStopped;
    }
    if (plan_path && plan_path->isEmpty()) {
        err_line(QStringLiteral("错误：选项 --plan 缺少取值。"));
        return kExitStopped;
    }
    const auto stored = find_project(settings, opts->positional.first());
    if (!stored) return kExitStopped;

    TerminalRun how;
    how.once = opts->once;
    how.dry_run = opts->has("--dry-run");
    how.yes = opts->has("--yes");
    const TerminalRunEnd end = run_on_terminal(settings, *stored, how);
    if (!plan_path || end.end_code == 0) return end.exit_code;
    if (end.end_code != 1) {
        // A stopped dry run planned only part of the project.
        err_line(QStringLiteral("模拟运行未完成，未写入计划文件。"));
        return end.exit_code;
    }
    if (!end.journal) {
        err_line(QStringLiteral("错误：本次运行没有运行记录，无法写入计划文件。"));
        return kExitStopped;
    }
    if (!write_plan_file(*end.journal, *plan_path)) return kExitStopped;
    return end.exit_code;
}

}  // namespace zelvo::cli
