// A damaged config.dat under the windows: the start-up asks before anything
// may replace it, No leaves it untouched, and damage that appears while the
// main window is open is asked about at the next save.
#include <QApplication>
#include <QComboBox>
#include <QDir>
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
// Runs the start-up and the main window over a config.dat that does not parse, and compares raw
// bytes to show what was replaced and what was not. Each test writes the file into its own
// temporary directory, loads AppSettings from there and hooks MessageBox, so that questions are
// recorded or answered without a user. Two tests go through run_sign_in_loop with a polling timer
// that closes the login dialog. The third keeps a MainDialog open and changes the file beneath it
// between saves.
QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}
// Finds the kept copies by their name prefix, so the size of the list is the number of damaged
// contents set aside in that directory.
QStringList copies(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList({QStringLiteral("config.dat.bad-*")}, QDir::Files);
}
LoginDialog* shown_login() {
    // Visibility counts as well as type, since a dialog can still exist as a top-level widget
    // while it is hidden.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<LoginDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}
void combo_filter(MainDialog& window, const QString& text) {
    auto* combo = window.findChild<QComboBox*>(QStringLiteral("combo_wiki_filter"));
    // The text has to be an entry of the combo already: findText gives -1 for an unknown one, and
    // index -1 clears the selection. Choosing the entry that is already current would emit no
    // change signal.
    combo->setCurrentIndex(combo->findText(text));
}
// Well-formed except for the comma before the last brace, which is enough to make the parser
// reject the whole document.
const QByteArray kDamaged =
    R"({"autologin": false, "alldata": {"0.5": {"id": 0.5, "name": "甲"}},})";
}  // namespace

class SettingsDamageTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after a failed test too, where a QCOMPARE has returned early. The hooks capture locals
    // of the test by reference, so none may outlive it.
    void cleanup() { MessageBox::clear_hook(); }

    void start_up_no_ends_and_touches_nothing() {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.dat"));
        write_bytes(config, kDamaged);
        AppSettings settings = AppSettings::load(dir.path());
        QList<MessageBox::Shown> shown;
        MessageBox::set_hook([&](const MessageBox::Shown& s) {
            shown << s;
            return QMessageBox::No;
        });
        bool login_seen = false;
        QTimer probe;
        // run_sign_in_loop does not return while a dialog is open, so only a timer can act on one.
        // Here no login is expected; if one did appear, closing it lets the test fail on
        // login_seen instead of hanging.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (LoginDialog* d = shown_login()) {
                login_seen = true;
                d->close();
            }
        });
        probe.start(10);
        // Refusing at the question ends with 1, while an ordinary end, as in the next test, gives
        // 0.
        QCOMPARE(run_sign_in_loop(settings), 1);
        QVERIFY(!login_seen);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Question);
        QCOMPARE(shown[0].title, QStringLiteral("确认"));
        QVERIFY2(shown[0].text.contains(QStringLiteral("已损坏")), qPrintable(shown[0].text));
        QVERIFY(shown[0].text.contains(QDir::toNativeSeparators(settings.damaged_copy())));
        QCOMPARE(read_bytes(config), kDamaged);
        QCOMPARE(copies(dir).size(), 1);
        // The copy is made although the answer was No, and it holds the same bytes as the
        // original.
        QCOMPARE(read_bytes(settings.damaged_copy()), kDamaged);
    }

    void start_up_yes_goes_on_and_writes_only_after_the_choice() {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.dat"));
        write_bytes(config, kDamaged);
        AppSettings settings = AppSettings::load(dir.path());
        bool untouched_when_asked = false;
        MessageBox::set_hook([&](const MessageBox::Shown&) {
            // The hook runs at the moment of the question, so this reads the file before the
            // answer can have had any effect.
            untouched_when_asked = read_bytes(config) == kDamaged;
            return QMessageBox::Yes;
        });
        bool login_seen = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (LoginDialog* d = shown_login()) {
                login_seen = true;
                d->close();
            }
        });
        probe.start(10);
        QCOMPARE(run_sign_in_loop(settings), 0);
        QVERIFY(untouched_when_asked);
        QVERIFY(login_seen);
        // The Yes lifts the damaged state, but damaged_copy() still names the copy afterwards.
        QVERIFY(!settings.damaged());
        const QString copy = settings.damaged_copy();
        // The choice allows the next save to replace the file; the copy stays.
        settings.params()["wiki_filter"] = "abc";
        QVERIFY(settings.write());
        QCOMPARE(Json::parse(read_bytes(config).toStdString())["wiki_filter"], Json("abc"));
        QCOMPARE(read_bytes(copy), kDamaged);
    }

    void damage_while_the_main_window_is_open_is_asked_about() {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.dat"));
        const Json doc = {
            {"autologin", true},
            {"userinfo", {{"name", "用户"}, {"id", 3}, {"userimg", ""}}},
            {"alldata",
             {{"0.5", {{"id", 0.5}, {"wikikey", "www"}, {"name", "甲"}, {"order", "上传图片"}}}}},
            {"alldata_order", {0.5}}};
        write_bytes(config, QByteArray::fromStdString(doc.dump()));
        AppSettings settings = AppSettings::load(dir.path());
        QList<MessageBox::Shown> shown;
        // The hook captures this by reference, so assigning to it later changes the reply without
        // setting a new hook.
        QMessageBox::StandardButton answer = QMessageBox::No;
        MessageBox::set_hook([&](const MessageBox::Shown& s) {
            shown << s;
            return answer;
        });
        MainDialog window(settings);
        window.show();
        // Doubles one comma: "name":"甲","order" becomes "name":"甲",,"order", which no longer
        // parses. The window has already loaded the good version.
        const QByteArray hand_edit =
            QByteArray::fromStdString(doc.dump()).replace("\"甲\"", "\"甲\",");
        write_bytes(config, hand_edit);

        Json added = {{"wikikey", "abc"}, {"name", "乙"}, {"order", "上传图片"}};
        window.update_data(added);
        QCOMPARE(shown.size(), 1);  // asked once, not again for the list refresh
        QCOMPARE(shown[0].title, QStringLiteral("确认"));
        QCOMPARE(read_bytes(config), hand_edit);  // No: untouched
        QCOMPARE(copies(dir).size(), 1);
        QVERIFY(!window.save());
        QCOMPARE(shown.size(), 1);  // not asked again about the same content

        // The user mends the file (and another program added a project): the
        // next save takes both in.
        Json mended = doc;
        mended["alldata"]["0.25"] = {
            {"id", 0.25}, {"wikikey", "www"}, {"name", "丙"}, {"order", "上传图片"}};
        // The mended file lists 0.5 and 0.25 but not the project added in the window, whose save
        // was refused. The next save has to bring the two sides together.
        mended["alldata_order"].push_back(0.25);
        write_bytes(config, QByteArray::fromStdString(mended.dump()));
        QVERIFY(window.save());
        Json back = Json::parse(read_bytes(config).toStdString());
        // Three entries: 0.5 from the start, 0.25 from the file, and the project 乙 that the window
        // still held in memory.
        QCOMPARE(back["alldata_order"].size(), size_t(3));
        QCOMPARE(shown.size(), 1);

        // Damaged again, differently: asked again; Yes replaces it, copy kept.
        const QByteArray second = read_bytes(config).append("\n,");
        write_bytes(config, second);
        answer = QMessageBox::Yes;
        // "abc" is the wikikey of the project added above, so the filter has it to choose.
        // Changing the filter is itself what leads to the save and the second question.
        combo_filter(window, QStringLiteral("abc"));
        QCOMPARE(shown.size(), 2);
        back = Json::parse(read_bytes(config).toStdString());
        QCOMPARE(back["alldata_order"].size(), size_t(3));
        QCOMPARE(back["alldata"]["0.5"]["name"], Json("甲"));
        QCOMPARE(back["wiki_filter"], Json("abc"));
        // One copy for each of the two different damaged contents; the refused save in between
        // added none.
        QCOMPARE(copies(dir).size(), 2);
        window.close();
    }
};

static void default_test_environment() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

int main(int argc, char** argv) {
    // Has to come before QApplication, whose constructor reads the platform name.
    default_test_environment();
    QApplication app(argc, argv);
    // The tests close windows while more work follows, so closing the last one must not make the
    // application quit.
    app.setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(res);
    SettingsDamageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_damage_test.moc"
