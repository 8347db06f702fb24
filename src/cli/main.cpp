// zelvowiki_cli: the tasks of the program without windows, for scripts and schedulers.
#include <QCoreApplication>
#include <QStringList>
#include <QTextCodec>

#include "app/app_settings.h"
#include "app/base_folder.h"
#include "app/failure_handler.h"
#include "app/program_settings.h"
#include "cli_common.h"

using namespace zelvo;
using namespace zelvo::cli;

// Starts the command-line program and hands each command to its function. The order matters: the
// base folder decides where the settings are read from, the program settings are loaded and
// checked next, then help and unknown commands are settled, and only after that is AppSettings
// loaded and the command run with the arguments after its name. What the command returns is the
// exit code. The help text is one literal kept by hand, so a change to a command's options or exit
// codes has to be made there too.
static void print_help() {
    out_line(QStringLiteral(
        "用法：zelvowiki_cli [--base 目录] 命令 [参数]\n"
        "\n"
        "命令：\n"
        "  login 用户名 [--remember]\n"
        "        登录 ZelvoWiki 账号。密码在终端上输入（不回显），否则从标准输入读取一行；\n"
        "        不接受命令行中的密码。--remember 保持登录状态（登录信息保存到 config.dat），\n"
        "        之后的 run 命令需要它。也可用机器人密码登录：用户名写成“账号@机器人名”。\n"
        "        账号开启了两步验证时，在密码之后再读取一行六位验证码（终端上会提示输入）；\n"
        "        验证码不正确时再读取一行。\n"
        "  projects\n"
        "        按显示顺序列出全部项目：项目编号、Wiki Key、项目名称、任务指令（以制表符分隔）。\n"
        "  import 文件|- [--yes]\n"
        "        从 JSON 文件（“-”表示标准输入）导入一个项目：按项目窗口“应用”时的规则检查、\n"
        "        整理并保存为新项目，输出新项目的编号。检查中的提问在指定 --yes "
        "时回答“是”，否则回答“否”。\n"
        "  export 项目编号|项目名称\n"
        "        以 JSON 输出保存的项目。\n"
        "  run 项目编号|项目名称 [--once create_template] [--yes] [--dry-run [--plan 文件]] "
        "[--resume]\n"
        "      [--results 文件.xlsx] [--retry-failed 结果文件.xlsx]\n"
        "        运行项目（先按“应用”的规则检查并保存）。日志带时间输出到标准输出，\n"
        "        终端上在标准错误显示进度条。--once create_template 运行“创建保存SMW属性模板”。\n"
        "        按一次 Ctrl+C 停止运行（等待已开始的任务完成），再按一次立即退出。\n"
        "        --dry-run 模拟运行：照常读取，不发送任何修改，计划的修改记入运行记录\n"
        "        （基础目录下 runs 文件夹）。--plan 文件 在模拟运行完成后把计划（即该运行记录）\n"
        "        另存到指定文件，供检查后用 apply 发送。\n"
        "        --results 运行结束后（模拟运行也一样）把每项修改的结果写入该 .xlsx 文件\n"
        "        （工作表“结果”与“运行”）；不指定时使用项目设置中的结果文件。\n"
        "        --retry-failed 读取一个运行结果文件，只重新发送其中“失败”或“冲突”的修改，\n"
        "        其余修改不发送（计为跳过）；结果文件须属于同一项目和同一维基。\n"
        "        --resume 继续该项目上次未完成的运行（被中止、失败或被强行结束的运行）：\n"
        "        上次已完成的修改不再发送，发出后没有收到回复的修改先在维基上核实；\n"
        "        没有未完成的运行时不运行，退出状态为 1。\n"
        "  apply 计划文件 [项目编号|项目名称] [--yes] [--dry-run] [--results 文件.xlsx]\n"
        "        发送计划文件（模拟运行的运行记录）中计划的修改，作为该项目的一次运行。\n"
        "        未指定项目时使用计划所属的项目；计划属于其他项目或维基时拒绝执行。\n"
        "        修改页面时以计划读取的版本为准：计划后页面已被他人修改的，报告冲突，不覆盖；\n"
        "        上传的文件在计划后有变化的不上传；计划行中带 \"skip\": true 的条目跳过。\n"
        "        --dry-run 只重新模拟，不发送。退出状态与 run 相同（冲突算作失败的条目）。\n"
        "  undo 运行编号 [--yes] [--dry-run] [--results 文件.xlsx]\n"
        "        按运行记录（基础目录下 runs/运行编号.jsonl）撤销该次运行的修改，从最后一项起：\n"
        "        编辑过的页面恢复到运行前的版本，新建的页面删除，删除的页面恢复，恢复的页面删除，\n"
        "        移动的页面移回，上传的文件回退到之前的版本（首次上传的文件删除）。\n"
        "        运行后已被他人修改的页面不撤销，并在日志中列出。\n"
        "        撤销本身也是该项目的一次运行，记入运行记录。\n"
        "        没有结束记录的运行（可能仍在运行或被中断）需加 --yes 才撤销。\n"
        "        --dry-run 模拟撤销：照常读取，不发送任何修改。\n"
        "        --results 撤销结束后把每项修改的结果写入该 .xlsx 文件（同 run）。\n"
        "  rules test 项目编号|项目名称 页面标题\n"
        "        读取一个页面，显示“批量替换”项目的规则会把它改成什么（改动的行），不发送。\n"
        "\n"
        "选项：\n"
        "  --base 目录   程序的基础目录（config.dat 与 zelvowiki.ini 所在处），\n"
        "                默认为程序所在目录，也可用环境变量 ZELVOWIKI_BASE 指定\n"
        "  --help        显示本帮助\n"
        "\n"
        "退出状态：0 成功（run、apply、undo：运行完成且没有失败的条目）；\n"
        "1 用法错误、失败、被拒绝或运行中止；2 运行完成但有条目失败（run、apply、undo）；\n"
        "3 登录状态已失效，需重新运行 login；130 第二次按 Ctrl+C 立即退出。"));
}

