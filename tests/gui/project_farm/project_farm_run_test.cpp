// Projects of every order made and run from the project dialog alone against
// the local wiki farm: the order chosen in its list, the fields a person
// fills typed or picked through the file dialogs, Run pressed until
// "======运行脚本·完成======", and one visible effect of each run on the wiki
// or on disk; and Stop in the middle of a long run.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/app_settings.h"
#include "app/program_settings.h"
#include "cli_harness.h"
#include "farm_env.h"
#include "message_box.h"
#include "orders/order_registry.h"
#include "project/project_list.h"
#include "project_dialog.h"
#include "project_file_dialogs.h"
#include "review_dialog.h"
#include "run_history_dialog.h"
#include "text/qt_text.h"
#include "wiki/wiki_client.h"

using namespace zelvo;
using test::FarmEnv;
using test::FarmRole;
using Json = nlohmann::ordered_json;

namespace {
// Runs real project dialogs against a local wiki and judges each run by its log and by the pages
// or files it leaves. initTestCase() seeds pages and logs in once; init() hands that cookie jar to
// the new settings of each test. A test creates a project, fills its controls, presses a button
// and waits until is_running() turns false before it looks at the results. Hooks take the place of
// a person: message texts gather in shown_, and file dialogs are answered from picks_.
QString q(const char* s) { return QString::fromUtf8(s); }
template <typename T>
T* c(const ProjectDialog& d, const char* name) {
    // A missing control, or one of another type, ends the program here with its name, so callers
    // never get null.
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
}
// Gives the messages without the 11 characters in front of them, so that a test can compare whole
// lines such as the start and end marks. The log is flushed first so that the text box is up to
// date when it is read.
QStringList log_lines(ProjectDialog& d) {
    d.flush_log();
    QStringList out;
    for (const QString& line :
         c<QTextBrowser>(d, "text_log")->toPlainText().split(QLatin1Char('\n')))
        if (!line.isEmpty()) out << line.mid(11);
    return out;
}
// The page's wikitext as anyone reads it, nullopt when it does not exist.
std::optional<QString> page_text(const QString& title) {
    // This client is given no login or cookie jar, so the page is read as a visitor would see it.
    // The threads must be waited for before the results are fetched, since the request may still
    // be under way.
    WikiClient wiki(QStringLiteral("www"));
    wiki.raw(title, QString(), QString(), false);
    wiki.wait_threads();
    for (const Json& result : wiki.get_result())
        if (result.is_object() && result.contains("rawtext") && result["rawtext"].is_string())
            return QString::fromStdString(result["rawtext"].get<std::string>());
    // Reached when no result carries a rawtext string; the tests for deleted and moved pages rely
    // on this.
    return std::nullopt;
}
using zelvo::to_qstring;
using zelvo::to_utf8;
}  // namespace

