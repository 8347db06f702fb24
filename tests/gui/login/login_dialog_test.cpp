// The login dialog against the local wiki farm: success with and without
// "保持登录状态", wrong passwords and empty fields, and (through a scripted
// server) a profile that cannot be read.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/program_settings.h"
#include "farm_env.h"
#include "login_dialog.h"
#include "message_box.h"
#include "scripted_server.h"
#include "two_step_prompt.h"

using namespace zelvo;
using zelvo::test::FarmEnv;
using zelvo::test::FarmRole;
using Json = nlohmann::ordered_json;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// Starts from load() and not from current(), so what an earlier test put in with set_current, such
// as an emptied CA bundle, is not the starting point here.
void use_farm(const FarmEnv& farm) {
    ProgramSettings s = ProgramSettings::load(QString());
    s.url_pattern = q(farm.url_pattern());
    s.ca_bundle = q(farm.ca_bundle());
    s.avatar_url = q(farm.avatar_url_pattern());
    ProgramSettings::set_current(s);
}
}  // namespace

// Expands to several statements and declares var in the caller's scope, so it belongs directly in
// a test body and not under an unbraced if. QSKIP returns from the function it stands in, which is
// why this is a macro and not a helper function.
#define FARM_OR_SKIP(var)                                                          \
    const FarmEnv& var = FarmEnv::instance();                                      \
    if (!var.ok()) QSKIP(("local wiki farm unavailable: " + var.error()).c_str()); \
    use_farm(var)

// Runs each test against a new dialog made by init. The tests type through fill, click through
// press_login, and read the outcome from result(), shown_ and the dialog's visibility on the very
// next line, so they depend on the whole attempt being over when the click returns. Message boxes
// are caught by a hook and collected in shown_, and the code prompt is answered by the hook that
// answer_codes installs, so nothing waits for a person.
class LoginDialogTest : public QObject {
    Q_OBJECT
    QList<MessageBox::Shown> shown_;
    // Rebuilt for each test function and data row, so a result or a typed field cannot carry over.
    std::unique_ptr<LoginDialog> dialog_;

    // The widgets are looked up by object name and used without a null check, so these names must
    // stay equal to those in the form.
    void fill(const QString& user, const QString& password, bool keep) {
        dialog_->findChild<QLineEdit*>(QStringLiteral("edit_username"))->setText(user);
        dialog_->findChild<QLineEdit*>(QStringLiteral("edit_password"))->setText(password);
        dialog_->findChild<QCheckBox*>(QStringLiteral("check_autologin"))->setChecked(keep);
    }
    // click() runs the connected slots before it returns, provided the button is enabled. Hooks,
    // server and settings must therefore be set up before this call.
    void press_login() { dialog_->findChild<QPushButton*>(QStringLiteral("btn_login"))->click(); }
    // Answers the code prompt with `codes` in turn (an empty one cancels),
    // recording the note each prompt showed.
    void answer_codes(const QStringList& codes) {
        // Both lists are shared pointers because the hook outlives this call: it keeps its own
        // references, while notes_ lets the test read what was recorded.
        auto notes = std::make_shared<QStringList>();
        auto left = std::make_shared<QStringList>(codes);
        TwoStepPrompt::set_hook([notes, left](TwoStepPrompt& prompt) {
            *notes << prompt.note();
            // The note is stored before this check, so a cancelled prompt still counts in notes_.
            // With the codes 111111 and 246810 the first prompt takes one, the second the other,
            // and a third would find the list empty and cancel.
            if (left->isEmpty() || left->first().isEmpty()) return false;
            // takeFirst also removes the code, so the next prompt gets the next one.
            QTest::keyClicks(prompt.code_field(), left->takeFirst());
            const QString shots = qEnvironmentVariable("ZELVO_SHOTS_DIR");
            // Pictures are saved just when the variable names a folder; an ordinary run writes
            // none.
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                // The note of this prompt is already in the list, so a size of 1 means the first
                // prompt. Later prompts share the second file name, and the last one stays.
                prompt.grab().save(QDir(shots).filePath(
                    notes->size() == 1 ? QStringLiteral("two_step_prompt.png")
                                       : QStringLiteral("two_step_prompt_again.png")));
            }
            return true;
        });
        notes_ = notes;
    }
    // Null until answer_codes has run, and replaced by a new list at each call. A test that reads
    // it must call answer_codes first, since init does not reset it.
    std::shared_ptr<QStringList> notes_;

