// zelvowiki_bot_gui: start-up of the program with windows.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <exception>
#include <memory>

#include "app/app_settings.h"
#include "app/base_folder.h"
#include "app/console_log.h"
#include "app/failure_handler.h"
#include "app/program_settings.h"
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
// screenshots of the README are made this way.
void arm_screenshot(const QString& path) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(100);
    auto seen = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, path] {
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isWindow() && !w->windowTitle().isEmpty()) window = w;
        if (!window || ++*seen < 8) return;
        timer->stop();
        QDir().mkpath(QFileInfo(path).absolutePath());
        const bool saved = window->grab().save(path);
        write_stdout_line((saved ? QStringLiteral("截图已保存：") : QStringLiteral("截图保存失败：")) + path);
        QCoreApplication::exit(saved ? 0 : 1);
    });
    timer->start();
}

QString screenshot_argument(const QStringList& arguments) {
    const int i = arguments.indexOf(QStringLiteral("--screenshot"));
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

    QTranslator qt_texts;
    if (qt_texts.load(QStringLiteral("qtbase_") + QLocale::system().name(),
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qt_texts);

    const QString screenshot = screenshot_argument(QApplication::arguments());
    if (!screenshot.isEmpty()) arm_screenshot(screenshot);

    return run_sign_in_loop(settings);
}