int main(int argc, char** argv) {
    // Installed first, so that it is already in place while Qt starts up and the settings are
    // loaded.
    install_failure_handler();
    QCoreApplication app(argc, argv);
#ifndef Q_OS_WIN
    // Terminals, pipes and scripts here speak UTF-8 even under the C locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
#endif
    const QStringList raw = QCoreApplication::arguments();
    const QString base = find_base_folder(raw, QCoreApplication::applicationFilePath());
    // The rest of main counts on the command being at index 1, after the program name:
    // `zelvowiki_cli --base D run 5` has to come out as program, run, 5. The base folder is
    // therefore looked up in the full list first.
    const QStringList args = strip_base_argument(raw);
    ProgramSettings::set_current(ProgramSettings::load(base));
    // Comes before the help check, so even --help ends with kExitUsage while the file has
    // problems. All of them are printed, so they can be mended in one go.
    if (!ProgramSettings::current().problems.isEmpty()) {
        // Going on with defaults could reach another farm or trust less than meant.
        for (const QString& p : ProgramSettings::current().problems)
            err_line(QStringLiteral("错误：") + p);
        err_line(QStringLiteral("请修改zelvowiki.ini后再运行。"));
        return kExitUsage;
    }
    // The size test must come first: at(1) on a shorter list is out of range.
    if (args.size() < 2 || args.at(1) == QLatin1String("--help") ||
        args.at(1) == QLatin1String("-h") || args.at(1) == QLatin1String("help")) {
        print_help();
        // Help that was asked for is a success; a bare call with no command prints the same text
        // but counts as wrong usage.
        return args.size() < 2 ? kExitUsage : 0;
    }
    const QString command = args.at(1);
    const QStringList rest = args.mid(2);
    // Help among a command's own arguments wins over the command: `run 5 --help` prints the text
    // and runs nothing.
    if (rest.contains(QLatin1String("--help")) || rest.contains(QLatin1String("-h"))) {
        print_help();
        return 0;
    }
    // These names must match the tests at the end of main: one added only to this list would fall
    // through to cmd_run.
    static const QStringList commands = {QStringLiteral("login"),  QStringLiteral("projects"),
                                         QStringLiteral("import"), QStringLiteral("export"),
                                         QStringLiteral("run"),    QStringLiteral("undo"),
                                         QStringLiteral("apply"),  QStringLiteral("rules")};
    // Rejected before AppSettings is loaded, so a mistyped command ends the same way whatever
    // state the stored file is in.
    if (!commands.contains(command)) {
        err_line(QStringLiteral("错误：未知命令：%1。使用 --help 查看用法。").arg(command));
        return kExitUsage;
    }
    AppSettings settings = AppSettings::load(base);
    settings.set_notice(out_line);
    // Checked once for all commands, login included, so none of them is handed settings reported
    // as damaged.
    if (settings.damaged()) {
        // Listing nothing would look like "no projects"; writing would lose them.
        err_line(
            QStringLiteral("错误：") + settings.damage_message() +
            QStringLiteral("命令行不会改写它。请修复该文件，或将它移走后重新登录、导入项目。"));
        return 1;
    }
    if (command == QLatin1String("login")) return cmd_login(settings, rest);
    if (command == QLatin1String("projects")) return cmd_projects(settings, rest);
    if (command == QLatin1String("import")) return cmd_import(settings, rest);
    if (command == QLatin1String("export")) return cmd_export(settings, rest);
    if (command == QLatin1String("undo")) return cmd_undo(settings, rest);
    if (command == QLatin1String("apply")) return cmd_apply(settings, rest);
    if (command == QLatin1String("rules")) return cmd_rules(settings, rest);
    // Only run is left here: the list above has let through no other name.
    return cmd_run(settings, rest);
}