private slots:
    // QtTest calls this before each test function and again before each data row.
    void init() {
        shown_.clear();
        // Returning a button here takes the place of showing the box, and the copy kept in shown_
        // is what the tests compare.
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s;
            return QMessageBox::Ok;
        });
        dialog_ = std::make_unique<LoginDialog>();
        dialog_->show();
    }
    // QtTest runs this after a failed or skipped test too, so the hooks do not leak into the next
    // one. The message hook captures this test object and is cleared while the object still lives.
    void cleanup() {
        dialog_.reset();
        MessageBox::clear_hook();
        TwoStepPrompt::clear_hook();
    }

    void form() {
        QCOMPARE(dialog_->windowTitle(), QString::fromUtf8("ZelvoWiki 登录"));
        QVERIFY(dialog_->width() >= 214 && dialog_->height() >= 139);
        // The window is 214 by 139 unless its contents need more. A size hint of 230 by 120, for
        // instance, would give 230 by 139, because expandedTo takes the larger value of each
        // dimension.
        QVERIFY(dialog_->size() == QSize(214, 139) ||
                dialog_->size() == dialog_->minimumSizeHint().expandedTo({214, 139}));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(dialog_->minimumSize(), dialog_->maximumSize());
        auto* password = dialog_->findChild<QLineEdit*>(QStringLiteral("edit_password"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The hint tells input methods not to store or suggest what is typed here.
        QVERIFY(password->inputMethodHints().testFlag(Qt::ImhSensitiveData));
        QCOMPARE(password->placeholderText(), QString::fromUtf8("请输入密码"));
        QVERIFY(!dialog_->findChild<QCheckBox*>(QStringLiteral("check_autologin"))->isChecked());
        // This is the result before an attempt, and refused() expects the same value after a
        // failed one. ordered_json compares objects in insertion order, so the order of the keys
        // matters as well.
        QCOMPARE(dialog_->result(), (Json{{"status", false}, {"code", ""}, {"msg", ""}}));
        // One short line says that a bot password may be used.
        auto* hint = dialog_->findChild<QLabel*>(QStringLiteral("lab_botpassword"));
        QVERIFY(hint);
        QVERIFY(hint->text().contains(QString::fromUtf8("机器人密码")));
        QVERIFY(hint->text().contains(QStringLiteral("@")));
        QVERIFY(hint->isVisible());
        // A label narrower than its size hint would cut the line off.
        QVERIFY(hint->width() >= hint->sizeHint().width());
        const QString shots = qEnvironmentVariable("ZELVO_SHOTS_DIR");
        if (!shots.isEmpty() && QDir().mkpath(shots))
            dialog_->grab().save(QDir(shots).filePath(QStringLiteral("login_dialog.png")));
    }

    // A two-step account: the prompt asks for the code, a wrong one asks
    // again with a note, the right one finishes the sign-in.
    void two_step_code_prompt() {
        test::ScriptedServer server;
        // The handler keeps no state and tells the steps apart by their parameters. The order of
        // the branches matters: a clientlogin without logincontinue starts the sign-in, one with
        // the right code passes, and what is left of clientlogin is a wrong code. Other actions
        // get the profile.
        server.on([](const test::RecordedRequest& req, httplib::Response& res) {
            const std::string action = req.param("action");
            const char* ui =
                R"({"clientlogin":{"status":"UI","requests":[{"id":"TOTPAuthenticationRequest","fields":{"OATHToken":{}}}],"messagecode":"%s"}})";
            // Replaces the two characters of %s with the message code, so the same UI answer
            // serves as the first request for a code and as the refusal of a wrong one.
            auto with_code = [ui](const char* code) {
                std::string s(ui);
                s.replace(s.find("%s"), 2, code);
                return s;
            };
            if (action == "query") {
                // In the raw string the two backslashes are one JSON escape, so the client reads
                // the token as abc+ followed by a single backslash, the ending MediaWiki gives its
                // tokens. It has to survive form encoding on the way back.
                test::reply_json(res, R"({"query":{"tokens":{"logintoken":"abc+\\"}}})");
            } else if (action == "clientlogin" && !req.has("logincontinue")) {
                res.set_header("Set-Cookie", "farm_session=s1; Path=/; HttpOnly");
                test::reply_json(res, with_code("oathauth-auth-ui"));
            } else if (action == "clientlogin" && req.param("OATHToken") == "246810") {
                test::reply_json(res, R"({"clientlogin":{"status":"PASS","username":"Someone"}})");
            } else if (action == "clientlogin") {
                test::reply_json(res, with_code("oathauth-login-failed"));
            } else {
                test::reply_json(res, R"({"profile":{"name":"Someone","id":7}})");
            }
        });
        // Must come before press_login, because the requests are sent during the click.
        server.use_for_facades();
        answer_codes({QStringLiteral("111111"), QStringLiteral("246810")});
        fill(QStringLiteral("Someone"), QStringLiteral("pw"), false);
        press_login();
        QCOMPARE(shown_.size(), 0);
        // 111111 is refused and 246810 passes, which makes two prompts: the first with no note,
        // the second with the reason for asking again. No message box appears for the wrong code.
        QCOMPARE(notes_->size(), 2);
        QVERIFY(notes_->at(0).isEmpty());
        QVERIFY2(notes_->at(1).contains(QString::fromUtf8("验证码不正确或已过期")),
                 qPrintable(notes_->at(1)));
        QCOMPARE(dialog_->result()["status"], Json(true));
        QVERIFY(!dialog_->isVisible());
    }

    // The empty code makes the hook return false. One message is expected, the dialog stays open
    // for another try, and the status stays false.
    void two_step_cancelled() {
        test::ScriptedServer server;
        // There is no PASS answer here: whatever is not a token query asks for a code, so the
        // sign-in can end just by being cancelled.
        server.on([](const test::RecordedRequest& req, httplib::Response& res) {
            if (req.param("action") == "query") {
                test::reply_json(res, R"({"query":{"tokens":{"logintoken":"abc+\\"}}})");
            } else {
                test::reply_json(
                    res,
                    R"({"clientlogin":{"status":"UI","requests":[{"id":"x","fields":{"OATHToken":{}}}],"messagecode":"oathauth-auth-ui"}})");
            }
        });
        server.use_for_facades();
        answer_codes({QString()});
        fill(QStringLiteral("Someone"), QStringLiteral("pw"), false);
        press_login();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].text, QString::fromUtf8("已取消两步验证，未登录。"));
        QVERIFY(dialog_->isVisible());
        QCOMPARE(dialog_->result()["status"], Json(false));
    }

    // The farm's own accounts: a bot password, and the two-step account
    // with a code made by oathtool.
    void farm_sign_ins_data() {
        // The role travels as an int, which QtTest can store without registering the enum as a
        // metatype.
        QTest::addColumn<int>("role");
        QTest::newRow("bot password") << static_cast<int>(FarmRole::BotPassword);
        QTest::newRow("two-step") << static_cast<int>(FarmRole::TwoStep);
    }
    void farm_sign_ins() {
        QFETCH(int, role);
        FARM_OR_SKIP(farm);
        const auto account = farm.account(static_cast<FarmRole>(role));
        // A farm can be running and still lack this account; the row is then skipped and not
        // failed.
        if (account.user.empty()) QSKIP("farm without this account");
        const bool two_step = static_cast<FarmRole>(role) == FarmRole::TwoStep;
        // The bot password row gets an empty list, so an unexpected prompt would be cancelled and
        // would also show up in the count of notes below.
        answer_codes(two_step ? QStringList{q(farm.two_step_code())} : QStringList());
        fill(q(account.user), q(account.password), false);
        press_login();
        // QVERIFY2 may evaluate its message even when the check holds, so the conditional keeps
        // shown_[0] from being read on an empty list.
        QVERIFY2(shown_.isEmpty(), shown_.isEmpty() ? "" : qPrintable(shown_[0].text));
        QCOMPARE(notes_->size(), two_step ? 1 : 0);
        const Json& r = dialog_->result();
        QCOMPARE(r["status"], Json(true));
        // The account's own name, without the bot's.
        const std::string owner = account.user.substr(0, account.user.find('@'));
        // owner is the part before the @, so Name@tool gives Name. Without an @, find returns npos
        // and substr keeps the whole name, which covers the two-step account.
        QCOMPARE(q(r["userinfo"]["name"].get<std::string>()), q(owner));
        // Searching the dumped text covers every key of the result, nested ones included.
        QVERIFY(!QString::fromStdString(r.dump()).contains(q(account.password)));
    }

    void success_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("保持登录状态") << true;
        QTest::newRow("not kept") << false;
    }
    void success() {
        QFETCH(bool, keep);
        FARM_OR_SKIP(farm);
        const auto account = farm.account(FarmRole::Bot);
        // A failed attempt first: it must not leave anything behind.
        fill(q(account.user), QStringLiteral("wrong-password"), !keep);
        // The failed attempt ran with the opposite checkbox state, so autologin in the final
        // result can match keep just when it was taken from the second attempt.
        press_login();
        QCOMPARE(shown_.size(), 1);
        QVERIFY(dialog_->isVisible());
        fill(q(account.user), q(account.password), keep);
        press_login();
        // Still one message, the one from the failed attempt: success shows none.
        QCOMPARE(shown_.size(), 1);
        QVERIFY(!dialog_->isVisible());
        const Json& r = dialog_->result();
        QCOMPARE(r["status"], Json(true));
        QCOMPARE(r["autologin"], Json(keep));
        QCOMPARE(r["msg"], Json(""));
        const Json& user = r["userinfo"];
        QCOMPARE(q(user["name"].get<std::string>()), q(account.user));
        QVERIFY(user["id"].is_number_integer());
        const long long id = user["id"].get<long long>();
        QVERIFY(id > 0);
        QCOMPARE(q(user["userimg"].get<std::string>()), q(farm.avatar_url(id)));
        // The id goes into the file name, so id 7 must end in /my_wiki_7_m.png.
        QVERIFY(q(user["userimg"].get<std::string>())
                    .endsWith(QStringLiteral("/my_wiki_%1_m.png").arg(id)));
        // QVERIFY returns from the test on failure, so the pointer is not dereferenced on the next
        // line when there are no cookies.
        QVERIFY(dialog_->result_cookies());
        QVERIFY(!dialog_->result_cookies()->empty());
        // The password is kept nowhere.
        QVERIFY(!QString::fromStdString(r.dump()).contains(q(account.password)));
    }

    void refused_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // A null QString stands for the farm's bot account, which is looked up in the test body
        // once the farm is known to run. The empty-fields row uses an empty string that is not
        // null, so it stays empty.
        QTest::newRow("wrong password") << QString() << QStringLiteral("definitely-wrong");
        QTest::newRow("unknown account") << QStringLiteral("没有这个用户") << QStringLiteral("x");
        QTest::newRow("empty fields") << QStringLiteral("") << QStringLiteral("");
    }
    void refused() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        FARM_OR_SKIP(farm);
        // isNull and not isEmpty: the latter would fill in the bot's name for the empty-fields row
        // too.
        if (user.isNull()) user = q(farm.account(FarmRole::Bot).user);
        fill(user, password, true);
        press_login();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].kind, MessageBox::Kind::Critical);
        // The title ends in a space, and the comparison includes it.
        QCOMPARE(shown_[0].title, QStringLiteral("错误 "));
        QCOMPARE(shown_[0].text, QString::fromUtf8("登录失败，请检查用户名和密码！"));
        QVERIFY(dialog_->isVisible());
        // Fields stay as typed; the result is unchanged.
        QCOMPARE(dialog_->findChild<QLineEdit*>(QStringLiteral("edit_password"))->text(), password);
        QCOMPARE(dialog_->result(), (Json{{"status", false}, {"code", ""}, {"msg", ""}}));
        // A refused sign-in must leave no cookie jar for the caller to pick up.
        QVERIFY(!dialog_->result_cookies());
    }

    // The sign-in itself passes and sets a session cookie, but the profile request is answered
    // with an error. The dialog must treat that as no sign-in: the status stays false and the
    // window stays open.
    void unreadable_profile() {
        test::ScriptedServer server;
        server.on([](const test::RecordedRequest& req, httplib::Response& res) {
            const std::string action = req.param("action");
            if (action == "query") {
                test::reply_json(res, R"({"query":{"tokens":{"logintoken":"abc+\\"}}})");
            } else if (action == "clientlogin") {
                res.set_header("Set-Cookie", "farm_session=s1; Path=/; HttpOnly");
                test::reply_json(res, R"({"clientlogin":{"status":"PASS","username":"Someone"}})");
            } else {
                test::reply_json(res, R"({"error":{"code":"notloggedin","info":"请先登录。"}})");
            }
        });
        server.use_for_facades();
        fill(QStringLiteral("Someone"), QStringLiteral("pw"), true);
        press_login();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].title, QStringLiteral("错误 "));
        QVERIFY2(shown_[0].text.startsWith(QString::fromUtf8("获取用户信息失败，错误信息：")),
                 qPrintable(shown_[0].text));
        QVERIFY(shown_[0].text.contains(QStringLiteral("notloggedin")));
        QVERIFY(dialog_->isVisible());
        QCOMPARE(dialog_->result()["status"], Json(false));
        // Pressing again tries again.
        press_login();
        // A second message shows that the button still works after the failure and that a new
        // attempt ran to the same end.
        QCOMPARE(shown_.size(), 2);
    }

    // No answer says nothing about the password: the message names the cause.
    void refused_connection_is_named() {
        ProgramSettings s = ProgramSettings::load(QString());
        // Nothing normally listens on port 1 of the loopback address, so the connection is refused
        // at once, with no timeout to wait for.
        s.url_pattern = QStringLiteral("http://127.0.0.1:1/{key}/");
        s.allow_insecure_http = true;
        ProgramSettings::set_current(s);
        fill(QStringLiteral("Someone"), QStringLiteral("pw"), false);
        press_login();
        QCOMPARE(shown_.size(), 1);
        // Just the start is compared, because the detail after the colon is free to vary.
        QVERIFY2(shown_[0].text.startsWith(QString::fromUtf8("登录失败：连接被拒绝：")),
                 qPrintable(shown_[0].text));
    }

    void untrusted_certificate_is_named() {
        FARM_OR_SKIP(farm);
        // Taken from current(), after FARM_OR_SKIP has filled in the farm's addresses, so that the
        // CA bundle is the one thing that differs from a working setup.
        ProgramSettings s = ProgramSettings::current();
        s.ca_bundle.clear();  // the farm's https without its CA
        ProgramSettings::set_current(s);
        fill(q(farm.account(FarmRole::Bot).user), q(farm.account(FarmRole::Bot).password), false);
        press_login();
        QCOMPARE(shown_.size(), 1);
        QVERIFY2(shown_[0].text.startsWith(QString::fromUtf8("登录失败：证书验证失败：")),
                 qPrintable(shown_[0].text));
    }

    // A renewal takes only a sign-in of the same account, whether with its
    // password or with one of its bot passwords.
    void renewal_takes_only_the_same_account_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("taken");
        QTest::newRow("same account")
            << QStringLiteral("Someone") << QStringLiteral("Someone") << true;
        QTest::newRow("its bot password")
            << QStringLiteral("Someone@工具") << QStringLiteral("Someone") << true;
        QTest::newRow("another account")
            << QStringLiteral("Other") << QStringLiteral("Other") << false;
        QTest::newRow("another's bot password")
            << QStringLiteral("Other@工具") << QStringLiteral("Other") << false;
    }
    // The server accepts any password, so a refusal can come just from the dialog's own comparison
    // of accounts. Both sign-in answers name the user x, yet two rows are taken, so that name
    // cannot be what decides.
    void renewal_takes_only_the_same_account() {
        QFETCH(QString, typed);
        QFETCH(QString, profile);
        QFETCH(bool, taken);
        test::ScriptedServer server;
        // The JSON is put together as text, so the profile names in the rows must need no
        // escaping.
        const std::string profile_answer =
            "{\"profile\":{\"name\":\"" + profile.toStdString() + "\",\"id\":7}}";
        server.on([profile_answer](const test::RecordedRequest& req, httplib::Response& res) {
            const std::string action = req.param("action");
            // Both sign-in actions are answered, clientlogin and the older login that takes bot
            // passwords, so a row passes the server whichever one the dialog picks.
            if (action == "query") {
                test::reply_json(res, R"({"query":{"tokens":{"logintoken":"abc+\\"}}})");
            } else if (action == "clientlogin") {
                res.set_header("Set-Cookie", "farm_session=s1; Path=/; HttpOnly");
                test::reply_json(res, R"({"clientlogin":{"status":"PASS","username":"x"}})");
            } else if (action == "login") {
                res.set_header("Set-Cookie", "farm_session=s2; Path=/; HttpOnly");
                test::reply_json(res, R"({"login":{"result":"Success","lgusername":"x"}})");
            } else {
                test::reply_json(res, profile_answer);
            }
        });
        server.use_for_facades();
        // Puts the account's name into the field, which the test then overwrites with the name
        // typed in this row.
        dialog_->set_renewal(QStringLiteral("Someone"));
        auto* name = dialog_->findChild<QLineEdit*>(QStringLiteral("edit_username"));
        QCOMPARE(name->text(), QStringLiteral("Someone"));
        name->setText(typed);
        dialog_->findChild<QLineEdit*>(QStringLiteral("edit_password"))
            ->setText(QStringLiteral("pw"));
        press_login();
        QCOMPARE(dialog_->result()["status"], Json(taken));
        QCOMPARE(shown_.size(), taken ? 0 : 1);
        // The message spells out the bot password form for the account being renewed, not for the
        // one that was typed.
        if (!taken) QVERIFY(shown_[0].text.contains(QStringLiteral("Someone@机器人名")));
    }

    // Quitting without an attempt hides the window and leaves the status false.
    void quit_keeps_the_result() {
        dialog_->findChild<QPushButton*>(QStringLiteral("btn_quit"))->click();
        QVERIFY(!dialog_->isVisible());
        QCOMPARE(dialog_->result()["status"], Json(false));
    }
};

// The offscreen platform and the farm of this build, also when the test is
// started by hand or its runner passed on only part of the environment.
static void default_test_environment() {
    // Must run before QApplication is constructed, since that is when the platform plugin is
    // chosen. A value already set by the runner is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("ZELVO_FARM_DIR"))
        qputenv("ZELVO_FARM_DIR", ZELVO_BINARY_DIR "/wikifarm-ctest");
}

int main(int argc, char** argv) {
    default_test_environment();
    QApplication app(argc, argv);
    // Registers the compiled-in resources by hand, which is needed when they are linked from a
    // static library.
    Q_INIT_RESOURCE(res);
    LoginDialogTest test;
    // qExec returns nonzero when tests fail, and that becomes the exit code the runner sees.
    return QTest::qExec(&test, argc, argv);
}

#include "login_dialog_test.moc"
