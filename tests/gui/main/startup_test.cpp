// The sign-in loop: auto-login straight to the main window, logout back to
// the login dialog in the same process, quitting there, and the file after.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "app/app_settings.h"
#include "login_dialog.h"
#include "main_dialog.h"
#include "message_box.h"
#include "sign_in_loop.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {
// Takes the sign-in loop through whole sessions, from a prepared config.dat to the exit code and
// the file left behind. run_sign_in_loop blocks until the session ends, so each test first arms
// when_shown with the steps a user would take, then starts the loop. The steps run from timers
// inside it, set flags in the test's locals and close the window that is open. What was saved is
// then read back from disk.
template <typename W>
W* top_level() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) return found;
    return nullptr;
}

// Runs `step` once a visible window of kind W shows up.
template <typename W>
void when_shown(std::function<void(W*)> step) {
    // On the heap because it must outlive this call, which returns before the window exists. If no
    // such window appears, the timer keeps polling and is not freed here.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (W* w = top_level<W>()) {
            // Stopped before the step runs: a step that spins an event loop would otherwise let
            // the next tick start it a second time.
            timer->stop();
            // Deleted later, not at once, because the timer is still emitting the signal that runs
            // this lambda.
            timer->deleteLater();
            step(w);
        }
    });
    timer->start();
}

Json read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    // With exceptions turned off, malformed text gives a discarded value instead of a throw. A
    // file that cannot be opened gives null.
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}
}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // Answers Yes to every question so that no box waits for a user. The second test relies on
        // it: its file does not parse, and a No would end the loop before the login dialog.
        MessageBox::set_hook([](const MessageBox::Shown&) { return QMessageBox::Yes; });
    }
    void cleanup() { MessageBox::clear_hook(); }

    void autologin_opens_main_window_then_logout_then_quit() {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.dat"));
        {
            // The inner block closes the file, and so flushes it, before AppSettings::load reads
            // it.
            QFile f(config);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const Json doc = {
                {"autologin", true},
                {"userinfo",
                 {{"name", "老用户"},
                  {"id", 3},
                  {"userimg", ""},
                  {"cookie", Json::array({{{"name", "s"}, {"value", "v"}, {"domain", ".x"}}})}}}};
            f.write(QByteArray::fromStdString(doc.dump()));
        }
        AppSettings settings = AppSettings::load(dir.path());
        // With autologin true and a stored user, loading decides that no login is needed, so the
        // loop opens the main window first.
        QCOMPARE(settings.params()["need_login"], Json(false));

        bool main_seen = false, login_seen = false;
        when_shown<MainDialog>([&](MainDialog* w) {
            main_seen = true;
            QCOMPARE(w->windowTitle(),
                     QString::fromUtf8("ZelvoWiki 数据更新器 [当前用户: 老用户]"));
            // Armed before the logout, so the probe is already waiting when the loop comes back to
            // the login dialog.
            when_shown<LoginDialog>([&](LoginDialog* d) {
                login_seen = true;
                d->findChild<QPushButton*>(QStringLiteral("btn_quit"))->click();
            });
            w->button_logout();
        });
        QCOMPARE(run_sign_in_loop(settings), 0);
        QVERIFY(main_seen);
        QVERIFY(login_seen);
        const Json saved = read(config);
        QCOMPARE(saved["autologin"], Json(false));
        QCOMPARE(saved["userinfo"], Json::object());
        // A fresh load from disk shows that the logout was saved: the next start asks for a login
        // again.
        QCOMPARE(AppSettings::load(dir.path()).params()["need_login"], Json(true));
    }

    void first_start_shows_login_and_closing_it_ends() {
        QTemporaryDir dir;
        {
            QFile f(dir.filePath(QStringLiteral("config.dat")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ this is not a settings file");
        }
        AppSettings settings = AppSettings::load(dir.path());
        bool login_seen = false;
        when_shown<LoginDialog>([&](LoginDialog* d) {
            login_seen = true;
            QCOMPARE(d->windowTitle(), QString::fromUtf8("ZelvoWiki 登录"));
            d->close();  // the window's own close button
        });
        // Closing the login window ends the loop with 0, the same result as the quit button in the
        // test above.
        QCOMPARE(run_sign_in_loop(settings), 0);
        QVERIFY(login_seen);
        QVERIFY(top_level<MainDialog>() == nullptr);
    }
};

// The offscreen platform also when the test is started by hand or its runner
// passed on only part of the environment.
static void default_test_environment() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

int main(int argc, char** argv) {
    default_test_environment();
    QApplication app(argc, argv);
    // Between logout and the login dialog there may be no window open, and the loop has to carry
    // on through that gap.
    app.setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(res);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
