// The whole sign-in loop against the local wiki farm: a login with and
// without "保持登录状态", what config.dat holds right after it and after the
// main window closes, and whether the next start asks for a login again.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "app/app_settings.h"
#include "app/program_settings.h"
#include "farm_env.h"
#include "login_dialog.h"
#include "main_dialog.h"
#include "message_box.h"
#include "sign_in_loop.h"

using namespace zelvo;
using zelvo::test::FarmEnv;
using zelvo::test::FarmRole;
using Json = nlohmann::ordered_json;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

template <typename W>
void when_shown(std::function<void(W*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) {
                timer->stop();
                timer->deleteLater();
                step(found);
                return;
            }
        }
    });
    timer->start();
}

Json read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}
}  // namespace

class SignInLoopTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        MessageBox::set_hook([](const MessageBox::Shown&) { return QMessageBox::Yes; });
    }
    void cleanup() { MessageBox::clear_hook(); }

    void login_then_close_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("保持登录状态") << true;
        QTest::newRow("not kept") << false;
    }
    void login_then_close() {
        QFETCH(bool, keep);
        const FarmEnv& farm = FarmEnv::instance();
        if (!farm.ok()) QSKIP(("local wiki farm unavailable: " + farm.error()).c_str());
        ProgramSettings s = ProgramSettings::load(QString());
        s.url_pattern = q(farm.url_pattern());
        s.ca_bundle = q(farm.ca_bundle());
        s.avatar_url = q(farm.avatar_url_pattern());
        ProgramSettings::set_current(s);
        const auto account = farm.account(FarmRole::Bot);

        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.dat"));
        AppSettings settings = AppSettings::load(dir.path());
        Json after_login;
        bool avatar_shown = false;
        when_shown<LoginDialog>([&](LoginDialog* d) {
            d->findChild<QLineEdit*>(QStringLiteral("edit_username"))->setText(q(account.user));
            d->findChild<QLineEdit*>(QStringLiteral("edit_password"))->setText(q(account.password));
            d->findChild<QCheckBox*>(QStringLiteral("check_autologin"))->setChecked(keep);
            when_shown<MainDialog>([&](MainDialog* w) {
                after_login = read(config);
                // The farm serves an avatar for every id: it reaches the view.
                auto* view = w->findChild<QGraphicsView*>(QStringLiteral("graphicsView_usericon"));
                avatar_shown =
                    QTest::qWaitFor([&] { return !view->scene()->items().isEmpty(); }, 10000);
                w->close();
            });
            d->findChild<QPushButton*>(QStringLiteral("btn_login"))->click();
        });
        QCOMPARE(run_sign_in_loop(settings), 0);
        QVERIFY(avatar_shown);

        // With the box ticked the loop wrote at once, cookies included; the
        // main window's own writes have happened by then in either case.
        QCOMPARE(after_login["autologin"], Json(keep));
        QCOMPARE(after_login["userinfo"].contains("cookie"), keep);
        const Json saved = read(config);
        QCOMPARE(saved["autologin"], Json(keep));
        QCOMPARE(q(saved["userinfo"]["name"].get<std::string>()), q(account.user));
        QCOMPARE(saved["userinfo"].contains("cookie"), keep);
        if (keep) QVERIFY(!saved["userinfo"]["cookie"].empty());
        QVERIFY(!QString::fromStdString(saved.dump()).contains(q(account.password)));

        // The next start.
        AppSettings next = AppSettings::load(dir.path());
        QCOMPARE(next.params()["need_login"], Json(!keep));
        QCOMPARE(next.cookie_jar()->empty(), !keep);
    }
};

// The offscreen platform and the farm of this build, also when the test is
// started by hand or its runner passed on only part of the environment.
static void default_test_environment() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("ZELVO_FARM_DIR"))
        qputenv("ZELVO_FARM_DIR", ZELVO_BINARY_DIR "/wikifarm-ctest");
}

int main(int argc, char** argv) {
    default_test_environment();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(res);
    SignInLoopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "sign_in_loop_test.moc"
