// zelvowiki_cli: the tasks of the program without windows, for scripts and schedulers.
#include <QCoreApplication>
#include <QStringList>

#include "app/app_settings.h"
#include "app/base_folder.h"
#include "app/console_log.h"
#include "app/failure_handler.h"
#include "app/program_settings.h"

using namespace zelvo;

static void print_help() {
    write_stdout_line(QStringLiteral(
        "用法：zelvowiki_cli [--base 目录] 命令 [参数]\n"
        "\n"
        "  --base 目录   程序的基础目录（config.dat 与 zelvowiki.ini 所在处），\n"
        "                默认为程序所在目录，也可用环境变量 ZELVOWIKI_BASE 指定\n"
        "  --help        显示本帮助"));
}

int main(int argc, char** argv) {
    install_failure_handler();
    QCoreApplication app(argc, argv);
    const QStringList raw = QCoreApplication::arguments();
    const QString base = find_base_folder(raw, QCoreApplication::applicationFilePath());
    const QStringList args = strip_base_argument(raw);
    ProgramSettings::set_current(ProgramSettings::load(base));
    if (args.size() < 2 || args.at(1) == QLatin1String("--help") || args.at(1) == QLatin1String("-h")) {
        print_help();
        return args.size() < 2 ? 1 : 0;
    }
    write_stdout_line(QStringLiteral("未知命令：") + args.at(1) + QStringLiteral("。使用 --help 查看用法。"));
    return 1;
}
