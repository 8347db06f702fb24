// zelvowiki_cli rules test: what a replace project's rules make of one page,
// read from the wiki and sent nowhere.
#include "cli_common.h"
#include "cli_run_driver.h"
#include "orders/order_registry.h"
#include "tasks/replace_task.h"
#include "tasks/task_runner.h"

namespace zelvo::cli {

int cmd_rules(AppSettings& settings, const QStringList& args) {
    const auto opts = parse_options(args, {}, false);
    if (!opts) return kExitUsage;
    if (opts->positional.size() != 3 || opts->positional.first() != QLatin1String("test")) {
        err_line(QStringLiteral("用法：zelvowiki_cli rules test 项目编号|项目名称 页面标题"));
        return kExitUsage;
    }
    const auto record = find_project(settings, opts->positional.at(1));
    if (!record) return kExitStopped;
    if (order_action(record->order()) != QLatin1String("wiki_replace")) {
        err_line(QStringLiteral("错误：项目“%1”的任务指令是“%2”，不是“批量替换”。")
                     .arg(record->name(), record->order()));
        return kExitStopped;
    }
    if (!has_remembered_sign_in(settings)) return kExitStopped;
    const QString title = opts->positional.at(2);
    TerminalOutput output(false);
    TaskRunner runner(output, *record, settings.cookie_jar());
    // Nothing of the test is sent, and it is no run of the project.
    runner.set_dry_run(true);
    runner.set_task([&title](TaskContext& ctx, const ProjectRecord& rec) {
        return replace_rules_test(ctx, rec, title);
    });
    return runner.run() == 1 ? kExitDone : kExitStopped;
}

}  // namespace zelvo::cli
