// A sign-in that the farm drops while the project dialog runs: the dialog
// offers the sign-in again for the same account, and after it the run goes
// on where it stopped: every page ends right, none gets two revisions.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

#include "app/app_settings.h"
#include "app/program_settings.h"
#include "cli_harness.h"
#include "farm_env.h"
#include "login_dialog.h"
#include "message_box.h"
#include "net/http_transport.h"
#include "orders/order_registry.h"
#include "project/project_list.h"
#include "project_dialog.h"
#include "project_file_dialogs.h"
#include "wiki/wiki_client.h"

using namespace zelvo;
using test::FarmEnv;
using test::FarmRole;
using Json = nlohmann::ordered_json;

namespace {
// Labels, combo entries and log lines are Chinese, so every literal compared with them is decoded
// as UTF-8 here.
QString q(const char* s) { return QString::fromUtf8(s); }
template <typename T>
T* c(const QWidget& d, const char* name) {
    // The search goes through all descendants and matches both object name and type, so a control
    // of another class counts as missing. Ending the program here spares each caller a null check.
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
}
QStringList log_lines(ProjectDialog& d) {
    // Lines the dialog still holds back are written out first, otherwise a check could miss the
    // newest ones. Empty lines are dropped and the first 11 characters of each line are cut, so
    // callers compare the message alone.
    d.flush_log();
    QStringList out;
    for (const QString& line :
         c<QTextBrowser>(d, "text_log")->toPlainText().split(QLatin1Char('\n')))
        if (!line.isEmpty()) out << line.mid(11);
    return out;
}
// Texts of a page's revisions, oldest first (empty when it does not exist).
QStringList revisions(const QString& title) {
    const FarmEnv& farm = FarmEnv::instance();
    // The wiki is asked through a transport of its own, not through the dialog's client, so the
    // result does not depend on the session under test.
    HttpTransport transport(farm.ca_bundle());
    HttpRequest req;
    req.method = HttpRequest::Method::Get;
    req.url = farm.api_url("www");
    req.query = {{"action", "query"},   {"prop", "revisions"}, {"titles", title.toStdString()},
                 {"rvprop", "content"}, {"rvlimit", "50"},     {"rvdir", "newer"},
                 {"format", "json"}};
    const HttpResponse r = transport.perform(req);
    QStringList out;
    // A failed request, like an unreadable answer below, gives the same empty list as a missing
    // page. Callers that expect a text then fail their comparison.
    if (!r.ok || r.status != 200) return out;
    // With exceptions turned off, bad JSON becomes a discarded value, which is not an object and
    // so is caught by the next line.
    const Json answer = Json::parse(r.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("query")) return out;
    // The pages are keyed by page id, so the loop takes the values whatever the keys are. A page
    // that does not exist has an entry too, but one without revisions.
    for (const auto& page : answer["query"]["pages"]) {
        if (!page.contains("revisions")) continue;
        for (const auto& rev : page["revisions"])
            out << QString::fromStdString(rev.value("*", std::string()));
    }
    return out;
}
}  // namespace

// Qt Test runs the slots in the order they are declared, and the second test needs that order: it
// works with the settings and the sign-in the first one leaves behind.
class SessionRenewTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Random part of the page titles. The checks want exactly one revision per page, so a title
    // left on the wiki by an earlier run would make them fail.
    QString tag_;
    test::FarmAccount account_;
    std::unique_ptr<AppSettings> settings_;
    // Paths the file dialogs will hand back, oldest first. Each request uses one up, and an empty
    // list answers with an empty path.
    QStringList picks_;