// QVERIFY for functions that give a value: records the failure and gives {}.
#define REQUIRE(cond)                                                              \
    do {                                                                           \
        if (!QTest::qVerify(bool(cond), #cond, "", __FILE__, __LINE__)) return {}; \
    } while (false)

// Its members are shared by all tests of the class, so what must not leak from one test to the
// next is reset in init(), while the login and the tag last for the whole program run.
class ProjectFarmRunTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Taken from the one login in initTestCase() and shared by the dialogs of all tests.
    CookieJarPtr jar_;
    QStringList shown_;
    // Paths waiting to be handed out, first in, first out. With none left the hook gives a null
    // string, as QFileDialog does when it is cancelled.
    QStringList picks_;
    // A random number set before any title or folder is built. It goes into both, so that pages
    // left on the farm by another run are unlikely to clash.
    QString tag_;
    std::unique_ptr<AppSettings> settings_;

    using Check = std::function<void()>;

    // A new project of the farm's central wiki with the given order, as a
    // person starts one: key, name, order, the shortest pause.
    std::unique_ptr<ProjectDialog> new_project(const QString& order) {
        // No id is passed, so the dialog starts a new project rather than opening a stored one.
        auto d =
            std::make_unique<ProjectDialog>(*settings_, std::nullopt, [this](ProjectRecord& r) {
                ProjectList(settings_->params()).store(r.json());
                return true;
            });
        d->show();
        c<QLineEdit>(*d, "edit_wikikey")->setText(q("www"));
        c<QLineEdit>(*d, "edit_name")->setText(order + q("测试"));
        // The combo box is set by the order's shown name, not by the action key that prepare()
        // compares.
        c<QComboBox>(*d, "combo_order")->setCurrentText(order);
        c<QComboBox>(*d, "combo_thread_num")->setCurrentText(q("3"));
        c<QComboBox>(*d, "comboBox_sleep_time")->setCurrentText(q("1"));
        return d;
    }
    // Chooses `path` in the file dialog that `button` opens.
    void pick(ProjectDialog& d, const char* button, const QString& path) {
        // The path must be queued before the click, because the dialog is asked for, and answered
        // by the hook, while click() is still running.
        picks_ << path;
        c<QPushButton>(d, button)->click();
        // A path still queued means the button asked for no file; it would otherwise be handed to
        // the next button. A failure returns from this helper only, so callers that need to stop
        // must test for it themselves.
        QVERIFY2(picks_.isEmpty(), button);
    }
    // Creates the folder on first use and gives the same path on later calls, so a check can call
    // it again.
    QString folder(const QString& name) const {
        const QString p = tmp_.path() + QLatin1Char('/') + tag_ + QLatin1Char('/') + name;
        QDir().mkpath(p);
        return p;
    }
    // With the tag 123, page("S") gives Gui123S.
    QString page(const char* suffix) const { return q("Gui") + tag_ + q(suffix); }

    // Fills the order's page and gives the check of the run's visible effect.
    Check prepare(const QString& action, ProjectDialog& d) {
        // The checks capture by value because they run after this method has returned and its
        // locals are gone. An empty Check comes back both from a failed REQUIRE and from an action
        // without a branch; the caller tells them apart by asking first whether the test has
        // failed.
        if (action == q("wiki_template")) {
            const QString book = folder(q("tpl")) + q("/数据.xlsx");
            const QString title = page("模板页");
            // The first row names the template and its parameter, the second the page and the
            // value. The value 甲 under 名称 should therefore reach the page as |名称=甲.
            REQUIRE(test::write_xlsx(
                book,
                Json::array({{{"name", "数据"},
                              {"rows", test::xlsx_rows({{to_utf8(q("gui_box") + tag_), "名称"},
                                                        {to_utf8(title), "甲"}})}}})));
            pick(d, "btn_template_path", book);
            // The picker proposes the backup folder beside the workbook.
            const QString backup = c<QLineEdit>(d, "edit_wikitext_dir")->text();
            return [=] {
                QCOMPARE(backup, folder(q("tpl")) + q("/wikitext"));
                const auto text = page_text(title);
                QVERIFY(text);
                QVERIFY2(text->contains(q("|名称=甲")), qPrintable(*text));
            };
        }
        if (action == q("wiki_json")) {
            // The workbook holds the bare title; the run is expected to add the Data: prefix and
            // the .json ending that the check asks for.
            const QString book = folder(q("json")) + q("/j.xlsx");
            REQUIRE(test::write_xlsx(
                book,
                Json::array(
                    {{{"name", "甲"},
                      {"rows", test::xlsx_rows({{"title", "v"}, {to_utf8(page("J")), "一"}})}}})));
            pick(d, "btn_excel_path_json", book);
            return [=] {
                const auto text = page_text(q("Data:") + page("J") + q(".json"));
                QVERIFY(text);
                QVERIFY2(text->contains(q("一")), qPrintable(*text));
            };
        }
        if (action == q("wiki_simple")) {
            const QString book = folder(q("simple")) + q("/s.xlsx");
            REQUIRE(test::write_xlsx(
                book,
                Json::array({{{"name", "页"},
                              {"rows", test::xlsx_rows({{to_utf8(page("S")), "一格一页"}})}}})));
            pick(d, "btn_excel_path", book);
            return [=] { QCOMPARE(page_text(page("S")).value_or(q("<none>")), q("一格一页")); };
        }
        if (action == q("wiki_text")) {
            // The file name without .wiki becomes the page title. One file is sent, so exactly one
            // mirror file is expected; it ends in .txt and lies in a subfolder of the source.
            const QString src = folder(q("text"));
            test::write_bytes(src + QLatin1Char('/') + page("T") + q(".wiki"),
                              q("文本页").toUtf8());
            pick(d, "pushButton_text_dir", src);
            c<QLineEdit>(d, "lineEdit_text_purge")->setText(page("T"));
            return [=] {
                QCOMPARE(page_text(page("T")).value_or(q("<none>")), q("文本页"));
                // The text sent is kept as a mirror file in the proposed folder.
                QCOMPARE(QDir(src + q("/wikitext")).entryList({q("*.txt")}, QDir::Files).size(), 1);
            };
        }
        if (action == q("wiki_upload")) {
            // The picture is made from a random number between 0 and 1048575, because MediaWiki
            // warns when an upload has the same bytes as a file it already holds.
            const QString dir = folder(q("img"));
            test::write_bytes(dir + QLatin1Char('/') + page("图") + q(".png"),
                              test::tiny_png(int(QRandomGenerator::global()->bounded(1 << 20))));
            pick(d, "button_upload_dir", dir);
            c<QLineEdit>(d, "lineEdit_upload_category")->setText(q("界面测试"));
            return [=] {
                const auto text = page_text(q("File:") + page("图") + q(".png"));
                QVERIFY(text);
                QVERIFY2(text->contains(q("[[Category:界面测试]]")), qPrintable(*text));
            };
        }
        if (action == q("wiki_read")) {
            const QString dir = folder(q("read"));
            test::write_bytes(dir + q("/list.txt"),
                              (page("R1") + q("\n") + page("R2") + q("\n")).toUtf8());
            // Options are chosen before their pickers: click() does nothing on a disabled button,
            // and pick() would then fail with its path still queued.
            c<QRadioButton>(d, "radioButton_load_excel_file")->click();
            pick(d, "btn_load_excel_file", dir + q("/list.txt"));
            c<QCheckBox>(d, "checkBox_load_save_title_list")->click();
            pick(d, "btn_load_save_title_list", dir + q("/titles.txt"));
            c<QCheckBox>(d, "checkBox_load_save_sync")->click();
            pick(d, "pushButton_load_save_dir", dir + q("/saved"));
            return [=] {
                // The run has two outputs: the list of titles, and one file per page named after
                // it. The text 批量一 is what initTestCase() seeded for R1.
                const QString list = test::read_text(dir + q("/titles.txt"));
                QVERIFY2(list.contains(page("R1")) && list.contains(page("R2")), qPrintable(list));
                QCOMPARE(test::read_text(dir + q("/saved/") + page("R1") + q(".wiki")),
                         q("批量一"));
            };
        }
        if (action == q("wiki_del")) {
            const QString list = folder(q("del")) + q("/del.txt");
            test::write_bytes(list, page("D").toUtf8());
            c<QRadioButton>(d, "radioButton_del")->click();
            pick(d, "btn_del_path", list);
            return [=] { QVERIFY(!page_text(page("D"))); };
        }
        if (action == q("wiki_move")) {
            const QString book = folder(q("move")) + q("/m.xlsx");
            REQUIRE(test::write_workbook(book, {{page("M旧"), page("M新")}}));
            // No redirect may be left behind, since the old title would then still have text and
            // the second check would fail.
            c<QRadioButton>(d, "radioButton_move_redirect_false")->click();
            pick(d, "btn_move_path", book);
            return [=] {
                QCOMPARE(page_text(page("M新")).value_or(q("<none>")), q("搬走"));
                QVERIFY(!page_text(page("M旧")));
            };
        }
        if (action == q("wiki_replace")) {
            const QString list = folder(q("replace")) + q("/titles.txt");
            test::write_bytes(list, (page("X1") + q("\n") + page("X2")).toUtf8());
            c<QRadioButton>(d, "radioButton_replace_list")->click();
            pick(d, "btn_replace_list", list);
            c<QPushButton>(d, "btn_replace_rule_add")->click();
            auto* rules = c<QTableWidget>(d, "table_replace_rules");
            // On the seeded "甲 版本 1.2" the groups catch 1 and 2, and v$2.$1 swaps them to give "甲
            // v2.1". The text of X2 contains 版本 but no space and digits after it, so it must come
            // through unchanged.
            rules->item(0, 2)->setText(q("版本 (\\d+)\\.(\\d+)"));
            rules->item(0, 3)->setText(q("v$2.$1"));
            rules->item(0, 5)->setCheckState(Qt::Checked);
            return [=] {
                QCOMPARE(page_text(page("X1")).value_or(q("<none>")), q("甲 v2.1"));
                QCOMPARE(page_text(page("X2")).value_or(q("<none>")), q("乙，无版本"));
            };
        }
        if (action == q("wiki_redirect")) {
            // The file does not exist yet: the path is where the run writes its workbook, and the
            // check asks only that it can be read back.
            const QString out = folder(q("redirect")) + q("/重定向.xlsx");
            pick(d, "btn_redirect_excel_path", out);
            return [=] { QVERIFY2(!test::read_xlsx(out).is_null(), qPrintable(out)); };
        }
        // A new order in the registry that has an action ends up here and fails its test until it
        // gets a branch above.
        return {};
    }

private slots:
    void initTestCase() {
        const FarmEnv& farm = FarmEnv::instance();
        // A skip in initTestCase() skips all tests of the class, so a machine without the farm
        // reports no failures.
        if (!farm.ok())
            QSKIP(qPrintable(q("local wiki farm unavailable: ") +
                             QString::fromStdString(farm.error())));
        // These values go into the environment before the settings are loaded and the first client
        // is made, so that both can find the farm there. rfind() with position 0 matches only at
        // the start of the key.
        for (const auto& [key, value] : farm.values())
            if (key.rfind("ZELVOWIKI_", 0) == 0)
                qputenv(key.c_str(), QByteArray::fromStdString(value));
        ProgramSettings::set_current(ProgramSettings::load(tmp_.path()));
        tag_ = QString::number(QRandomGenerator::global()->bounded(100000000));
        std::string error;
        // Only pages that an order reads, deletes, moves or edits are seeded; the other orders
        // create theirs. The tag must be set by now, as page() builds the titles from it.
        QVERIFY2(farm.seed_pages({{to_utf8(page("R1")), to_utf8(q("批量一"))},
                                  {to_utf8(page("R2")), to_utf8(q("批量二"))},
                                  {to_utf8(page("D")), to_utf8(q("待删除"))},
                                  {to_utf8(page("M旧")), to_utf8(q("搬走"))},
                                  {to_utf8(page("X1")), to_utf8(q("甲 版本 1.2"))},
                                  {to_utf8(page("X2")), to_utf8(q("乙，无版本"))}},
                                 &error),
                 error.c_str());
        const auto account = farm.account(FarmRole::Bot);
        WikiClient www(QStringLiteral("www"));
        const auto answer = www.login(QString::fromStdString(account.user),
                                      QString::fromStdString(account.password));
        // The login counts only with the status PASS. The null test comes first so that a missing
        // answer is reported instead of dereferenced.
        QVERIFY2(answer && answer->contains("clientlogin") &&
                     (*answer)["clientlogin"].value("status", std::string()) == "PASS",
                 answer ? answer->dump().c_str() : "no answer");
        jar_ = www.cookies();
        QVERIFY(jar_);
        // No is the standing answer to questions. A test that needs Yes swaps the hook and puts
        // this one back straight after its click.
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s.text;
            return QMessageBox::No;
        });
        ProjectFileDialogs::set_hook([this](const ProjectFileDialogs::Request&) {
            return picks_.isEmpty() ? QString() : picks_.takeFirst();
        });
        // Requests to open a file are answered with true and nothing is opened.
        ProjectFileDialogs::set_open_hook([](const QString&) { return true; });
    }
    void cleanupTestCase() {
        // The hooks hold a pointer to this object, so they must go before it does.
        MessageBox::clear_hook();
        ProjectFileDialogs::clear_hooks();
    }
    void init() {
        settings_ = std::make_unique<AppSettings>(AppSettings::load(tmp_.path()));
        // The settings are loaded anew for each test and need the jar again, or the dialogs would
        // run without the login.
        settings_->set_cookie_jar(jar_);
        shown_.clear();
        picks_.clear();
    }

    void every_order_runs_from_the_window_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("action");
        // Each registry entry with an action becomes a data row named after it, so a single order
        // can be run by that name.
        for (const OrderEntry& e : order_list())
            if (!e.action.isEmpty()) QTest::newRow(qPrintable(e.action)) << e.name << e.action;
    }
    void every_order_runs_from_the_window() {
        QFETCH(QString, order);
        QFETCH(QString, action);
        auto d = new_project(order);
        const Check check = prepare(action, *d);
        // A failed check inside prepare() or pick() does not leave this function, so the test
        // stops here before it presses Run on a half-filled page.
        if (QTest::currentTestFailed()) return;
        QVERIFY2(check, qPrintable(q("no case for the order ") + order));
        QVERIFY(c<QPushButton>(*d, "btn_run")->isEnabled());
        c<QPushButton>(*d, "btn_run")->click();
        // Looked at before the wait: a box shown during the click means that the dialog objected
        // to the project instead of simply starting it.
        QCOMPARE(shown_, QStringList());
        QVERIFY(d->is_running());
        // The wait keeps handling events, which lets the dialog follow its run, and gives up after
        // 300000 ms, that is five minutes.
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 300000);
        const QStringList lines = log_lines(*d);
        QCOMPARE(lines.first(), q("======运行脚本·开始======"));
        // The last line tells a finished run from a stopped one, which ends with 中止 instead. Error
        // lines are checked separately, so a finished run that logged one fails too.
        QVERIFY2(lines.last() == q("======运行脚本·完成======"),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.filter(q("[错误]")).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(d->windowTitle().endsWith(q("[停止]")));
        // Comes last because the effect can be relied on only once the run is over.
        check();
    }

    void template_stub_button_runs_from_the_window() {
        auto d = new_project(q("上传Excel文件（模板）"));
        const QString book = folder(q("stub")) + q("/stub.xlsx");
        const QString name = q("Gui") + tag_ + q("Stub");
        // The sheet carries the template's name, which the radio button below selects as the
        // source. Its second header cell, 名称, should become a parameter.
        QVERIFY(test::write_xlsx(
            book, Json::array({{{"name", to_utf8(name)},
                                {"rows", test::xlsx_rows({{to_utf8(name), "名称"}})}}})));
        pick(*d, "btn_template_path", book);
        c<QRadioButton>(*d, "radioButton_template_use_sheet_name")->click();
        // This button asks a question before it starts, and only Yes lets it go on. The box
        // appears while click() is running, so the standing No can return right after it.
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s.text;
            return QMessageBox::Yes;
        });
        c<QPushButton>(*d, "pushButton_excel_create_template")->click();
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s.text;
            return QMessageBox::No;
        });
        QCOMPARE(shown_, QStringList{q("是否要自动生成保存SMW属性用的模板？")});
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 300000);
        const QStringList lines = log_lines(*d);
        QVERIFY2(lines.last() == q("======运行脚本·完成======"),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        const auto text = page_text(q("Template:") + name);
        QVERIFY(text);
        // In wikitext {{{名称|}}} is the parameter with an empty default, so the column header must
        // appear both as the property and as the parameter.
        QVERIFY2(text->contains(q("|名称={{{名称|}}}")), qPrintable(*text));
    }

    // A workbook the task cannot read: the window's log says why.
    void unreadable_workbook_says_why_in_the_log() {
        auto d = new_project(q("上传Excel文件（模板）"));
        const QString book = folder(q("bad")) + q("/不是工作簿.xlsx");
        // Plain text under an .xlsx name: the path exists and can be picked, so the failure comes
        // when the run opens the file.
        test::write_bytes(book, "这是一个改了扩展名的文本文件\n");
        pick(*d, "btn_template_path", book);
        c<QPushButton>(*d, "btn_run")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 300000);
        const QStringList lines = log_lines(*d);
        // The path is part of the text searched for, and exactly one such line is expected, so a
        // repeated message fails as well.
        QVERIFY2(lines.filter(q("[ %1 ] 文件打开失败！错误：").arg(book)).size() == 1,
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void stopped_run_ends_aborted() {
        // Forty pages, with one thread and the longer pause set below, keep the run busy long
        // enough to be stopped midway.
        const QString src = folder(q("long"));
        for (int i = 0; i < 40; ++i)
            test::write_bytes(
                src + QStringLiteral("/%1_%2.wiki").arg(page("长"), QString::number(i)),
                QStringLiteral("第%1页").arg(i).toUtf8());
        auto d = new_project(q("以文本更新"));
        c<QComboBox>(*d, "combo_thread_num")->setCurrentText(q("1"));
        c<QComboBox>(*d, "comboBox_sleep_time")->setCurrentText(q("2"));
        pick(*d, "pushButton_text_dir", src);
        c<QPushButton>(*d, "btn_run")->click();
        QVERIFY(d->is_running());
        // Stop once the first page is through.
        QTRY_VERIFY_WITH_TIMEOUT(
            !log_lines(*d).filter(q("更新完成。")).isEmpty() || !d->is_running(), 60000);
        // The wait above also ends when the run does, so a run that ends too early fails here at
        // once instead of using up the 60 seconds.
        QVERIFY(d->is_running());
        c<QPushButton>(*d, "btn_stop")->click();
        // Stop is disabled at once, while the run itself may take a while to wind down; hence the
        // second wait.
        QVERIFY(!c<QPushButton>(*d, "btn_stop")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 60000);
        const QStringList lines = log_lines(*d);
        QVERIFY2(lines.last() == q("======运行脚本·中止======"),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines.contains(q("======停止运行======")));
        const int done = lines.filter(q("更新完成。")).size();
        // At least one page was through before Stop was pressed, and fewer than 40 shows that the
        // rest was not sent.
        QVERIFY2(done >= 1 && done < 40, qPrintable(QString::number(done)));
        QVERIFY(c<QPushButton>(*d, "btn_run")->isEnabled());
        QVERIFY(d->windowTitle().endsWith(q("[停止]")));
    }

    // 模拟运行 sends nothing; the review window's 应用 sends what is left
    // ticked; the run history undoes that run again.
    void dry_run_review_apply_and_undo_from_the_window() {
        const QString src = folder(q("review"));
        const QString kept = page("审阅留");
        const QString dropped = page("审阅去");
        test::write_bytes(src + QLatin1Char('/') + kept + q(".wiki"), q("留下的页").toUtf8());
        test::write_bytes(src + QLatin1Char('/') + dropped + q(".wiki"), q("不要的页").toUtf8());
        auto d = new_project(q("以文本更新"));
        pick(*d, "pushButton_text_dir", src);

        // Neither page exists yet, so the plan should list both as 新建, and both must still be
        // missing after this run.
        c<QPushButton>(*d, "btn_dry_run")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 120000);
        QCOMPARE(shown_, QStringList());
        QVERIFY(!page_text(kept));
        QVERIFY(!page_text(dropped));
        // The review window may appear a little after the run has ended, so it is waited for
        // rather than expected at once.
        QTRY_VERIFY(d->review_dialog() != nullptr);
        ReviewDialog* review = d->review_dialog();
        QCOMPARE(review->plan().entries.size(), size_t(2));
        for (size_t i = 0; i < review->plan().entries.size(); ++i) {
            const PlanEntry& e = review->plan().entries[i];
            QCOMPARE(e.kind_text(), q("新建"));
            // The entry is found by its title, so the test does not depend on the order of the
            // plan. Unticking it is what keeps that page off the wiki when the plan is applied.
            if (QString::fromStdString(e.title) == dropped) review->set_ticked(int(i), false);
        }
        review->findChild<QPushButton*>(QStringLiteral("btn_apply"))->click();
        QVERIFY(d->is_running());
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 120000);
        QStringList lines = log_lines(*d);
        QVERIFY2(lines.last() == q("======运行脚本·完成======"),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(page_text(kept).value_or(q("<none>")), q("留下的页"));
        QVERIFY(!page_text(dropped));

        // The newest run in the history is the apply; undo deletes the page it made.
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s.text;
            return QMessageBox::Yes;
        });
        // The click on the history button further down does not return while the history window is
        // open. This timer is therefore set beforehand and fires in that window's event loop,
        // where it finds the window and works it. Capturing by reference is fine because the
        // locals are still alive then.
        QTimer::singleShot(0, d.get(), [&] {
            auto* history = d->findChild<RunHistoryDialog*>();
            QVERIFY(history);
            auto* table = history->findChild<QTableWidget*>(QStringLiteral("runHistoryTable"));
            // The two rows are the runs of this project, newest first: the apply in row 0 and the
            // dry run in row 1. Undo must be given row 0, as the dry run changed nothing.
            QCOMPARE(table->rowCount(), 2);
            QCOMPARE(table->item(0, 1)->text(), q("应用计划"));
            QCOMPARE(table->item(1, 1)->text(), q("模拟运行"));
            table->selectRow(0);
            history->findChild<QPushButton*>(QStringLiteral("undoRunButton"))->click();
        });
        c<QPushButton>(*d, "btn_run_history")->click();
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s.text;
            return QMessageBox::No;
        });
        // Undo is a run of its own in the project dialog, with its own log to check, so it is
        // waited for like the others.
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 120000);
        lines = log_lines(*d);
        QVERIFY2(lines.last() == q("======运行脚本·完成======"),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The apply created this page, so undoing it means deletion. The other page was never sent
        // and must still be missing.
        QVERIFY(!page_text(kept));
        QVERIFY(!page_text(dropped));
    }
};

// Supplies main() with a QApplication, which the dialogs need. The .moc file is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ProjectFarmRunTest)
#include "project_farm_run_test.moc"
