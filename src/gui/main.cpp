// zelvowiki_bot_gui: start-up of the program with windows.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <exception>
#include <memory>

#include "app/app_settings.h"
#include "app/base_folder.h"
#include "app/console_log.h"
#include "app/failure_handler.h"
#include "app/program_settings.h"
#include "main_dialog.h"
#include "qt_translation.h"
#include "settings_report.h"
#include "sign_in_loop.h"

using namespace zelvo;

namespace {
// Qt cannot carry an exception through its event loop; one that escapes a
// handler ends here, inside the catch, so that the failure handler still sees
// its kind and message.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            std::terminate();
        }
    }
};
// "--screenshot FILE": once the first window has settled, its picture goes
// to FILE and the program ends without touching anything else. The
// screenshots of the README are made this way. With "--screenshot-project
// NAME" the main window first opens the dialog of the project whose name
// begins with NAME, and the picture is of that dialog.
void arm_screenshot(const QString& path, const QString& project) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(100);
    auto seen = std::make_shared<int>(0);
    auto opened = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, opened, path, project] {
        QWidget* window = nullptr;
        MainDialog* main = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || !w->isWindow() || w->windowTitle().isEmpty()) continue;
            if (auto* m = qobject_cast<MainDialog*>(w)) main = m;
            if (project.isEmpty() || !qobject_cast<MainDialog*>(w)) window = w;
        }
        if (!project.isEmpty() && !*opened && main) {
            *opened = true;
            auto* tree = main->findChild<QTreeWidget*>(QStringLiteral("tree_task"));
            for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = tree->topLevelItem(i);
                for (int c = 0; c < item->columnCount(); ++c) {
                    if (!item->text(c).startsWith(project)) continue;
                    tree->setCurrentItem(item);
                    main->button_edit_item(tree->model()->index(i, 0));
                    return;
                }
            }
            write_stdout_line(QStringLiteral("找不到项目：") + project);
            QCoreApplication::exit(1);
            return;
        }
        if (!window || ++*seen < 8) return;
        timer->stop();
        QDir().mkpath(QFileInfo(path).absolutePath());
        const bool saved = window->grab().save(path);
        write_stdout_line(
            (saved ? QStringLiteral("截图已保存：") : QStringLiteral("截图保存失败：")) + path);
        QCoreApplication::exit(saved ? 0 : 1);
    });
    timer->start();
}

QString argument_value(const QStringList& arguments, const QString& name) {
    const int i = arguments.indexOf(name);
    return i > 0 && i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
}
}  // namespace
int main(int argc, char** argv) {
    install_failure_handler();
    Application app(argc, argv);
    Q_INIT_RESOURCE(res);
    // The loop decides when the program ends, not the last window closing
    // (between the main window and the next login dialog there is none).
    app.setQuitOnLastWindowClosed(false);

    const QString exe = QApplication::applicationFilePath();
    write_stdout_line(QStringLiteral("当前路径") + exe);
    const QString base = find_base_folder(QApplication::arguments(), exe);
    ProgramSettings::set_current(ProgramSettings::load(base));
    // Going on with defaults could reach another farm or trust less than meant.
    if (report_settings_problems(ProgramSettings::current().problems)) return 2;
    AppSettings settings = AppSettings::load(base);
    settings.set_notice(write_stdout_line);

    install_qt_translation(app, QLocale::system());

    const QString screenshot =
        argument_value(QApplication::arguments(), QStringLiteral("--screenshot"));
    if (!screenshot.isEmpty())
        arm_screenshot(screenshot, argument_value(QApplication::arguments(),
                                                  QStringLiteral("--screenshot-project")));

    return run_sign_in_loop(settings);
}