private slots:
    void initTestCase() {
        const FarmEnv& farm = FarmEnv::instance();
        // A skip in initTestCase skips the tests of the class as well, so a machine without the
        // farm reports no failure.
        if (!farm.ok())
            QSKIP(qPrintable(q("local wiki farm unavailable: ") +
                             QString::fromStdString(farm.error())));
        // rfind with position 0 can match only at the start of the key, so this is a prefix test
        // and other farm values stay out of the environment.
        for (const auto& [key, value] : farm.values())
            if (key.rfind("ZELVOWIKI_", 0) == 0)
                qputenv(key.c_str(), QByteArray::fromStdString(value));
        ProgramSettings::set_current(ProgramSettings::load(tmp_.path()));
        tag_ = QString::number(QRandomGenerator::global()->bounded(100000000));
        account_ = farm.account(FarmRole::Bot);
        // Message boxes are answered with No by the hook, so none waits for a user in the middle
        // of a run.
        MessageBox::set_hook([](const MessageBox::Shown&) { return QMessageBox::No; });
        ProjectFileDialogs::set_hook([this](const ProjectFileDialogs::Request&) {
            return picks_.isEmpty() ? QString() : picks_.takeFirst();
        });
    }
    void cleanupTestCase() {
        // The file dialog hook captures this object, so it has to be gone before the object is.
        MessageBox::clear_hook();
        ProjectFileDialogs::clear_hooks();
    }

    void dropped_sign_in_is_renewed_and_the_run_goes_on() {
        const FarmEnv& farm = FarmEnv::instance();
        WikiClient www(QStringLiteral("www"));
        const auto answer = www.login(QString::fromStdString(account_.user),
                                      QString::fromStdString(account_.password));
        QVERIFY(answer && www.cookies());
        // The settings get the cookies of a sign-in that works, so the run can start without
        // asking. The single dialog counted later therefore belongs to the drop.
        settings_ = std::make_unique<AppSettings>(AppSettings::load(tmp_.path()));
        settings_->set_cookie_jar(www.cookies());
        settings_->params()["userinfo"] = {{"name", account_.user}, {"id", 1}};

        // Twelve pages on two threads leave work to do when the first page is logged as done, so
        // the drop falls inside the run.
        const int n = 12;
        const QString src = tmp_.path() + q("/src");
        QDir().mkpath(src);
        // The file name without its ending is the page title: with tag 57, the file Renew57_3.wiki
        // holds the text 第3页 for page Renew57_3.
        auto title = [&](int i) -> QString {
            return q("Renew") + tag_ + q("_") + QString::number(i);
        };
        for (int i = 0; i < n; ++i)
            test::write_bytes(src + QLatin1Char('/') + title(i) + q(".wiki"),
                              QStringLiteral("第%1页").arg(i).toUtf8());

        ProjectDialog d(*settings_, std::nullopt, [this](ProjectRecord& r) {
            ProjectList(settings_->params()).store(r.json());
            return true;
        });
        d.show();
        c<QLineEdit>(d, "edit_wikikey")->setText(q("www"));
        c<QLineEdit>(d, "edit_name")->setText(q("重新登录测试"));
        c<QComboBox>(d, "combo_order")->setCurrentText(q("以文本更新"));
        c<QComboBox>(d, "combo_thread_num")->setCurrentText(q("2"));
        c<QComboBox>(d, "comboBox_sleep_time")->setCurrentText(q("1"));
        // The path must be queued before the click, because the hook takes it while the click is
        // handled.
        picks_ << src;
        c<QPushButton>(d, "pushButton_text_dir")->click();

        // The sign-in dialog, when it comes, is answered with the password.
        int dialogs = 0;
        QString shown_name;
        bool name_open = false;
        QTimer answer_timer;
        // The sign-in dialog opens at a moment the test cannot know, so a timer looks for it. It
        // counts a dialog again if it is still open at the next tick, so a count of one also means
        // that the first answer closed it.
        connect(&answer_timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* login = qobject_cast<LoginDialog*>(w);
                if (!login || !login->isVisible()) continue;
                ++dialogs;
                // The name is read before the click and never typed in by the test, so it shows
                // what the dialog filled in by itself.
                shown_name = c<QLineEdit>(*login, "edit_username")->text();
                // Open for "账号@机器人名"; only the same account is taken.
                name_open = !c<QLineEdit>(*login, "edit_username")->isReadOnly();
                c<QLineEdit>(*login, "edit_password")
                    ->setText(QString::fromStdString(account_.password));
                c<QPushButton>(*login, "btn_login")->click();
            }
        });
        answer_timer.start(100);

        c<QPushButton>(d, "btn_run")->click();
        QVERIFY(d.is_running());
        // Waiting also ends when the run stops, so an early failure shows at the next check and
        // not after the full minute.
        QTRY_VERIFY_WITH_TIMEOUT(!log_lines(d).filter(q("更新完成。")).isEmpty() || !d.is_running(),
                                 60000);
        QVERIFY(d.is_running());
        // The script ends the account's sessions on the server only. The client keeps its cookies
        // and learns of the loss from a later request.
        const auto dropped =
            farm.run_farm("php", {"invalidateUserSessions", "--user", account_.user});
        QVERIFY2(dropped.ok(), dropped.output.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(!d.is_running(), 300000);
        answer_timer.stop();

        const QStringList lines = log_lines(d);
        const QString all = lines.join(QLatin1Char('\n'));
        // Two threads may both run into the lost session, yet the user must be asked once, and the
        // error below must be logged once.
        QCOMPARE(dialogs, 1);
        QCOMPARE(shown_name, QString::fromStdString(account_.user));
        QVERIFY(name_open);
        QCOMPARE(lines.filter(q("[错误] 登录状态已失效，请重新登录后继续运行。")).size(), 1);
        QVERIFY2(lines.last() == q("======运行脚本·完成======"), qPrintable(all));
        // All twelve pages count as done and none as failed or skipped, so work caught by the drop
        // was taken up again after the sign-in.
        QVERIFY2(lines.contains(q("统计：完成 12，无改动 0，跳过 0，失败 0。")), qPrintable(all));
        for (int i = 0; i < n; ++i) {
            // Comparing the whole list covers three faults at once: a missing page gives no entry,
            // a page written twice gives two, and a mixed-up page gives the wrong text.
            const QStringList revs = revisions(title(i));
            QVERIFY2(revs == QStringList{QStringLiteral("第%1页").arg(i)},
                     qPrintable(title(i) + q(": ") + revs.join(q(" | "))));
        }
        // The renewed sign-in is the one the settings hold.
        QVERIFY(!settings_->cookie_jar()->empty());
    }

    // A remembered sign-in that the farm dropped before the run: the run
    // asks for the sign-in before it sends anything, then does its work.
    void remembered_sign_in_dropped_before_the_run_is_renewed_at_the_start() {
        // The settings come from the test before, with its cookies and account name, so this test
        // cannot be run alone.
        QVERIFY(settings_);
        const FarmEnv& farm = FarmEnv::instance();
        // From here the cookie jar is still filled, but the server no longer accepts the session
        // in it.
        const auto dropped =
            farm.run_farm("php", {"invalidateUserSessions", "--user", account_.user});
        QVERIFY2(dropped.ok(), dropped.output.c_str());
        const QString src = tmp_.path() + q("/start");
        QDir().mkpath(src);
        const QString title = q("RenewStart") + tag_;
        test::write_bytes(src + QLatin1Char('/') + title + q(".wiki"), "开始");

        ProjectDialog d(*settings_, std::nullopt, [this](ProjectRecord& r) {
            ProjectList(settings_->params()).store(r.json());
            return true;
        });
        d.show();
        c<QLineEdit>(d, "edit_wikikey")->setText(q("www"));
        c<QLineEdit>(d, "edit_name")->setText(q("启动时重新登录"));
        c<QComboBox>(d, "combo_order")->setCurrentText(q("以文本更新"));
        picks_ << src;
        c<QPushButton>(d, "pushButton_text_dir")->click();
        int dialogs = 0;
        QTimer answer_timer;
        // Only the password is filled in, so the sign-in depends on the account name the dialog
        // already shows.
        connect(&answer_timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* login = qobject_cast<LoginDialog*>(w);
                if (!login || !login->isVisible()) continue;
                ++dialogs;
                c<QLineEdit>(*login, "edit_password")
                    ->setText(QString::fromStdString(account_.password));
                c<QPushButton>(*login, "btn_login")->click();
            }
        });
        answer_timer.start(100);
        c<QPushButton>(d, "btn_run")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.is_running(), 120000);
        answer_timer.stop();
        const QStringList lines = log_lines(d);
        const QString all = lines.join(QLatin1Char('\n'));
        QCOMPARE(dialogs, 1);
        QCOMPARE(lines.filter(q("登录状态已失效")).size(), 1);
        // A lost session must be reported as such and not be mistaken for an account that lacks
        // rights.
        QVERIFY2(lines.filter(q("账号权限不足")).isEmpty(), qPrintable(all));
        QVERIFY2(lines.last() == q("======运行脚本·完成======"), qPrintable(all));
        QCOMPARE(revisions(title), QStringList{q("开始")});
    }
};

// The macro supplies main() with a QApplication, which the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SessionRenewTest)
#include "session_renew_test.moc"
