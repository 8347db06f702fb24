// zelvowiki_bot_gui: start-up of the program with windows.
#include <QApplication>
#include <QLabel>

#include "app/app_settings.h"
#include "app/base_folder.h"
#include "app/console_log.h"
#include "app/failure_handler.h"
#include "app/program_settings.h"

using namespace zelvo;

int main(int argc, char** argv) {
    install_failure_handler();
    QApplication app(argc, argv);
    const QString base = find_base_folder(QApplication::arguments(), QApplication::applicationFilePath());
    write_stdout_line(QStringLiteral("当前路径") + QApplication::applicationFilePath());
    ProgramSettings::set_current(ProgramSettings::load(base));
    AppSettings settings = AppSettings::load(base);
    QLabel label(QStringLiteral("ZelvoWiki 数据更新器"));
    label.setWindowTitle(QStringLiteral("ZelvoWiki 数据更新器"));
    label.show();
    return app.exec();
}
