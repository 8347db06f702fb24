// The project dialog on the offscreen platform, driven through its real
// controls: loading and applying records of every order, the reset of the
// order pages, the legacy orders, every validation message, the enabling
// rules, runs with a scripted runner (title, progress, stop, closing during a
// run), dry runs and the review of their plan, the log panel, and the
// pickers and openers.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimeZone>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "journal/run_journal.h"
#include "journal/run_plan.h"
#include "message_box.h"
#include "project/project_list.h"
#include "project/project_record.h"
#include "project_dialog.h"
#include "project_file_dialogs.h"
#include "review_dialog.h"
#include "run_history_dialog.h"
#include "tasks/run_thread.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {
// The texts compared here are largely Chinese UTF-8 literals; fromLatin1 would turn each byte into
// a character of its own, and no tab title or message would match.
QString q(const char* s) { return QString::fromUtf8(s); }

using Setup = std::function<void(ProjectDialog&, const QString& tmp)>;

// Finds a control by object name and type anywhere below the dialog, including the pages of orders
// that are not shown at the moment. Asking for a type the control does not have gives the same
// null as a wrong name.
template <typename T>
T* c(const ProjectDialog& d, const char* name) {
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    // Ends the whole test program with the name in the message instead of returning null, so
    // callers may use the result without a check.
    if (!w) qFatal("no control %s", name);
    return w;
}
// setText changes a field even while it is disabled, so tests can fill path fields directly, which
// a user fills through the picker. It emits textChanged but not textEdited.
void set(ProjectDialog& d, const char* field, const QString& text) {
    c<QLineEdit>(d, field)->setText(text);
}
// click() toggles check boxes and selects radio buttons as a mouse would, and does nothing on a
// disabled button. A test must therefore tick the enabling option before it clicks what depends on
// it.
void click(ProjectDialog& d, const char* button) { c<QAbstractButton>(d, button)->click(); }
void order(ProjectDialog& d, const char* name) {
    c<QComboBox>(d, "combo_order")->setCurrentText(q(name));
}
// Gives the titles of the tabs present right now, in their order. Pages of other orders are not in
// the tab widget and so are missing here, although c() still finds their controls.
QStringList tabs(const ProjectDialog& d) {
    QStringList t;
    auto* set = c<QTabWidget>(d, "tab_set");
    for (int i = 0; i < set->count(); ++i) t << set->tabText(i);
    return t;
}
QString current_tab(const ProjectDialog& d) {
    auto* set = c<QTabWidget>(d, "tab_set");
    return set->tabText(set->currentIndex());
}
// Base information that passes the common checks.
void base(ProjectDialog& d, const char* ord) {
    set(d, "edit_wikikey", q("abc"));
    set(d, "edit_name", q("项目"));
    // Choosing an order brings its page in the reset state, so after base() the order's own
    // required fields still have to be filled before Apply can succeed.
    order(d, ord);
}
// The placeholder is replaced in the text before parsing, so {"upload_dir":"$T/img"} arrives with
// a real path below this test's folder. Qt writes that path with forward slashes, which need no
// escaping inside a JSON string.
Json with_tmp(const char* json, const QString& tmp) {
    return Json::parse(QString::fromUtf8(json).replace(QStringLiteral("$T"), tmp).toStdString());
}
// The lines of the log panel without their time stamps.
QStringList log_lines(ProjectDialog& d) {
    // Brings lines that are still waiting in the dialog into the panel first; without it the text
    // read below could lag behind what has been logged.
    d.flush_log();
    QStringList out;
    for (const QString& line :
         c<QTextBrowser>(d, "text_log")->toPlainText().split(QLatin1Char('\n'))) {
        // An empty panel splits into one empty string. Skipping it turns an empty log into an
        // empty list, which several tests compare against.
        if (line.isEmpty()) continue;
        // In "[12:34:56] text" the time takes 8 characters, the brackets 2 and the blank 1, so the
        // text starts at index 11.
        out << line.mid(11);  // "[HH:MM:SS] "
    }
    return out;
}

// Pictures of the windows for people to look at: saved when
// ZELVO_SHOT_DIR names a folder, nothing otherwise.
void save_shot(QWidget& w, const char* name) {
    const QString dir = qEnvironmentVariable("ZELVO_SHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    w.grab().save(QDir(dir).filePath(QString::fromLatin1(name)));
}

// A run whose end the test decides: it waits until released or stopped.
struct Script {
    // The two atomics may be changed while a run is going on, because the runner function polls
    // them. The function in before is a plain member and has to be set before the run is started.
    std::atomic_bool release{false};
    std::atomic_int end_code{1};
    std::function<void(RunnerLink&)> before;  // reports sent right at the start
    // Filled by the runner factory with the one-shot order it was called with, so a test can see
    // which task the dialog asked for.
    QString order_once;
};
}  // namespace

// addColumn and QFETCH carry a Setup through a QVariant, which needs the type declared to the
// meta-type system. The macro specialises a Qt template and therefore stands outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Setup)

class ProjectDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    QString T;
    std::unique_ptr<AppSettings> settings_;
    QList<MessageBox::Shown> shown_;
    QString answers_;  // 'Y' / 'N' for the questions, in order; No when used up
    QList<ProjectFileDialogs::Request> requests_;
    // Handed out by the file dialog hook, first in, first out. When the list is empty the hook
    // returns an empty string, which stands for a cancelled dialog.
    QStringList picks_;
    QStringList opened_;
    bool desktop_opens_ = true;  // whether the desktop has a handler for what is opened
    // Counts calls of the save callback given to the dialogs in open(). Records put in place by
    // store() are not counted, so 0 means that no dialog saved.
    int stored_ = 0;
    std::shared_ptr<Script> script_;

    // Without an id the dialog opens a new project, otherwise the stored record with that id. The
    // callback counts the call, puts the record into the settings' parameters and reports success,
    // so the tests can tell a refused Apply from one that got as far as saving.
    std::unique_ptr<ProjectDialog> open(std::optional<double> id = std::nullopt) {
        return std::make_unique<ProjectDialog>(*settings_, id, [this](ProjectRecord& r) {
            ++stored_;
            ProjectList(settings_->params()).store(r.json());
            return true;
        });
    }
    // Puts a record in place before a dialog is opened. It takes the same way through
    // ProjectRecord and ProjectList as the callback in open(), and returns the id under which the
    // list keeps the record.
    double store(const Json& record) {
        ProjectRecord r(record);
        return ProjectList(settings_->params()).store(r.json());
    }
    // The id must be in the list, as the pointer from record() is dereferenced at once. The result
    // is a copy, so it can be compared with the record after a later Apply.
    Json stored(double id) { return *ProjectList(settings_->params()).record(id); }
    // Turns each shown box into one line, such as "? 确认: …" for a question or "! 错误: …" for
    // another message. One list comparison then checks the number, order, kind, title and text of
    // the boxes together.
    QStringList boxes() const {
        QStringList out;
        for (const auto& s : shown_)
            out << (s.kind == MessageBox::Kind::Question ? QStringLiteral("? ")
                                                         : QStringLiteral("! ")) +
                       s.title + QStringLiteral(": ") + s.text;
        return out;
    }
    QString P(const char* rel) const { return QString(T + QLatin1Char('/') + q(rel)); }
    // A failed QVERIFY returns from this helper alone; the failure is recorded and the calling
    // function goes on with its next line.
    void mkdir(const char* rel) { QVERIFY(QDir().mkpath(T + QLatin1Char('/') + q(rel))); }
    void touch(const char* rel) {
        QFile f(T + QLatin1Char('/') + q(rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    // QtTest calls this before each test function and each data row, so a row neither sees the
    // files of the row before it nor its boxes, answers or picks.
    void init() {
        // Assigning a new object deletes the previous one, and QTemporaryDir removes its folder
        // with it. T must be read again afterwards, since the new folder has another path.
        tmp_ = std::make_unique<QTemporaryDir>();
        T = tmp_->path();
        mkdir("wikitext");
        mkdir("wb");
        mkdir("src/wikitext");
        mkdir("img");
        mkdir("cmp");
        mkdir("save/wikitext");
        touch("book.xlsx");
        touch("wb/book.xlsx");
        touch("list.txt");
        // Loaded from the new folder, so the settings start without stored projects. A test that
        // wants to know what has reached the disk loads them from T once more.
        settings_ = std::make_unique<AppSettings>(AppSettings::load(T));
        shown_.clear();
        answers_.clear();
        requests_.clear();
        picks_.clear();
        opened_.clear();
        desktop_opens_ = true;
        stored_ = 0;
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s;
            // A plain message gets Ok and uses up no answer. With answers_ set to "YN" the first
            // question gets Yes, the second No, and further questions get No as well.
            if (s.kind != MessageBox::Kind::Question) return QMessageBox::Ok;
            const QChar a = answers_.isEmpty() ? QLatin1Char('N') : answers_.at(0);
            if (!answers_.isEmpty()) answers_.remove(0, 1);
            return a == QLatin1Char('Y') ? QMessageBox::Yes : QMessageBox::No;
        });
        ProjectFileDialogs::set_hook([this](const ProjectFileDialogs::Request& r) {
            // The request is kept even if the dialog is then cancelled, so tests can check the
            // title, filter and start folder of a cancelled picker too.
            requests_ << r;
            return picks_.isEmpty() ? QString() : picks_.takeFirst();
        });
        ProjectFileDialogs::set_open_hook([this](const QString& p) {
            // The path is recorded before the result is given, so opened_ also holds the attempts
            // that desktop_opens_ makes fail.
            opened_ << p;
            return desktop_opens_;
        });
        script_ = std::make_shared<Script>();
        // The factory and the runner share ownership of this script. A run that is still ending
        // keeps its own one when script_ is replaced for the next test, and the lambdas need no
        // pointer to the test object.
        std::shared_ptr<Script> script = script_;
        ProjectDialog::set_runner_factory([script](ProjectDialog&, const QString& once) {
            script->order_once = once;
            return std::make_unique<RunThread>(
                [script](RunnerLink& link, const std::atomic_bool& stop) {
                    // The reports go out before the wait, so a test can watch their effect while
                    // the run is still going on. After that the function looks every 2 ms for the
                    // release or the stop.
                    if (script->before) script->before(link);
                    while (!script->release.load() && !stop.load()) QThread::msleep(2);
                    // Read after the wait, so a test may set the end code up to the moment it
                    // releases the run.
                    return script->end_code.load();
                });
        });
    }

    void cleanup() {
        // The hooks are static and capture this, and the runner factory is static as well.
        // Clearing them keeps a later dialog from being answered by the script of a test that is
        // over.
        MessageBox::clear_hook();
        ProjectFileDialogs::clear_hooks();
        ProjectDialog::set_runner_factory({});
    }

    // ------------------------------------------------------------ records

    void apply_without_changes_keeps_the_stored_record_data() {
        // Each row is a record and the title of the tab expected in front once it is opened. The
        // rows carry no id and keep $T in their paths; the test fills in both.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("page");
        QTest::newRow("模板, custom name, first sheet, no comparison")
            << QByteArray(
                   R"({"wikikey":"ABC","name":"模板项目","desc":"说明","order":"上传Excel文件（模板）",
              "thread_num":3,"sleep_time":4,"timeout":45,"summary":"摘要","auto_clear_log":false,
              "template_excel_path":"$T/book.xlsx","template_upload_mode":1,"template_name_mode":2,
              "template_name":"物品","template_nb":true,"template_tonly":true,"template_compare":false,
              "template_wikitext_dir":"$T/wikitext"})")
            << q("模板");
        QTest::newRow("模板, sheet name")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"上传Excel文件（模板）",
              "template_excel_path":"$T/book.xlsx","template_upload_mode":0,"template_name_mode":1,
              "template_compare":true,"template_wikitext_dir":"$T/wikitext"})")
            << q("模板");
        QTest::newRow("JSON") << QByteArray(
                                     R"({"wikikey":"ABC","name":"n","order":"上传Excel文件（JSON）",
              "template_excel_path":"$T/book.xlsx","template_upload_mode":1,"template_compare":false,
              "template_wikitext_dir":"$T/wikitext"})")
                              << q("JSON");
        QTest::newRow("简易") << QByteArray(
                                     R"({"wikikey":"ABC","name":"n","order":"上传Excel文件（简易）",
              "excel_path":"$T/book.xlsx","template_compare":false,"template_wikitext_dir":"$T/wikitext"})")
                              << q("简易");
        QTest::newRow("文本")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"以文本更新","thread_num":1,
              "upload_dir":"$T/src","text_subdir":true,"text_subpage":true,"text_convert_name":true,
              "wikitext_compare":false,"wikitext_path":"$T/src/wikitext","pagelist":"首页|模板:甲"})")
            << q("文本");
        QTest::newRow("上传图片") << QByteArray(R"({"wikikey":"ABC","name":"n","order":"上传图片",
              "upload_dir":"$T/img","upload_keepfile":true,"upload_overwrite":true,"upload_category":"甲,乙"})")
                                  << q("上传图片");
        QTest::newRow("删除, restore")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量删除 / 恢复",
              "del_mode":1,"del_path":"$T/list.txt"})")
            << q("删除");
        QTest::newRow("移动")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量移动","move_talk":1,
              "move_subpage":1,"move_redirect":0,"move_delete":1,"move_path":"$T/book.xlsx"})")
            << q("移动");
        QTest::newRow("重定向") << QByteArray(R"({"wikikey":"ABC","name":"n","order":"读取重定向",
              "redirect_path":"$T/out.xlsx"})")
                                << q("重定向");
        QTest::newRow("批量操作页面, everything on")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量操作页面","load_mode":1,
              "load_mode_text":"怪物","load_save_title_list":true,"load_save_title_list_path":"$T/titles.txt",
              "load_analysis":true,"load_template_name":"甲|乙","load_template":"$T/ana.xlsx",
              "load_headers":false,"load_recursive":true,"load_template_compare":true,
              "load_template_compare_path":"$T/cmp","load_purge":true,"load_purge_mode":0,
              "load_purge_number":37,"switch_4":true,"save_subdir":true,"switch_4_edit_1":"$T/save",
              "switch_4_edit_2":"$T/save/wikitext"})")
            << q("选择页面");
        // This row lists no load_purge_number: a record with purge mode 1 does not keep that key,
        // and the test refuses rows with keys that the rebuilt record lacks.
        QTest::newRow("批量操作页面, blank-edit purge only")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量操作页面","load_mode":0,
              "load_mode_text":"10","load_purge":true,"load_purge_mode":1})")
            << q("选择页面");
        // Here purging is off but its mode is 0, and the number 100 still belongs to the record.
        // It is the mode, not the purge switch, that decides whether the number is kept.
        QTest::newRow("批量操作页面, list file, analysis without comparison")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量操作页面","load_mode":3,
              "load_mode_text":"$T/list.txt","load_analysis":true,"load_template_name":"",
              "load_template":"$T/ana.xlsx","load_headers":true,"load_recursive":false,
              "load_template_compare":false,"load_purge":false,"load_purge_mode":0,"load_purge_number":100})")
            << q("选择页面");
    }
    void apply_without_changes_keeps_the_stored_record() {
        QFETCH(QByteArray, record);
        QFETCH(QString, page);
        Json written = with_tmp(record.constData(), T);
        // 0.375 is 3/8 and has an exact binary form, so the comparison of the returned id below
        // needs no tolerance. It also lies in the range from 0 up to 1 that new ids have.
        written["id"] = 0.375;
        // The expected result is the rebuilt record rather than the row, because rebuilding may
        // add keys that the row leaves out. It must not lose any, which the loop below checks key
        // by key.
        const Json canonical = rebuild_record(ProjectRecord(written)).json();
        // The row itself must be a record that Apply could have stored.
        for (auto it = written.begin(); it != written.end(); ++it)
            QVERIFY2(canonical.contains(it.key()), it.key().c_str());
        const double id = store(canonical);
        QCOMPARE(id, 0.375);

        auto d = open(id);
        // Opening a stored record brings the page of its order to the front. Choosing an order by
        // hand does not; there the base page stays in front.
        QCOMPARE(current_tab(*d), page);
        QVERIFY(d->button_apply());
        QCOMPARE(boxes(), QStringList());
        // Apply is expected to save even though nothing was edited, so the comparison below looks
        // at a record that was really written again from the controls.
        QCOMPARE(stored_, 1);
        // Comparing the dumped texts is stricter than comparing values: ordered_json keeps the
        // order of insertion, so a key that moved to another place fails the test as well.
        QCOMPARE(QString::fromStdString(stored(id).dump()),
                 QString::fromStdString(canonical.dump()));
    }

    void a_new_project_gets_an_id_and_keeps_it() {
        auto d = open();
        // A new project shows the base page alone, with the placeholder in the order box and Run
        // disabled, until an order is chosen.
        QCOMPARE(tabs(*d), QStringList{q("基本")});
        QCOMPARE(c<QComboBox>(*d, "combo_order")->currentText(), q("请选择指令"));
        QVERIFY(!c<QPushButton>(*d, "btn_run")->isEnabled());
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        QVERIFY(d->button_apply());
        const auto id = d->project().id();
        // The first half checks that there is an id at all, the second that it lies from 0 up to,
        // but not including, 1.
        QVERIFY(id && *id >= 0 && *id < 1);
        // base() typed "abc"; the project keeps the key in upper case.
        QCOMPARE(d->project().wikikey(), q("ABC"));
        QVERIFY(d->button_apply());
        // The second Apply must use the same id again. A new id for each Apply would leave two
        // entries in the list, which the size check below would catch.
        QCOMPARE(d->project().id(), id);
        QCOMPARE(settings_->params()["alldata_order"].size(), size_t(1));
    }

    void changing_the_order_drops_the_old_orders_keys() {
        // The record starts as an image upload with all four of its keys set. After the change to
        // the template order and an Apply, none of them may be left, while the new order's
        // workbook path has to be there.
        const double id = store(with_tmp(R"({"id":0.5,"wikikey":"ABC","name":"n","order":"上传图片",
              "upload_dir":"$T/img","upload_keepfile":true,"upload_overwrite":false,"upload_category":"x"})",
                                         T));
        auto d = open(id);
        order(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("book.xlsx"));
        set(*d, "edit_wikitext_dir", P("wikitext"));
        QVERIFY(d->button_apply());
        const Json s = stored(id);
        for (const char* k :
             {"upload_dir", "upload_keepfile", "upload_overwrite", "upload_category"})
            QVERIFY2(!s.contains(k), k);
        QCOMPARE(s["template_excel_path"].get<std::string>(), (P("book.xlsx")).toStdString());
    }

    void timeout_that_is_not_a_number_is_stored_as_30() {
        // Two inputs are tried. Text that is no number becomes 30, in the record and in the field
        // itself, so the user sees what was stored. " +45 " is accepted as 45 in spite of its
        // blanks and plus sign.
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        set(*d, "lineEdit_timeout", q("三十"));
        QVERIFY(d->button_apply());
        QCOMPARE(d->project().integer("timeout"), 30LL);
        QCOMPARE(c<QLineEdit>(*d, "lineEdit_timeout")->text(), q("30"));
        set(*d, "lineEdit_timeout", q(" +45 "));
        QVERIFY(d->button_apply());
        QCOMPARE(d->project().integer("timeout"), 45LL);
    }

    void cancel_after_edits_keeps_the_stored_record() {
        const double id = store(with_tmp(
            R"({"id":0.5,"wikikey":"ABC","name":"n","order":"读取重定向","redirect_path":"$T/r.xlsx"})",
            T));
        // The text is taken before the dialog exists, so the comparison at the end would notice a
        // change made by opening, editing or closing it.
        const std::string before = stored(id).dump();
        auto d = open(id);
        d->show();
        set(*d, "edit_name", q("改过的名字"));
        click(*d, "btn_close");
        QVERIFY(!d->isVisible());
        QCOMPARE(stored(id).dump(), before);
        // Shows that the record is unchanged because nothing was saved, and not because the same
        // values were written back.
        QCOMPARE(stored_, 0);
    }

    // ------------------------------------------------------------ legacy orders

    void legacy_lua_order_opens_as_text_order() {
        // The lua_ keys of the old order have counterparts in the text order: lua_dir is shown in
        // the text folder field, lua_subdir and lua_subpage in the two tick boxes, lua_compare and
        // lua_wikitext_path in the comparison box and backup folder. pagelist keeps its name.
        const double id = store(with_tmp(R"({"id":0.5,"wikikey":"abc","name":"旧","order":"更新Lua",
              "lua_dir":"$T/src","lua_subdir":true,"lua_subpage":true,"lua_compare":false,
              "lua_wikitext_path":"$T/src/wikitext","pagelist":"模块:甲"})",
                                         T));
        auto d = open(id);
        QCOMPARE(c<QComboBox>(*d, "combo_order")->currentText(), q("以文本更新"));
        QCOMPARE(current_tab(*d), q("文本"));
        QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_dir")->text(), P("src"));
        QVERIFY(c<QCheckBox>(*d, "checkBox_text_subdir")->isChecked());
        QVERIFY(c<QCheckBox>(*d, "checkBox_text_subpage")->isChecked());
        QVERIFY(!c<QCheckBox>(*d, "checkBox_text_wikitext")->isChecked());
        QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_wikitext_dir")->text(), P("src/wikitext"));
        QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_purge")->text(), q("模块:甲"));
        // Opening alone converts the display; Apply then writes the record in the new form.
        QVERIFY(d->button_apply());
        const Json s = stored(id);
        // rfind at position 0 finds the prefix at the start of the key or nowhere, so this loop
        // demands that no key beginning with "lua_" is left in the stored record.
        for (auto it = s.begin(); it != s.end(); ++it)
            QVERIFY2(it.key().rfind("lua_", 0) != 0, it.key().c_str());
        QCOMPARE(s["order"].get<std::string>(), std::string("以文本更新"));
        QCOMPARE(s["upload_dir"].get<std::string>(), (P("src")).toStdString());
        QCOMPARE(s["text_subpage"].get<bool>(), true);
        QCOMPARE(s["wikitext_compare"].get<bool>(), false);
        QCOMPARE(s["wikikey"].get<std::string>(), std::string("ABC"));
    }

    void legacy_read_order_opens_as_batch_order() {
        // The old read order opens as the batch order with its mode numbers unchanged. load_mode 2
        // is the query mode, and load_purge_mode 1 selects radioButton_purge2, as the record
        // counts from 0 and the buttons from 1.
        const double id =
            store(with_tmp(R"({"id":0.5,"wikikey":"ABC","name":"旧","order":"读取数据",
              "load_mode":2,"load_mode_text":"[[分类:怪物]]","load_purge":true,"load_purge_mode":1})",
                           T));
        auto d = open(id);
        QCOMPARE(c<QComboBox>(*d, "combo_order")->currentText(), q("批量操作页面"));
        QCOMPARE(tabs(*d), (QStringList{q("基本"), q("选择页面"), q("解析"), q("保存")}));
        QCOMPARE(current_tab(*d), q("选择页面"));
        QVERIFY(c<QRadioButton>(*d, "radioButton_load_smw")->isChecked());
        QCOMPARE(c<QLineEdit>(*d, "edit_load_smw")->text(), q("[[分类:怪物]]"));
        QVERIFY(c<QRadioButton>(*d, "radioButton_purge2")->isChecked());
        QVERIFY(d->button_apply());
        const Json s = stored(id);
        QCOMPARE(s["order"].get<std::string>(), std::string("批量操作页面"));
        QCOMPARE(s["load_purge_mode"].get<int>(), 1);
        // Purge mode 1 works without a number, so Apply must not add one to the converted record.
        QVERIFY(!s.contains("load_purge_number"));
    }

    void unknown_order_opens_as_placeholder() {
        // An order name that the dialog does not know must not select some other order. The dialog
        // falls back to the placeholder, so Run stays disabled and Apply refuses with the same
        // message as for a project whose order was never chosen.
        const double id =
            store(Json{{"id", 0.5}, {"wikikey", "A"}, {"name", "n"}, {"order", "不存在的指令"}});
        auto d = open(id);
        QCOMPARE(tabs(*d), QStringList{q("基本")});
        QVERIFY(!c<QPushButton>(*d, "btn_run")->isEnabled());
        QVERIFY(!d->button_apply());
        QCOMPARE(boxes(), QStringList{q("! 错误: 请选择一个任务指令，并配置好相关必要参数。")});
    }

    // ------------------------------------------------------------ pages and reset

    void order_change_resets_every_page_data() {
        // One record for each order, with the order's options set away from their reset values, so
        // that a control the reset forgets still shows its stored value. The fields that every
        // project needs are added by the test.
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("模板") << QByteArray(
            R"({"order":"上传Excel文件（模板）","template_excel_path":"$T/book.xlsx",
              "template_upload_mode":1,"template_name_mode":2,"template_name":"x","template_nb":true,
              "template_tonly":true,"template_compare":false,"template_wikitext_dir":"$T/wikitext"})");
        QTest::newRow("JSON") << QByteArray(
            R"({"order":"上传Excel文件（JSON）","template_excel_path":"$T/book.xlsx",
              "template_upload_mode":1,"template_compare":false,"template_wikitext_dir":"$T/wikitext"})");
        QTest::newRow("简易") << QByteArray(
            R"({"order":"上传Excel文件（简易）","excel_path":"$T/book.xlsx",
              "template_compare":false,"template_wikitext_dir":"$T/wikitext"})");
        QTest::newRow("文本") << QByteArray(
            R"({"order":"以文本更新","upload_dir":"$T/src","text_subdir":true,
              "text_subpage":true,"text_convert_name":true,"wikitext_compare":false,"wikitext_path":"$T/w",
              "pagelist":"甲|乙"})");
        QTest::newRow("上传图片") << QByteArray(
            R"({"order":"上传图片","upload_dir":"$T/img","upload_keepfile":true,
              "upload_overwrite":true,"upload_category":"c"})");
        QTest::newRow("删除") << QByteArray(
            R"({"order":"批量删除 / 恢复","del_mode":1,"del_path":"$T/list.txt"})");
        QTest::newRow("移动") << QByteArray(
            R"({"order":"批量移动","move_talk":1,"move_subpage":1,"move_redirect":0,
              "move_delete":1,"move_path":"$T/book.xlsx"})");
        QTest::newRow("重定向") << QByteArray(
            R"({"order":"读取重定向","redirect_path":"$T/r.xlsx"})");
        QTest::newRow("批量操作页面") << QByteArray(R"({"order":"批量操作页面","load_mode":3,
              "load_mode_text":"$T/list.txt","load_save_title_list":true,"load_save_title_list_path":"$T/t.txt",
              "load_analysis":true,"load_template_name":"甲","load_template":"$T/a.xlsx","load_headers":false,
              "load_recursive":true,"load_template_compare":true,"load_template_compare_path":"$T/cmp",
              "load_purge":true,"load_purge_mode":0,"load_purge_number":5,"switch_4":true,"save_subdir":true,
              "switch_4_edit_1":"$T/save","switch_4_edit_2":"$T/save/wikitext"})");
    }
    void order_change_resets_every_page() {
        QFETCH(QByteArray, record);
        Json r = with_tmp(record.constData(), T);
        r["id"] = 0.5;
        r["wikikey"] = "A";
        r["name"] = "n";
        // Kept because the test leaves this order and then chooses it again, and because the text
        // order has one exception at the end.
        const std::string first_order = r["order"].get<std::string>();
        auto d = open(store(r));
        // Away to the placeholder and back: the page shows its reset state,
        // not the stored values.
        order(*d, "请选择指令");
        // The placeholder has no page of its own, so just the base page remains. The order's
        // values must be dropped by this change or by the one back.
        QCOMPARE(tabs(*d), QStringList{q("基本")});
        order(*d, first_order.c_str());
        // After a choice by hand the base page is in front, although the order's own page is there
        // again.
        QCOMPARE(current_tab(*d), q("基本"));

        // A control's object name, one of its Qt properties and the value expected there. Reading
        // through properties lets one loop check texts, ticks, numbers and the enabled state
        // alike.
        struct Expect {
            const char* name;
            const char* property;
            QVariant value;
        };
        // A QString and not a literal, so that the QVariant in the table holds the same type as
        // the text property it is compared with.
        const QString empty;
        // The whole table is checked for each record, not just the part of its own order. A page
        // that takes over a value from another order's record fails too. Some controls appear
        // twice, once for their content and once for being enabled.
        const Expect expected[] = {
            {"edit_template_file_path", "text", empty},
            {"radioButton_excel_all_sheets", "checked", true},
            {"radioButton_template_use_A1", "checked", true},
            {"edit_template_name", "text", empty},
            {"edit_template_name", "enabled", false},
            {"checkBox_template_nb", "checked", false},
            {"checkBox_template_tonly", "checked", false},
            {"checkBox_template_compare", "checked", true},
            {"edit_wikitext_dir", "text", empty},
            {"edit_excel_path_json", "text", empty},
            {"radioButton_excel_all_sheets_json", "checked", true},
            {"checkBox_excel_compare_json", "checked", true},
            {"edit_wikitext_dir_excel_json", "text", empty},
            {"edit_excel_path", "text", empty},
            {"checkBox_template_compare_2", "checked", true},
            {"edit_wikitext_dir_2", "text", empty},
            {"lineEdit_text_dir", "text", empty},
            {"checkBox_text_subdir", "checked", false},
            {"checkBox_text_subpage", "checked", false},
            {"checkBox_text_subpage", "enabled", false},
            {"checkBox_text_convert_name", "checked", false},
            {"checkBox_text_wikitext", "checked", true},
            {"lineEdit_text_wikitext_dir", "text", empty},
            {"edit_upload_dir", "text", empty},
            {"check_keepfile", "checked", false},
            {"check_overwrite", "checked", false},
            {"lineEdit_upload_category", "text", empty},
            {"radioButton_del", "checked", true},
            {"edit_del_path", "text", empty},
            {"radioButton_move_talk_false", "checked", true},
            {"radioButton_move_subpage_false", "checked", true},
            {"radioButton_move_redirect_true", "checked", true},
            {"radioButton_move_delete_false", "checked", true},
            {"edit_move_path", "text", empty},
            {"edit_redirect_path", "text", empty},
            {"radioButton_load_namespace", "checked", true},
            {"edit_load_namespace", "enabled", true},
            {"edit_load_category", "enabled", false},
            {"edit_load_smw", "enabled", false},
            {"btn_load_excel_file", "enabled", false},
            {"btn_open_load_excel_file", "enabled", false},
            {"edit_load_namespace", "text", empty},
            {"edit_load_category", "text", empty},
            {"edit_load_smw", "text", empty},
            {"edit_load_excel_file", "text", empty},
            {"checkBox_load_save_title_list", "checked", false},
            {"edit_load_save_title_list", "text", empty},
            {"checkBox_load_purge", "checked", false},
            {"radioButton_purge1", "checked", true},
            {"radioButton_purge1", "enabled", false},
            {"radioButton_purge2", "enabled", false},
            {"spinBox_purge1", "enabled", false},
            {"spinBox_purge1", "value", 100},
            {"checkBox_load_analysis", "checked", false},
            {"checkBox_load_analysis_sync", "checked", false},
            {"groupBox_load_analysis_saveto", "enabled", false},
            {"groupBox_load_analysis_wikitext", "enabled", false},
            {"edit_load_template_name", "text", empty},
            {"edit_load_save_template", "text", empty},
            {"edit_load_headers", "checked", true},
            {"checkBox_load_recursive", "checked", false},
            {"checkBox_load_save_template_compare", "checked", false},
            {"edit_load_save_template_compare", "text", empty},
            {"checkBox_load_save", "checked", false},
            {"checkBox_load_save_sync", "checked", false},
            {"checkBox_load_save_subdir", "checked", false},
            {"groupBox_load_save", "enabled", false},
            {"groupBox_load_save_wikitext", "enabled", false},
            {"lineEdit_load_save_dir", "text", empty},
            {"lineEdit_load_save_wikitext_dir", "text", empty},
        };
        for (const Expect& e : expected) {
            // An unknown property name gives an invalid QVariant, which equals none of the
            // expected values, so a misspelt entry fails instead of passing unseen. "enabled" is
            // the effective state and is also false when a parent is disabled.
            const QVariant got = c<QWidget>(*d, e.name)->property(e.property);
            QVERIFY2(got == e.value,
                     qPrintable(QStringLiteral("%1.%2 = %3")
                                    .arg(QLatin1String(e.name), QLatin1String(e.property),
                                         got.toString())));
        }
        // The refresh list of the text page survives order changes.
        if (first_order == "以文本更新")
            QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_purge")->text(), q("甲|乙"));
    }

    void batch_order_shows_its_three_pages() {
        auto d = open();
        // Choosing another order replaces the order pages of the one before and leaves the base
        // page in its place.
        order(*d, "上传图片");
        QCOMPARE(tabs(*d), (QStringList{q("基本"), q("上传图片")}));
        order(*d, "批量移动");
        QCOMPARE(tabs(*d), (QStringList{q("基本"), q("移动")}));
        QCOMPARE(current_tab(*d), q("基本"));
        // The setup buttons select a visible page only.
        d->setup_load_save();
        // With the move order chosen, the saving page is not among the tabs, so the call has to
        // leave the current page alone.
        QCOMPARE(current_tab(*d), q("基本"));
        order(*d, "批量操作页面");
        QCOMPARE(tabs(*d), (QStringList{q("基本"), q("选择页面"), q("解析"), q("保存")}));
        // The setup button beside this box is enabled by the tick, and a click on a disabled
        // button would do nothing, so the box comes first. The same holds for the analysis pair
        // below.
        click(*d, "checkBox_load_save_sync");
        click(*d, "toolButton_setup_load_save");
        QCOMPARE(current_tab(*d), q("保存"));
        click(*d, "checkBox_load_analysis_sync");
        click(*d, "toolButton_setup_load_analysis");
        QCOMPARE(current_tab(*d), q("解析"));
    }

    void two_dialogs_keep_their_own_pages() {
        // Both dialogs are open at once and change their tabs in turn. Resetting the first to the
        // placeholder must leave the second with its four pages, which would fail if the pages or
        // the current order were shared between dialogs.
        auto a = open();
        auto b = open();
        order(*a, "上传图片");
        order(*b, "批量操作页面");
        QCOMPARE(tabs(*a), (QStringList{q("基本"), q("上传图片")}));
        QCOMPARE(tabs(*b), (QStringList{q("基本"), q("选择页面"), q("解析"), q("保存")}));
        order(*a, "请选择指令");
        QCOMPARE(tabs(*b).size(), 4);
    }

    // ------------------------------------------------------------ enabling rules

    void twin_boxes_follow_each_other() {
        auto d = open();
        order(*d, "批量操作页面");
        // Each option has two boxes that mirror each other. Analysis is switched on through its
        // _sync box and off through the other, saving the other way round, so both directions of
        // the link are tried for on and for off.
        click(*d, "checkBox_load_analysis_sync");
        QVERIFY(c<QCheckBox>(*d, "checkBox_load_analysis")->isChecked());
        QVERIFY(c<QWidget>(*d, "groupBox_load_analysis_saveto")->isEnabled());
        QVERIFY(c<QWidget>(*d, "groupBox_load_analysis_wikitext")->isEnabled());
        // The setup button follows the option as well, since it leads to a page whose groups are
        // disabled while the option is off.
        QVERIFY(c<QToolButton>(*d, "toolButton_setup_load_analysis")->isEnabled());
        click(*d, "checkBox_load_analysis");
        QVERIFY(!c<QCheckBox>(*d, "checkBox_load_analysis_sync")->isChecked());
        QVERIFY(!c<QWidget>(*d, "groupBox_load_analysis_saveto")->isEnabled());
        QVERIFY(!c<QToolButton>(*d, "toolButton_setup_load_analysis")->isEnabled());

        click(*d, "checkBox_load_save");
        QVERIFY(c<QCheckBox>(*d, "checkBox_load_save_sync")->isChecked());
        QVERIFY(c<QWidget>(*d, "groupBox_load_save")->isEnabled());
        QVERIFY(c<QWidget>(*d, "groupBox_load_save_wikitext")->isEnabled());
        click(*d, "checkBox_load_save_sync");
        QVERIFY(!c<QCheckBox>(*d, "checkBox_load_save")->isChecked());
        QVERIFY(!c<QWidget>(*d, "groupBox_load_save")->isEnabled());
        QVERIFY(!c<QToolButton>(*d, "toolButton_setup_load_save")->isEnabled());
    }

    void option_switches_enable_their_controls() {
        auto d = open();
        order(*d, "批量操作页面");
        // Pairs a radio button with the control it enables. The namespace mode stands last because
        // it is already selected on a fresh page; a click on it at the start would change nothing.
        const struct {
            const char* radio;
            const char* on;
        } modes[] = {{"radioButton_load_category", "edit_load_category"},
                     {"radioButton_load_smw", "edit_load_smw"},
                     {"radioButton_load_excel_file", "btn_load_excel_file"},
                     {"radioButton_load_namespace", "edit_load_namespace"}};
        const char* mode_controls[] = {"edit_load_namespace", "edit_load_category", "edit_load_smw",
                                       "btn_load_excel_file", "btn_open_load_excel_file"};
        // After each click the whole set of controls is checked, so a control of the previous mode
        // that stays enabled is found too.
        for (const auto& m : modes) {
            click(*d, m.radio);
            for (const char* name : mode_controls) {
                // A control is expected to be enabled if the mode names it. The list file mode has
                // two: its picker and the button that opens the chosen file.
                const bool expect =
                    qstrcmp(name, m.on) == 0 || (qstrcmp(m.on, "btn_load_excel_file") == 0 &&
                                                 qstrcmp(name, "btn_open_load_excel_file") == 0);
                QVERIFY2(c<QWidget>(*d, name)->isEnabled() == expect, name);
            }
            // The path field stays disabled in all four modes, the list file mode included; it
            // gets its text from the picker.
            QVERIFY(!c<QWidget>(*d, "edit_load_excel_file")->isEnabled());
        }
        click(*d, "checkBox_load_purge");
        for (const char* name : {"radioButton_purge1", "radioButton_purge2", "spinBox_purge1"})
            QVERIFY2(c<QWidget>(*d, name)->isEnabled(), name);
        click(*d, "checkBox_load_save_title_list");
        QVERIFY(c<QWidget>(*d, "btn_load_save_title_list")->isEnabled());
        QVERIFY(c<QWidget>(*d, "btn_open_load_save_title_list")->isEnabled());
        // Analysis is ticked before the comparison box, because click() has no effect on a box
        // that is disabled. The second click on the comparison box unticks it again, and its
        // opener must follow.
        click(*d, "checkBox_load_analysis");
        click(*d, "checkBox_load_save_template_compare");
        QVERIFY(c<QWidget>(*d, "btn_load_save_template_compare")->isEnabled());
        click(*d, "checkBox_load_save_template_compare");
        QVERIFY(!c<QWidget>(*d, "btn_open_load_save_template_compare")->isEnabled());

        order(*d, "上传Excel文件（模板）");
        // The name field belongs to the custom name alone; choosing the sheet name must lock it
        // again.
        click(*d, "radioButton_template_cutsom");
        QVERIFY(c<QWidget>(*d, "edit_template_name")->isEnabled());
        click(*d, "radioButton_template_use_sheet_name");
        QVERIFY(!c<QWidget>(*d, "edit_template_name")->isEnabled());
    }

    void sub_page_tick_is_stored_while_disabled() {
        auto d = open();
        base(*d, "以文本更新");
        set(*d, "lineEdit_text_dir", P("src"));
        set(*d, "lineEdit_text_wikitext_dir", P("src/wikitext"));
        // The sub-page option depends on the sub-folder option, so its box is locked until
        // sub-folders are ticked.
        QVERIFY(!c<QWidget>(*d, "checkBox_text_subpage")->isEnabled());
        click(*d, "checkBox_text_subdir");
        QVERIFY(c<QWidget>(*d, "checkBox_text_subpage")->isEnabled());
        click(*d, "checkBox_text_subpage");
        // Unticks sub-folders again. The sub-page box is now disabled but keeps its tick, and
        // Apply stores that tick: text_subdir false together with text_subpage true.
        click(*d, "checkBox_text_subdir");
        QVERIFY(!c<QWidget>(*d, "checkBox_text_subpage")->isEnabled());
        QVERIFY(d->button_apply());
        QCOMPARE(d->project().flag("text_subdir"), false);
        QCOMPARE(d->project().flag("text_subpage"), true);
        // Opened again with sub-folders off, the box shows disabled and unticked.
        auto again = open(*d->project().id());
        QVERIFY(!c<QCheckBox>(*again, "checkBox_text_subpage")->isEnabled());
        QVERIFY(!c<QCheckBox>(*again, "checkBox_text_subpage")->isChecked());
    }

    void purge_mode_kept_with_purge_off() {
        auto d = open();
        base(*d, "批量操作页面");
        set(*d, "edit_load_namespace", q("0"));
        // Purging is switched on because the mode can be chosen only then, and off again
        // afterwards. The mode must survive this, while a purge number is not stored for mode 1.
        click(*d, "checkBox_load_purge");
        click(*d, "radioButton_purge2");
        click(*d, "checkBox_load_purge");
        // With purging off the batch order would have no operation left and Apply would refuse, so
        // the title list is switched on as the operation that lets it pass.
        click(*d, "checkBox_load_save_title_list");
        set(*d, "edit_load_save_title_list", P("t.txt"));
        QVERIFY(d->button_apply());
        QCOMPARE(d->project().integer("load_purge_mode"), 1LL);
        QVERIFY(!d->project().has("load_purge_number"));
        // Analysis was never switched on, so the record must not contain its workbook key.
        QVERIFY(!d->project().has("load_template"));
    }

    void run_button_needs_key_name_and_order() {
        auto d = open();
        // Key, name and order are filled in one after the other. Run has to stay disabled until
        // the third is there, and emptying the name again must disable it at once.
        auto* run = c<QPushButton>(*d, "btn_run");
        QVERIFY(!run->isEnabled());
        set(*d, "edit_wikikey", q("a"));
        QVERIFY(!run->isEnabled());
        set(*d, "edit_name", q("n"));
        QVERIFY(!run->isEnabled());
        order(*d, "读取重定向");
        QVERIFY(run->isEnabled());
        // Stop belongs to a run that is going on, so it stays disabled although a run could be
        // started.
        QVERIFY(!c<QPushButton>(*d, "btn_stop")->isEnabled());
        set(*d, "edit_name", QString());
        QVERIFY(!run->isEnabled());
    }

    // ------------------------------------------------------------ validation

    void validation_messages_data() {
        // A row holds a function that fills in the dialog, the answers for the questions, the
        // boxes expected in order, and whether Apply succeeds. A row without answers still gets No
        // if a question comes up unexpectedly.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("ok");
        const QString err = q("! 错误: ");
        const QString ask = q("? 错误: Wikitext存放目录不存在，是否使用默认目录？");
        const QString no_backup = err + q("Wikitext存放目录未选择，请检查。");
        const QString ns_lines = q("\n0:条目\n6:文件\n8:Mediawiki\n10:模板\n828:模块");
        // The defaults fit the commonest row: Apply is refused and no answer is prepared. Rows
        // that pass or ask a question give the last two arguments.
        auto row = [&](const char* name, Setup s, QStringList shown, bool ok = false,
                       const char* answers = "") {
            QTest::newRow(name) << s << q(answers) << shown << ok;
        };
        // A template project that passes. Rows call it and then spoil one field, so that the
        // message they expect can come only from that field.
        auto tpl = [](ProjectDialog& d, const QString& t) {
            base(d, "上传Excel文件（模板）");
            set(d, "edit_template_file_path", QString(t + q("/book.xlsx")));
            set(d, "edit_wikitext_dir", QString(t + q("/wikitext")));
        };
        // The smallest batch project that passes: namespace 0 and purging as the one operation it
        // needs.
        auto batch = [](ProjectDialog& d, const QString&) {
            base(d, "批量操作页面");
            set(d, "edit_load_namespace", q("0"));
            click(d, "checkBox_load_purge");
        };

        // The rows here follow the order of the checks: with nothing filled in the key is named,
        // with a key the name, and with both the order. Just one message appears at a time.
        row("key checked before anything", [](ProjectDialog&, const QString&) {},
            {err + q("Wiki Key不能为空，请修改！")});
        row("name", [](ProjectDialog& d, const QString&) { set(d, "edit_wikikey", q("a")); },
            {err + q("项目名称不能为空，请修改！")});
        row("order", [](ProjectDialog& d, const QString&) { base(d, "请选择指令"); },
            {err + q("请选择一个任务指令，并配置好相关必要参数。")});

        row("模板 passes", tpl, {}, true);
        row("模板 workbook empty",
            [](ProjectDialog& d, const QString&) { base(d, "上传Excel文件（模板）"); },
            {err + q("模板Excel文件未选择，请检查。")});
        row("模板 workbook missing",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_template_file_path", QString(t + q("/none.xlsx")));
            },
            {err + q("模板Excel文件不存在，请检查。")});
        // Choosing a custom name makes the name field required; tpl leaves it empty because the
        // default mode does not need it.
        row("模板 custom name empty",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                click(d, "radioButton_template_cutsom");
            },
            {err + q("自定义模板名称未填写，请检查。")});
        row("模板 backup empty",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_wikitext_dir", QString());
            },
            {no_backup});
        // The workbook lies in wb, where no wikitext folder exists yet, so Yes has to make the
        // default one there. The missing folder that was typed is given up in its favour.
        row(
            "模板 backup missing, Yes",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_template_file_path", QString(t + q("/wb/book.xlsx")));
                set(d, "edit_wikitext_dir", QString(t + q("/gone")));
            },
            {ask}, true, "Y");
        // The workbook is the one directly in the test folder, whose default backup folder exists.
        // The question still comes, because the folder that was typed is missing, and No refuses
        // the Apply.
        row(
            "模板 backup missing, No",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_wikitext_dir", QString(t + q("/gone")));
            },
            {ask}, false, "N");
        // The missing folder is the very one the question would offer, the wikitext folder beside
        // the workbook, so there is nothing to ask and Apply goes on.
        row(
            "模板 default backup created without a question",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_template_file_path", QString(t + q("/wb/book.xlsx")));
                set(d, "edit_wikitext_dir", QString(t + q("/wb/wikitext")));
            },
            {}, true);
        // The JSON order has its own wording, without the word for template that the other two
        // Excel orders use.
        row("JSON workbook empty",
            [](ProjectDialog& d, const QString&) { base(d, "上传Excel文件（JSON）"); },
            {err + q("Excel文件未选择，请检查。")});
        row("JSON workbook missing",
            [](ProjectDialog& d, const QString& t) {
                base(d, "上传Excel文件（JSON）");
                set(d, "edit_excel_path_json", QString(t + q("/none.xlsx")));
            },
            {err + q("Excel文件不存在，请检查。")});
        // The same rule as for the template order, but with the JSON page's own workbook and
        // backup fields.
        row(
            "JSON backup missing, Yes",
            [](ProjectDialog& d, const QString& t) {
                base(d, "上传Excel文件（JSON）");
                set(d, "edit_excel_path_json", QString(t + q("/wb/book.xlsx")));
                set(d, "edit_wikitext_dir_excel_json", QString(t + q("/gone")));
            },
            {ask}, true, "Y");
        row("简易 workbook empty",
            [](ProjectDialog& d, const QString&) { base(d, "上传Excel文件（简易）"); },
            {err + q("模板Excel文件未选择，请检查。")});
        row("简易 workbook missing",
            [](ProjectDialog& d, const QString& t) {
                base(d, "上传Excel文件（简易）");
                set(d, "edit_excel_path", QString(t + q("/none.xlsx")));
            },
            {err + q("模板Excel文件不存在，请检查。")});
        // An empty backup field is refused outright with a message, whereas a folder that is
        // filled in but missing leads to the question.
        row("简易 backup empty",
            [](ProjectDialog& d, const QString& t) {
                base(d, "上传Excel文件（简易）");
                set(d, "edit_excel_path", QString(t + q("/book.xlsx")));
            },
            {no_backup});
        row("文本 folder empty", [](ProjectDialog& d, const QString&) { base(d, "以文本更新"); },
            {err + q("需要更新的文本存储目录未填写，请检查。")});
        row("文本 folder missing",
            [](ProjectDialog& d, const QString& t) {
                base(d, "以文本更新");
                set(d, "lineEdit_text_dir", QString(t + q("/none")));
            },
            {err + q("需要更新的文本存储目录不存在，请检查。")});
        // The text order takes a folder as its source and not a file, so the default here is a
        // wikitext folder inside img.
        row(
            "文本 backup missing, Yes",
            [](ProjectDialog& d, const QString& t) {
                base(d, "以文本更新");
                set(d, "lineEdit_text_dir", QString(t + q("/img")));
                set(d, "lineEdit_text_wikitext_dir", QString(t + q("/gone")));
            },
            {ask}, true, "Y");
        row("上传图片 folder empty", [](ProjectDialog& d, const QString&) { base(d, "上传图片"); },
            {err + q("上传图片的目录未填写，请检查。")});
        row("上传图片 folder missing",
            [](ProjectDialog& d, const QString& t) {
                base(d, "上传图片");
                set(d, "edit_upload_dir", QString(t + q("/none")));
            },
            {err + q("上传图片的目录不存在，请检查。")});
        row("删除 list empty", [](ProjectDialog& d, const QString&) { base(d, "批量删除 / 恢复"); },
            {err + q("文件列表文件未选择，请检查。")});
        row("删除 list missing",
            [](ProjectDialog& d, const QString& t) {
                base(d, "批量删除 / 恢复");
                set(d, "edit_del_path", QString(t + q("/none.txt")));
            },
            {err + q("文件列表文件不存在，请检查。")});
        row("移动 list empty", [](ProjectDialog& d, const QString&) { base(d, "批量移动"); },
            {err + q("文件列表文件未选择，请检查。")});
        row("移动 list missing",
            [](ProjectDialog& d, const QString& t) {
                base(d, "批量移动");
                set(d, "edit_move_path", QString(t + q("/none.xlsx")));
            },
            {err + q("文件列表文件不存在，请检查。")});
        row("重定向 output empty", [](ProjectDialog& d, const QString&) { base(d, "读取重定向"); },
            {err + q("保存读取数据的Excel文件未指定，请检查。")});
        // This workbook is written by the run, so a missing file is no error; only an empty field
        // is.
        row(
            "重定向 output need not exist",
            [](ProjectDialog& d, const QString& t) {
                base(d, "读取重定向");
                set(d, "edit_redirect_path", QString(t + q("/new.xlsx")));
            },
            {}, true);

        // Both namespace messages end with the same list of common numbers, kept in ns_lines.
        row("批量 namespace empty",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                set(d, "edit_load_namespace", QString());
            },
            {err + q("命名空间未填写，请填写命名空间的代码。常用：") + ns_lines});
        row("批量 namespace letters",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                set(d, "edit_load_namespace", q("模板"));
            },
            {err + q("命名空间必须是数字，请检查。常用：") + ns_lines});
        // Blanks around the number are ignored, so " 10 " counts as 10.
        row(
            "批量 namespace between blanks",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                set(d, "edit_load_namespace", q(" 10 "));
            },
            {}, true);
        // batch has already filled in the namespace, but with another mode selected that value no
        // longer counts. The empty field of the selected mode is what gets reported.
        row("批量 category empty",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "radioButton_load_category");
            },
            {err + q("分类未填写，请检查。")});
        row("批量 query empty",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "radioButton_load_smw");
            },
            {err + q("SMW查询语句未填写，请检查。")});
        row("批量 list file empty",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "radioButton_load_excel_file");
            },
            {err + q("读取列表用的文件未选择，请检查。")});
        row("批量 list file missing",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "radioButton_load_excel_file");
                set(d, "edit_load_excel_file", QString(t + q("/none.txt")));
            },
            {err + q("读取列表用的文件不存在，请检查。")});
        // batch has ticked purging, so this second click unticks it and leaves the project without
        // an operation.
        row("批量 no operation",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_purge");
            },
            {err + q("请至少选择一个操作进行。")});
        row("批量 title list without file",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_save_title_list");
            },
            {err + q("保存条目列表的目标文件未指定，请检查。")});
        // Purging is still on here. Having one complete operation does not excuse another that is
        // ticked but not filled in.
        row("批量 analysis without workbook",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_analysis_sync");
            },
            {err + q("保存模板解析结果的目标文件未指定，请检查。")});
        row("批量 comparison folder empty",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_analysis_sync");
                set(d, "edit_load_save_template", QString(t + q("/a.xlsx")));
                click(d, "checkBox_load_save_template_compare");
            },
            {err + q("作为对比用的Wikitext目录未选择，请检查。")});
        // The workbook a.xlsx does not exist either but raises no message, because the analysis
        // writes it. The comparison folder is read and must be there.
        row("批量 comparison folder missing",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_analysis_sync");
                set(d, "edit_load_save_template", QString(t + q("/a.xlsx")));
                click(d, "checkBox_load_save_template_compare");
                set(d, "edit_load_save_template_compare", QString(t + q("/none")));
            },
            {err + q("作为对比用的Wikitext目录不存在，请检查。")});
        row("批量 saving without folder",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_save_sync");
            },
            {err + q("读取后保存文本文件的目录未选择，请检查。")});
        // Two boxes come one after the other: first that the backup folder is not chosen, then the
        // question about the default. The source folder is missing as well, and Yes lets Apply go
        // on without another box.
        row(
            "批量 saving, backup empty, Yes",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_save_sync");
                set(d, "lineEdit_load_save_dir", QString(t + q("/newsave")));
            },
            {no_backup, ask}, true, "Y");
        // The default folder below save already exists in the test folder, yet the question is
        // still asked, since the field is empty. No then refuses the Apply.
        row(
            "批量 saving, backup empty, No",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_save_sync");
                set(d, "lineEdit_load_save_dir", QString(t + q("/save")));
            },
            {no_backup, ask}, false, "N");
        // Saving differs from the Excel orders here: a backup folder that is filled in but missing
        // raises no question, even though it is not the default one.
        row(
            "批量 saving, backup missing is created",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_save_sync");
                set(d, "lineEdit_load_save_dir", QString(t + q("/save")));
                set(d, "lineEdit_load_save_wikitext_dir", QString(t + q("/elsewhere")));
            },
            {}, true);
    }
    void validation_messages() {
        QFETCH(Setup, setup);
        QFETCH(QString, answers);
        QFETCH(QStringList, shown);
        QFETCH(bool, ok);
        auto d = open();
        setup(*d, T);
        // The answers are laid out after the setup, so they are there for the questions Apply
        // itself asks.
        answers_ = answers;
        QCOMPARE(d->button_apply(), ok);
        QCOMPARE(boxes(), shown);
        // The number of saves must agree with the result: a refused Apply saves nothing, a
        // successful one saves once.
        QCOMPARE(stored_, ok ? 1 : 0);
    }

    void default_folder_answers_fill_the_field() {
        // Template: Yes puts the folder beside the workbook into the field and creates it.
        auto d = open();
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("wb/book.xlsx"));
        set(*d, "edit_wikitext_dir", P("gone"));
        // No must leave no trace: the field keeps the missing folder as it was typed, and the
        // default folder is not created.
        answers_ = q("N");
        QVERIFY(!d->button_apply());
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("gone"));
        QVERIFY(!QFileInfo::exists(P("wb/wikitext")));
        // The same dialog is asked again, this time with Yes. The default is now in the field, on
        // the disk and in the project.
        answers_ = q("Y");
        QVERIFY(d->button_apply());
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("wb/wikitext"));
        QVERIFY(QFileInfo(P("wb/wikitext")).isDir());
        QCOMPARE(d->project().text("template_wikitext_dir"), P("wb/wikitext"));

        // JSON: the JSON page's own field.
        auto j = open();
        base(*j, "上传Excel文件（JSON）");
        set(*j, "edit_excel_path_json", P("book.xlsx"));
        set(*j, "edit_wikitext_dir_excel_json", P("gone"));
        answers_ = q("Y");
        QVERIFY(j->button_apply());
        // The workbook lies directly in the test folder, so the default beside it is the wikitext
        // folder there. It must reach the field of this page, not that of the template page.
        QCOMPARE(c<QLineEdit>(*j, "edit_wikitext_dir_excel_json")->text(), P("wikitext"));

        // Saving rule: Yes fills the page's backup field with the default inside the source folder.
        auto s = open();
        base(*s, "批量操作页面");
        set(*s, "edit_load_namespace", q("0"));
        click(*s, "checkBox_load_save_sync");
        set(*s, "lineEdit_load_save_dir", P("fresh"));
        // The empty backup field leads to a message and then a question; the message takes no
        // answer, so a single Yes is enough. Both the source folder and the folder inside it have
        // to exist afterwards.
        answers_ = q("Y");
        QVERIFY(s->button_apply());
        QVERIFY(QFileInfo(P("fresh")).isDir());
        QCOMPARE(c<QLineEdit>(*s, "lineEdit_load_save_wikitext_dir")->text(), P("fresh/wikitext"));
        QVERIFY(QFileInfo(P("fresh/wikitext")).isDir());
    }

    void custom_name_check_moves_the_focus() {
        auto d = open();
        d->show();
        // Focus is handled by the window, so the test waits until it is on the screen before it
        // looks at the focused control.
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        d->activateWindow();
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("book.xlsx"));
        // Brings the order's page to the front, since a control on a hidden page does not take the
        // focus.
        c<QTabWidget>(*d, "tab_set")->setCurrentIndex(1);
        click(*d, "radioButton_template_cutsom");
        // Selecting the custom name already moves the focus into its field.
        QCOMPARE(d->focusWidget(), c<QWidget>(*d, "edit_template_name"));
        // Moves the focus away again, so that the check after Apply shows the refusal moving it
        // and not what is left from the click. The backup folder is empty too, so the name must be
        // checked before it.
        c<QRadioButton>(*d, "radioButton_template_cutsom")->setFocus();
        QVERIFY(!d->button_apply());
        QCOMPARE(d->focusWidget(), c<QWidget>(*d, "edit_template_name"));
    }

    void folder_that_cannot_be_made_is_refused_with_a_message() {
        // A file stands where the backup folder should go.
        touch("wb/wikitext");
        // The folder is the default one for this workbook, so no question is expected. The attempt
        // to create it fails on the file with that name, and Apply must report that instead of
        // saving.
        auto d = open();
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("wb/book.xlsx"));
        set(*d, "edit_wikitext_dir", P("wb/wikitext"));
        QVERIFY(!d->button_apply());
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].title, q("错误"));
        // The comparison covers the start of the text alone; the actual text goes into the failure
        // output.
        QVERIFY2(shown_[0].text.startsWith(q("无法创建目录")), qPrintable(shown_[0].text));
        QCOMPARE(stored_, 0);

        // The source-saving folder under a missing parent.
        auto s = open();
        base(*s, "批量操作页面");
        set(*s, "edit_load_namespace", q("0"));
        click(*s, "checkBox_load_save_sync");
        set(*s, "lineEdit_load_save_dir", P("no/such/parent"));
        // The box of the first part is still in the list; without clearing it the count below
        // would be 2.
        shown_.clear();
        QVERIFY(!s->button_apply());
        // Two levels above the wanted folder are missing. Apply creates the last folder of a path,
        // as the tests with an existing parent show, but does not build a whole chain here.
        QCOMPARE(shown_.size(), 1);
        QVERIFY2(shown_[0].text.startsWith(q("无法创建目录")), qPrintable(shown_[0].text));
    }

    // A refusal brings the field's page to the front and gives the field the
    // keyboard focus (for a path field, which only its picker fills, the
    // picker).
    void refusal_shows_the_field_on_its_page_data() {
        // Rows name the tab to put in front, the tab expected after the refusal and the object
        // name of the control expected to have the focus.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("front");  // the page in front before Apply
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("focus");
        // A time-out of 0 is refused. The backup folder is empty as well, but the time-out has to
        // be the one reported, so it is checked first.
        QTest::newRow("time-out, another page in front")
            << Setup([](ProjectDialog& d, const QString& t) {
                   base(d, "上传Excel文件（模板）");
                   set(d, "edit_template_file_path", t + q("/book.xlsx"));
                   set(d, "lineEdit_timeout", q("0"));
               })
            << q("模板") << q("基本") << q("lineEdit_timeout");
        // The workbook is missing, and the focus goes to its picker button, because the path field
        // itself is not meant for typing.
        QTest::newRow("workbook of the template page")
            << Setup([](ProjectDialog& d, const QString&) { base(d, "上传Excel文件（模板）"); })
            << q("基本") << q("模板") << q("btn_template_path");
        // The category is typed by hand, so here the field itself gets the focus.
        QTest::newRow("category of the batch order") << Setup([](ProjectDialog& d, const QString&) {
            base(d, "批量操作页面");
            click(d, "radioButton_load_category");
        }) << q("保存") << q("选择页面") << q("edit_load_category");
        QTest::newRow("analysis workbook of the batch order")
            << Setup([](ProjectDialog& d, const QString&) {
                   base(d, "批量操作页面");
                   set(d, "edit_load_namespace", q("0"));
                   click(d, "checkBox_load_analysis_sync");
               })
            << q("选择页面") << q("解析") << q("btn_load_save_template");
        // The wiki key field is not on one of the tabs, so the tab in front has to stay where it
        // is while the focus moves to the key.
        QTest::newRow("wiki key") << Setup([](ProjectDialog& d, const QString&) {
            order(d, "以文本更新");
            set(d, "edit_name", q("项目"));
        }) << q("文本") << q("文本")
                                  << q("edit_wikikey");
    }
    void refusal_shows_the_field_on_its_page() {
        QFETCH(Setup, setup);
        QFETCH(QString, front);
        QFETCH(QString, page);
        QFETCH(QString, focus);
        auto d = open();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        d->activateWindow();
        setup(*d, T);
        auto* set_tabs = c<QTabWidget>(*d, "tab_set");
        for (int i = 0; i < set_tabs->count(); ++i)
            if (set_tabs->tabText(i) == front) set_tabs->setCurrentIndex(i);
        // Fails if no tab has the title in front; without it the loop above would pass over a
        // wrong title in silence.
        QCOMPARE(current_tab(*d), front);
        // Puts the focus on a control that no row expects, so the final check can pass only if the
        // refusal moved it.
        c<QWidget>(*d, "edit_desc")->setFocus();
        QVERIFY(!d->button_apply());
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(current_tab(*d), page);
        // Checked before use, since a window without a focused control returns null here.
        QVERIFY(d->focusWidget());
        QCOMPARE(d->focusWidget()->objectName(), focus);
    }

    // Path fields show the whole path as a tooltip and the end of it in
    // view, have room for it, and a hint in an empty disabled field is drawn
    // like disabled text.
    void path_fields_show_their_path() {
        auto d = open();
        d->resize(1100, 720);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        order(*d, "上传Excel文件（简易）");
        c<QTabWidget>(*d, "tab_set")->setCurrentIndex(1);
        auto* field = c<QLineEdit>(*d, "edit_excel_path");
        // Lets the layout settle after the page change, so that the width measured next is the one
        // on the screen.
        QCoreApplication::processEvents();
        QVERIFY2(field->width() >= 240, qPrintable(QString::number(field->width())));

        // Empty and disabled: the hint, in the colour of disabled text.
        QVERIFY(!field->isEnabled());
        QCOMPARE(field->placeholderText(), q("只读取第一个工作表"));
        // The field is drawn into an image and its darkest pixel is looked for. The hint counts as
        // drawn if something is darker than 250, and as pale enough if nothing is more than 12
        // levels darker than the palette's disabled text.
        const QImage hint = field->grab().toImage();
        const int disabled_text =
            field->palette().color(QPalette::Disabled, QPalette::Text).lightness();
        int darkest = 255;
        // Four pixels along each edge are left out, so that the frame of the field does not count
        // as text.
        for (int y = 4; y < hint.height() - 4; ++y)
            for (int x = 4; x < hint.width() - 4; ++x)
                darkest = std::min(darkest, hint.pixelColor(x, y).lightness());
        QVERIFY2(darkest < 250, "the hint is drawn");
        QVERIFY2(darkest >= disabled_text - 12,
                 qPrintable(QStringLiteral("%1 < %2").arg(darkest).arg(disabled_text)));

        const QString path = T + q("/一个相当长的目录名称/又一层目录/简易页面.xlsx");
        // Queued before the click, because the picker asks the hook while the click is being
        // handled.
        picks_ << path;
        click(*d, "btn_excel_path");
        QCOMPARE(field->text(), path);
        QCOMPARE(field->toolTip(), QDir::toNativeSeparators(path));
        // The cursor at the end of the text keeps the end of a long path in view, which is where
        // the file name stands.
        QCOMPARE(field->cursorPosition(), path.size());

        order(*d, "上传Excel文件（模板）");
        c<QTabWidget>(*d, "tab_set")->setCurrentIndex(1);
        click(*d, "radioButton_template_cutsom");
        QCoreApplication::processEvents();
        QVERIFY2(c<QLineEdit>(*d, "edit_template_name")->width() >= 160,
                 qPrintable(QString::number(c<QLineEdit>(*d, "edit_template_name")->width())));
    }

    // On a 1366 × 768 screen the dialog of every order fits with its bottom
    // buttons; a page taller than the room scrolls.
    void dialog_fits_a_low_screen_data() {
        QTest::addColumn<QString>("order_name");
        for (const char* o : {"批量操作页面", "上传Excel文件（模板）", "以文本更新", "批量移动"})
            QTest::newRow(o) << q(o);
    }
    void dialog_fits_a_low_screen() {
        QFETCH(QString, order_name);
        auto d = open();
        // The dialog starts with another order and then switches, so the order under test comes in
        // through the combo box as it does for a user.
        base(*d, "读取重定向");
        c<QComboBox>(*d, "combo_order")->setCurrentText(order_name);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // 768 less a title bar and a task bar.
        const QSize screen(1366, 700);
        auto* tabs = c<QTabWidget>(*d, "tab_set");
        // Each page is brought to the front in turn, because the minimum height may depend on the
        // page shown. Both the height the layout needs and a minimum set on the dialog must stay
        // within 700.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QVERIFY2(d->minimumSizeHint().height() <= screen.height(),
                     qPrintable(QString::number(d->minimumSizeHint().height())));
            QVERIFY(d->minimumSize().height() <= screen.height());
        }
        QVERIFY2(d->minimumSizeHint().width() <= screen.width(),
                 qPrintable(QString::number(d->minimumSizeHint().width())));
        d->resize(screen);
        QCoreApplication::processEvents();
        // A window does not shrink below its minimum size, so getting exactly the size that was
        // asked for shows that the dialog fits.
        QCOMPARE(d->size(), screen);
        for (const char* b : {"btn_save", "btn_close", "btn_apply"}) {
            auto* button = c<QWidget>(*d, b);
            // The button's position is converted to the dialog's coordinates, as it may sit in a
            // nested container. The whole button, not just a corner, must lie within the dialog.
            const QRect r(button->mapTo(d.get(), QPoint(0, 0)), button->size());
            QVERIFY2(d->rect().contains(r), b);
        }
        if (order_name == q("批量操作页面")) {
            tabs->setCurrentIndex(1);  // the tallest page
            save_shot(*d, "project_dialog_1366x768.png");
        }
    }

    void run_buttons_have_keyboard_shortcuts() {
        auto d = open();
        const struct {
            const char* button;
            Qt::Key key;
        } keys[] = {{"btn_run", Qt::Key_R},
                    {"btn_dry_run", Qt::Key_D},
                    {"btn_resume", Qt::Key_E},
                    {"btn_run_history", Qt::Key_H}};
        // The four shortcuts are compared as Alt with a letter, so a changed or missing mnemonic
        // in a button text is noticed here.
        for (const auto& k : keys)
            QCOMPARE(c<QPushButton>(*d, k.button)->shortcut(), QKeySequence(Qt::ALT | k.key));
        // Alt+D starts the dry run.
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        d->activateWindow();
        // Shortcuts work in the active window, so being visible is not enough for the key press
        // below.
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        QTest::keyClick(d.get(), Qt::Key_D, Qt::AltModifier);
        QTRY_VERIFY(d->is_running());  // a mnemonic clicks after a short animation
        // The scripted run does not end by itself. Releasing it lets the run finish before the
        // dialog is destroyed at the end of the test.
        script_->release = true;
        QTRY_VERIFY(!d->is_running());
    }

    // ------------------------------------------------------------ runs

    void title_follows_the_run() {
        auto d = open();
        QCOMPARE(d->windowTitle(), q("未知 Wiki - 未命名项目 [停止]"));
        base(*d, "读取重定向");
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [停止]"));
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        QVERIFY(d->is_running());
        // Until the first step arrives the title says that the run is being set up.
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [运行初始化中]"));
        QVERIFY(!c<QPushButton>(*d, "btn_run")->isEnabled());
        QVERIFY(c<QPushButton>(*d, "btn_stop")->isEnabled());
        // What could change the project or close the window is locked during the run, and so is
        // saving the log. Clearing the log stays possible.
        for (const char* name : {"group_baseinfo", "group_setup", "btn_apply", "btn_save",
                                 "btn_close", "check_auto_clear_log", "btn_save_log"})
            QVERIFY2(!c<QWidget>(*d, name)->isEnabled(), name);
        QVERIFY(c<QWidget>(*d, "btn_clear_log")->isEnabled());

        d->set_progress_max(12);
        QCOMPARE(d->windowTitle(),
                 q("ABC Wiki - 项目 [运行初始化中]"));  // a maximum alone refreshes nothing
        // Three steps out of 12 give 25.00 %. The title is refreshed by the steps.
        for (int i = 0; i < 3; ++i) d->plus_progress(1);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 3 / 12 (25.00%)]"));
        // The maximum grows from 12 to 16, and the fourth step then shows 4 of 16, again 25.00 %.
        d->plus_progress_max(4);
        d->plus_progress(1);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 4 / 16 (25.00%)]"));
        // Thirty more steps would make 34. The value has to stop at the maximum of 16 and not run
        // past 100 %.
        for (int i = 0; i < 30; ++i) d->plus_progress(1);
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->value(), 16);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 16 / 16 (100.00%)]"));

        script_->release = true;
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [停止]"));
        // The start and end lines come from the dialog, since the scripted runner logs nothing in
        // this test.
        QCOMPARE(log_lines(*d),
                 (QStringList{q("======运行脚本·开始======"), q("======运行脚本·完成======")}));
        // Saving the log was locked during the run; it becomes available when the run has ended,
        // because there are now lines to save.
        QVERIFY(c<QWidget>(*d, "btn_save_log")->isEnabled());
        QVERIFY(c<QWidget>(*d, "group_setup")->isEnabled());
    }

    // While the run waits for the server the progress area says why and
    // how long, next to the time left at the rate measured so far.
    void waiting_run_says_why_and_how_long() {
        // The dialog takes its time from this counter, in milliseconds, so the time left can be
        // checked without real waiting. The counter is shared and atomic because the clock
        // function is kept outside this test's scope and may be called at another moment than it
        // is set.
        auto now = std::make_shared<std::atomic<qint64>>(1000000);
        ProjectDialog::set_time_source([now] { return now->load(); });
        // The test raises this number to let the runner go on, so the runner sends its next report
        // after the last one has been checked.
        auto step = std::make_shared<std::atomic_int>(0);
        const auto until = [step](int n) {
            // Gives up after about 5 seconds (5000 × 1 ms), so a test that fails early does not
            // leave the runner waiting for a step that will not come.
            for (int i = 0; i < 5000 && step->load() < n; ++i) QThread::msleep(1);
        };
        // Four stages: one step and a wait for the lag, a second step, the end of the wait, and a
        // new wait with another reason. Each pause is held until the test has seen the effect on
        // the window.
        script_->before = [until](RunnerLink& link) {
            link.progress_set_max(4);
            link.progress_plus();
            link.waiting(QStringLiteral("服务器延迟 6 秒（maxlag）"), 6);
            until(1);
            link.progress_plus();
            until(2);
            link.waiting(QString(), 0);
            until(3);
            link.waiting(QStringLiteral("请求过多，30 秒后重试"), 30);
        };
        auto d = open();
        d->resize(1100, 720);
        d->show();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        auto* status = c<QLabel>(*d, "label_run_status");
        // One step done at the moment of the maximum: no rate yet.
        QTRY_COMPARE(status->text(), q("等待：服务器延迟 6 秒（maxlag）"));
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 1 / 4 (25.00%)]"));
        save_shot(*d, "run_waiting_maxlag.png");
        // Two of four items in 20 s: two more take 20 s.
        *now += 20000;
        *step = 1;
        // The clock is moved before the step is let through, so the second step is counted at 20
        // seconds. Two steps in 20 seconds are 10 seconds per step, and the two that remain need
        // another 20.
        QTRY_COMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 2 / 4 (50.00%)]"));
        QCOMPARE(status->text(), q("等待：服务器延迟 6 秒（maxlag）　预计剩余 20 秒"));
        *step = 2;
        // A wait with an empty reason ends the waiting text and leaves the estimate in place.
        QTRY_COMPARE(status->text(), q("预计剩余 20 秒"));
        *step = 3;
        QTRY_COMPARE(status->text(), q("等待：请求过多，30 秒后重试　预计剩余 20 秒"));
        script_->release = true;
        QTRY_VERIFY(!d->is_running());
        // Neither a reason nor an estimate may stay on the window when the run is over, although
        // this run ended during a wait.
        QCOMPARE(status->text(), QString());
        // The time source is static; an empty function takes the test's clock out again, so that
        // dialogs of later tests do not see a time that stands still.
        ProjectDialog::set_time_source({});
    }

    void raise_before_any_maximum_sets_it() {
        // No maximum is set before the first raise. The first 5 therefore becomes the maximum and
        // the second makes it 10; with two steps done the title shows 2 of 10, which is 20.00 %.
        script_->before = [](RunnerLink& link) {
            link.progress_plus_max(5);
            link.progress_plus();
            link.progress_plus_max(5);
            link.progress_plus();
        };
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        QTRY_COMPARE(c<QProgressBar>(*d, "progress_run")->value(), 2);
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->maximum(), 10);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 2 / 10 (20.00%)]"));
        // The script is never released here, so it is the stop that ends the run. The call has to
        // come back with the run over, as the next line checks without waiting.
        d->stop_and_wait();
        QVERIFY(!d->is_running());
    }

    void reports_sent_together_keep_their_order() {
        // Everything below reaches the dialog as one batch: steps stop at the
        // maximum of their moment, so steps on either side of a raise must
        // not be added up together, and the end line comes after every line.
        script_->before = [](RunnerLink& link) {
            link.progress_set_max(2);
            // Five steps against a maximum of 2 leave the value at 2. The raise makes the maximum
            // 5 and one more step makes the value 3. Adding the six steps together first would
            // give 5 instead.
            for (int i = 0; i < 5; ++i) link.progress_plus();
            link.progress_plus_max(3);
            link.progress_plus();
            link.log(QStringLiteral("[ABC] 最后一行"));
        };
        // Released before the start, so the runner sends its reports and ends right away, and the
        // end comes close behind them.
        script_->release = true;
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->maximum(), 5);
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->value(), 3);
        QCOMPARE(log_lines(*d), (QStringList{q("======运行脚本·开始======"), q("[ABC] 最后一行"),
                                             q("======运行脚本·完成======")}));
    }

    void stop_logs_at_once_and_the_end_follows() {
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        script_->before = [](RunnerLink& link) { link.log(QStringLiteral("[ABC] 第一行")); };
        click(*d, "btn_run");
        // The start line and the runner's line are waited for first, so that the two lines of the
        // stop have a known place behind them.
        QTRY_COMPARE(log_lines(*d).size(), 2);
        click(*d, "btn_stop");
        // A stop can be asked for once per run, so the button is disabled by its own click.
        QVERIFY(!c<QPushButton>(*d, "btn_stop")->isEnabled());
        // Compared straight after the click without waiting for the runner: these two lines come
        // from the dialog itself and must be there at once.
        QCOMPARE(log_lines(*d).mid(2),
                 (QStringList{q("======停止运行======"), q("请等待脚本运行完已经开始的任务…")}));
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(log_lines(*d),
                 (QStringList{q("======运行脚本·开始======"), q("[ABC] 第一行"),
                              q("======停止运行======"), q("请等待脚本运行完已经开始的任务…"),
                              q("======运行脚本·中止======")}));
        // A run that finishes after a stop still counts as stopped.
        script_->release = false;
        script_->end_code = 1;
        // Clearing the log is switched off so that the lines of the first run stay and both runs
        // can be counted at the end.
        c<QCheckBox>(*d, "check_auto_clear_log")->setChecked(false);
        click(*d, "btn_run");
        click(*d, "btn_stop");
        QTRY_VERIFY(!d->is_running());
        // The script returned 1, the same code with which an unstopped run is reported as
        // finished. After a stop the last line must still say that the run was broken off.
        QCOMPARE(log_lines(*d).last(), q("======运行脚本·中止======"));
        QCOMPARE(log_lines(*d).first(), q("======运行脚本·开始======"));
        QCOMPARE(log_lines(*d).count(q("======运行脚本·开始======")), 2);
    }

    void auto_clear_log_empties_the_panel() {
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        script_->release = true;
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        // Two runs wrote two lines each, but the second start has cleared the panel, so two lines
        // remain. With clearing switched off the third run adds its two and makes four.
        QCOMPARE(log_lines(*d).size(), 2);
        c<QCheckBox>(*d, "check_auto_clear_log")->setChecked(false);
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(log_lines(*d).size(), 4);
        click(*d, "btn_clear_log");
        // An empty panel leaves nothing to clear or to save, so both buttons are disabled.
        QVERIFY(!c<QWidget>(*d, "btn_clear_log")->isEnabled());
        QVERIFY(!c<QWidget>(*d, "btn_save_log")->isEnabled());
    }

    void dry_run_button_starts_a_dry_run_and_reviews_its_plan() {
        auto d = open();
        auto* run = c<QPushButton>(*d, "btn_run");
        auto* dry = c<QPushButton>(*d, "btn_dry_run");
        QVERIFY(!run->isEnabled());
        QVERIFY(!dry->isEnabled());
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        QVERIFY(run->isEnabled());
        QVERIFY(dry->isEnabled());
        // The journals lie in a folder derived from the settings' base folder, so each test row
        // has a set of its own and can count the files.
        const QDir runs(RunJournal::folder(settings_->base_folder()));
        const auto journals = [&runs] {
            return runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
        };

        // A dry run that plans nothing opens no review.
        script_->release = true;
        click(*d, "btn_dry_run");
        QTRY_VERIFY(!d->is_running());
        // The dry run applies the project first, just as a real run does.
        QCOMPARE(stored_, 1);
        QVERIFY(d->review_dialog() == nullptr);
        QCOMPARE(journals().size(), 1);
        const QString first_name = journals().first();
        // The header is the proof that the run was dry: its mode is "dry", and the log says so to
        // the user.
        Result<JournalReading> first = read_journal_file(runs.filePath(first_name));
        QVERIFY(first);
        QCOMPARE(first->header.value("mode", ""), std::string("dry"));
        QVERIFY(log_lines(*d).contains(q("模拟运行：照常读取，不向维基发送任何修改。")));

        // One that plans writes: the run goes as a real one does, then the plan
        // is reviewed and what is left ticked is handed on.
        script_->release = false;
        // This run is held open, which gives the test time to add planned entries to its journal
        // before the dialog reads the plan at the end.
        click(*d, "btn_dry_run");
        QVERIFY(d->is_running());
        QVERIFY(!run->isEnabled());
        QVERIFY(!dry->isEnabled());
        QVERIFY(c<QPushButton>(*d, "btn_stop")->isEnabled());
        // The journal appears soon after the start and not necessarily at once, so the test waits
        // for the second file. Taking out the first name then leaves the name of the new one.
        QTRY_COMPARE(journals().size(), 2);
        QStringList names = journals();
        names.removeOne(first_name);
        const QString second_name = names.first();
        QFile journal(runs.filePath(second_name));
        QVERIFY(journal.open(QIODevice::Append));
        long long entry = 0;
        for (const char* title : {"审阅甲", "审阅乙"}) {
            // Entries are unique within a run.
            const Json planned = {{"kind", "planned"},
                                  {"entry", ++entry},
                                  {"status", "dry"},
                                  {"action", "delete"},
                                  {"title", title}};
            // A journal holds one JSON object per line, so the line break is part of the entry.
            journal.write(QByteArray::fromStdString(planned.dump()) + '\n');
        }
        // Closed before the run is released, so that both entries are in the file when the dialog
        // reads the plan from it.
        journal.close();
        script_->release = true;
        QTRY_VERIFY(!d->is_running());
        QTRY_VERIFY(d->review_dialog() != nullptr);
        ReviewDialog* review = d->review_dialog();
        QVERIFY(review->isVisible());
        QCOMPARE(review->plan().entries.size(), size_t(2));
        // The run id is the journal's file name without its ending, so the plan shown is the one
        // of the second run.
        QCOMPARE(review->plan().run_id() + QStringLiteral(".jsonl"), second_name);
        // One of the two entries is unticked, so the plan that is applied has a single item, as
        // the log line below says.
        review->set_ticked(0, false);
        review->findChild<QPushButton*>(QStringLiteral("btn_apply"))->click();
        // 应用 starts a run of the plan: its journal names the plan it sends.
        QVERIFY(log_lines(*d).contains(q("应用计划：1 项")));
        // The plan's window closes once its entries are handed on. The script is still released,
        // so the run that applies them ends by itself.
        QTRY_VERIFY(d->review_dialog() == nullptr);
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(journals().size(), 3);
        names = journals();
        names.removeOne(first_name);
        names.removeOne(second_name);
        Result<JournalReading> applied = read_journal_file(runs.filePath(names.first()));
        QVERIFY(applied);
        QCOMPARE(applied->header.value("run_kind", ""), std::string("apply"));
        QCOMPARE(applied->header.value("mode", ""), std::string("real"));
        // The new journal is a real run of kind "apply" and names the dry run it came from. That
        // link is how the two runs can be matched later.
        QCOMPARE(applied->header.value("plan_run_id", "") + ".jsonl", second_name.toStdString());

        // A real run reviews nothing.
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        QVERIFY(d->review_dialog() == nullptr);
        QCOMPARE(journals().size(), 4);
    }

    void run_history_resumes_retries_and_undoes_past_runs() {
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        auto* resume = c<QPushButton>(*d, "btn_resume");
        const QDir runs(RunJournal::folder(settings_->base_folder()));
        QStringList seen;
        // The journal of the run started last (names sort by their start).
        const auto newest = [&] {
            // Names already taken up in seen are removed, so exactly one must remain. Otherwise
            // the result is an empty path, which the callers check or which leads to an unreadable
            // header.
            QStringList names = runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
            for (const QString& n : seen) names.removeOne(n);
            if (names.size() != 1) return QString();
            seen << names.first();
            return runs.filePath(names.first());
        };
        const auto header_of = [](const QString& path) {
            Result<JournalReading> r = read_journal_file(path);
            // An unreadable journal gives an empty object, so that the comparisons of its values
            // fail with their own message instead of stopping here.
            return r ? r->header : Json();
        };

        // A run that ends well leaves nothing to resume.
        script_->release = true;
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        const QString finished = newest();
        QVERIFY(!finished.isEmpty());
        QVERIFY(!resume->isEnabled());

        // A stopped run with a write the wiki refused: it can be resumed.
        script_->release = false;
        click(*d, "btn_run");
        // The file has to exist before newest() is called, as that function looks once and does
        // not wait.
        QTRY_COMPARE(runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files).size(), 2);
        const QString stopped = newest();
        QVERIFY(!stopped.isEmpty());
        {
            QFile journal(stopped);
            QVERIFY(journal.open(QIODevice::Append));
            // The three lines describe one write from plan to refusal, tied together by entry 1:
            // it was planned, sent once, and answered with an error.
            for (const Json& line :
                 {Json{{"kind", "planned"}, {"entry", 1}, {"action", "edit"}, {"title", "历史甲"}},
                  Json{{"kind", "sent"}, {"entry", 1}, {"attempt", 1}},
                  Json{{"kind", "result"},
                       {"entry", 1},
                       {"status", "error"},
                       {"code", "protectedpage"},
                       {"info", "protected"}}})
                journal.write(QByteArray::fromStdString(line.dump()) + '\n');
        }
        click(*d, "btn_stop");
        QTRY_VERIFY(!d->is_running());
        // The run was stopped and its journal has a failed entry, so Resume is now offered. After
        // the run that finished well it was not.
        QVERIFY(resume->isEnabled());

        script_->release = true;
        click(*d, "btn_resume");
        QTRY_VERIFY(!d->is_running());
        const Json resumed = header_of(newest());
        QCOMPARE(resumed.value("run_kind", ""), std::string("resume"));
        // The new run names the one it goes on with by its run id, which is the file name without
        // ".jsonl".
        QCOMPARE(resumed.value("resumes", "") + ".jsonl",
                 QFileInfo(stopped).fileName().toStdString());
        // The resumed run ended well, so there is nothing left to go on with.
        QVERIFY(!resume->isEnabled());

        // The history lists the three runs, newest first; what it asks for
        // is run once it is closed.
        const auto from_history = [&](int row, const char* button) {
            // The click on the history button does not return until the history is closed, so the
            // work inside it is scheduled first and runs from the history's own event loop. The
            // references captured here stay valid, because the click ends before from_history
            // does.
            QTimer::singleShot(0, d.get(), [&, row, button] {
                auto* history = d->findChild<RunHistoryDialog*>();
                QVERIFY(history);
                auto* table = history->findChild<QTableWidget*>(QStringLiteral("runHistoryTable"));
                // There must be a row for each run started so far, which is as many as the names
                // collected in seen.
                QCOMPARE(table->rowCount(), seen.size());
                table->selectRow(row);
                auto* b = history->findChild<QPushButton*>(QString::fromLatin1(button));
                QVERIFY(b->isEnabled());
                b->click();
            });
            click(*d, "btn_run_history");
        };
        // With the newest on top, row 0 is the resumed run, row 1 the stopped one and row 2 the
        // first. The stopped run has the failed entry to try again.
        from_history(1, "retryFailedButton");
        QTRY_VERIFY(!d->is_running());
        const Json retried = header_of(newest());
        QCOMPARE(retried.value("run_kind", ""), std::string("retry"));
        QCOMPARE(retried.value("retries_run_id", "") + ".jsonl",
                 QFileInfo(stopped).fileName().toStdString());

        // Undoing asks first, so a Yes has to be ready before the history is opened.
        answers_ = q("Y");
        // The retry added a run on top, which moves the first, finished run down to row 3.
        from_history(3, "undoRunButton");
        QTRY_VERIFY(!d->is_running());
        const Json undone = header_of(newest());
        QCOMPARE(undone.value("run_kind", ""), std::string("undo"));
        QCOMPARE(undone.value("undoes", "") + ".jsonl",
                 QFileInfo(finished).fileName().toStdString());
        // The last box is the question that the prepared Yes has answered.
        QVERIFY(boxes().last().contains(q("是否撤销运行")));
    }

    // The history names its project, gives start times in local time as the
    // log does, and each run's state and counts in their own columns; its
    // two openers say where the file is when the desktop cannot open it.
    void run_history_shows_local_times_and_counts() {
        const QByteArray old_tz = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        // The C library keeps its own copy of the zone; tzset makes it read the changed variable.
        // The old value is put back below in the same way, once the table has been read.
        tzset();
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        script_->release = true;
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        const QDir runs(RunJournal::folder(settings_->base_folder()));
        const QStringList names = runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString journal = runs.filePath(names.first());
        Result<JournalReading> reading = read_journal_file(journal);
        QVERIFY(reading);
        // The time in the journal is parsed with milliseconds and serves as the source of the
        // expected cell, so the test does not depend on when it runs.
        const QDateTime started = QDateTime::fromString(
            QString::fromStdString(reading->header.value("started", "")), Qt::ISODateWithMs);
        QVERIFY(started.isValid());

        // Both openers are to fail in this test, so that the message with the path appears for
        // each of them.
        desktop_opens_ = false;
        QStringList cells;
        QString title;
        // Scheduled before the click, as the history blocks until it is closed. What is read goes
        // into variables outside, and the comparisons follow after the zone has been put back.
        QTimer::singleShot(0, d.get(), [&] {
            auto* history = d->findChild<RunHistoryDialog*>();
            QVERIFY(history);
            title = history->windowTitle();
            auto* table = history->findChild<QTableWidget*>(QStringLiteral("runHistoryTable"));
            for (int col = 0; col < table->columnCount(); ++col)
                cells << table->item(0, col)->text();
            history->findChild<QPushButton*>(QStringLiteral("openJournalButton"))->click();
            history->findChild<QPushButton*>(QStringLiteral("openResultsButton"))->click();
            // Closes the history without asking for a run; without it the click below would not
            // come back.
            history->reject();
        });
        click(*d, "btn_run_history");
        qputenv("TZ", old_tz);
        tzset();

        QCOMPARE(title, q("运行历史 - 项目"));
#ifdef Q_OS_WIN
        // Windows takes its zone from its own settings, never from TZ.
        const QDateTime shown = started.toLocalTime();
#else
        // The expected time is worked out with a named zone, so it is still right after TZ has
        // been put back.
        const QDateTime shown = started.toTimeZone(QTimeZone("Asia/Shanghai"));
#endif
        // The run wrote nothing, so all four counts in the last column are 0.
        QCOMPARE(cells, (QStringList{shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                     q("运行"), q("完成"), q("完成 0，无改动 0，跳过 0，失败 0")}));
        // The results workbook has the name of its journal with another ending and lies in the
        // same folder.
        const QString results =
            runs.filePath(QFileInfo(journal).completeBaseName() + QStringLiteral(".xlsx"));
        QCOMPARE(opened_, (QStringList{journal, results}));
        const QString hint = q("! 提示: 系统没有可以打开它的程序，请手动打开：\n");
        // Looks at the last two boxes, one per opener, in the order of the clicks.
        QCOMPARE(boxes().mid(boxes().size() - 2),
                 (QStringList{hint + QDir::toNativeSeparators(journal),
                              hint + QDir::toNativeSeparators(results)}));
    }

    void template_button_asks_then_runs_the_one_shot_task() {
        auto d = open();
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("book.xlsx"));
        set(*d, "edit_wikitext_dir", P("wikitext"));
        // After No nothing may have happened: no run, no log line and no save. The question itself
        // must have been the only box.
        answers_ = q("N");
        click(*d, "pushButton_excel_create_template");
        QVERIFY(!d->is_running());
        QCOMPARE(log_lines(*d), QStringList());
        QCOMPARE(stored_, 0);
        QCOMPARE(boxes(), QStringList{q("? 确认: 是否要自动生成保存SMW属性用的模板？")});
        answers_ = q("Y");
        script_->release = true;
        click(*d, "pushButton_excel_create_template");
        // The project is saved during the click, so this holds before the run has ended.
        QCOMPARE(stored_, 1);
        QTRY_VERIFY(!d->is_running());
        // The runner factory was given the name of the one-shot task, which shows that this was
        // not an ordinary run of the order.
        QCOMPARE(script_->order_once, q("create_template"));
    }

    void refused_apply_starts_nothing() {
        auto d = open();
        base(*d, "读取重定向");
        // base() makes Run available, but the output workbook is still missing. The run has to
        // stop at that message, before the start line is logged.
        click(*d, "btn_run");
        QVERIFY(!d->is_running());
        QCOMPARE(boxes(), QStringList{q("! 错误: 保存读取数据的Excel文件未指定，请检查。")});
        QCOMPARE(log_lines(*d), QStringList());
    }

    void closing_during_a_run_asks_first() {
        auto d = open();
        d->show();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        QVERIFY(d->is_running());
        answers_ = q("N");
        // Escape takes the same way as closing the window: it asks, and after No the window and
        // the run both go on.
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QVERIFY(d->isVisible());
        QVERIFY(d->is_running());
        QCOMPARE(boxes(), QStringList{q("? 确认: 任务正在运行中，是否停止运行并关闭窗口？")});
        answers_ = q("N");
        // close() returns false when the dialog refuses it, and the second No must have this
        // effect too.
        QVERIFY(!d->close());
        QVERIFY(d->is_running());
        answers_ = q("Y");
        // The script is not released, so Yes has to stop the run. close() must come back with the
        // run over, because the checks after it do not wait.
        QVERIFY(d->close());
        QVERIFY(!d->isVisible());
        QVERIFY(!d->is_running());
        QCOMPARE(log_lines(*d).last(), q("======运行脚本·中止======"));
    }

    void closing_when_idle_asks_nothing() {
        auto d = open();
        d->show();
        // With no run going on, Escape closes the window straight away and no question appears.
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QVERIFY(!d->isVisible());
        QCOMPARE(boxes(), QStringList());
    }

    void save_shortcuts_apply_and_close() {
        // Ctrl is tried with the main Return key and with the Enter key of the number pad, which
        // Qt reports as two different keys. Each round uses a new dialog, as the shortcut closes
        // it.
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            auto d = open();
            d->show();
            d->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(d.get()));
            base(*d, "读取重定向");
            set(*d, "edit_redirect_path", P("r.xlsx"));
            QTest::keyClick(d.get(), Qt::Key(key), Qt::ControlModifier);
            QTRY_VERIFY(!d->isVisible());
        }
        // One save for each of the two keys: the dialogs did not just close, they applied the
        // project first.
        QCOMPARE(stored_, 2);
    }

    // ------------------------------------------------------------ log panel

    void log_lines_arrive_in_order_from_many_threads() {
        constexpr int workers = 10, per_worker = 2000;
        script_->before = [](RunnerLink& link) {
            // Ten threads log at the same time through one link. They are joined before the
            // function returns, because they hold a reference to the link and the last line must
            // come after theirs.
            std::vector<std::thread> pool;
            for (int w = 0; w < workers; ++w)
                pool.emplace_back([&link, w] {
                    for (int i = 0; i < per_worker; ++i)
                        link.log(
                            QStringLiteral("[线程-%1] %2").arg(w, 2, 10, QLatin1Char('0')).arg(i));
                });
            for (auto& t : pool) t.join();
        };
        script_->release = true;
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 20000);
        const QStringList lines = log_lines(*d);
        // 10 × 2000 lines from the threads and the two lines of the dialog make 20002, so no line
        // may be lost or doubled.
        QCOMPARE(lines.size(), workers * per_worker + 2);
        QCOMPARE(lines.first(), q("======运行脚本·开始======"));
        QCOMPARE(lines.last(), q("======运行脚本·完成======"));
        // Holds the number expected next from each worker. Lines of different workers may mix
        // freely; the order has to be kept within one worker.
        std::vector<int> next(workers, 0);
        for (int i = 1; i + 1 < lines.size(); ++i) {
            // In "[线程-03] 17" the two digits of the worker start at index 4, and the line number
            // follows the first blank.
            const int w = lines[i].mid(4, 2).toInt();
            const int n = lines[i].section(QLatin1Char(' '), 1).toInt();
            QCOMPARE(n, next[w]);
            ++next[w];
        }
    }

    void log_line_with_markup_stays_plain_text() {
        auto d = open();
        // The line looks like HTML and contains an ampersand. It has to come back from the panel
        // letter by letter, without being taken for formatting.
        d->log(q("<b>[[模板:甲]]</b> & 乙"));
        QCOMPARE(log_lines(*d), QStringList{q("<b>[[模板:甲]]</b> & 乙")});
        QVERIFY(c<QWidget>(*d, "btn_save_log")->isEnabled() ==
                false);  // not re-evaluated by a line
    }

    void save_log_as_log_and_as_txt() {
        const double id =
            store(with_tmp(R"({"id":0.5,"wikikey":"ABC","name":"测试","order":"读取重定向",
              "redirect_path":"$T/r.xlsx"})",
                           T));
        auto d = open(id);
        d->log(q("第一行"));
        d->log(q("第二行"));
        set(*d, "edit_name", q("未应用的名字"));
        mkdir("logs");
        // The picker is answered with a path in a new folder, so that the folder remembered
        // afterwards cannot be one that was known before.
        picks_ << P("logs/run.log");
        d->button_save_log();
        QCOMPARE(requests_.size(), 1);
        QCOMPARE(requests_[0].title, q("选择保存的位置"));
        QCOMPARE(requests_[0].filter, q("日志文件(*.log *.txt)"));
        const QString start = QFileInfo(requests_[0].start).fileName();
        // The proposed name is made of the key, the project name, the date and the time. The name
        // typed above was not applied, so the stored one must be used.
        QVERIFY2(QRegularExpression(q("^ABC_测试_\\d{8}_\\d{6}\\.log$")).match(start).hasMatch(),
                 qPrintable(start));
        QCOMPARE(QFileInfo(requests_[0].start).absolutePath(),
                 T);  // base_path without a remembered folder
        QFile f(P("logs/run.log"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The file is plain UTF-8 without a byte order mark at its start.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
#ifdef Q_OS_WIN
        // A text file in Windows' form: its lines end in CR LF.
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
#endif
        const QStringList lines =
            QString::fromUtf8(bytes).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
        // Two lines and no third, empty one: the file does not end with a line break.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(q(" 第一行")));
        QVERIFY(lines[1].endsWith(q(" 第二行")));
        QCOMPARE(QString::fromStdString(settings_->params()["last_log_path"].get<std::string>()),
                 P("logs"));

        // .txt: written, folder not remembered; the next save starts in the remembered one.
        mkdir("other");
        picks_ << P("other/run.txt");
        d->button_save_log();
        QVERIFY(QFileInfo(P("other/run.txt")).isFile());
        QCOMPARE(QString::fromStdString(settings_->params()["last_log_path"].get<std::string>()),
                 P("logs"));
        // The second dialog starts in the folder remembered from the .log file, while saving a
        // .txt file leaves that memory as it was.
        QCOMPARE(QFileInfo(requests_[1].start).absolutePath(), P("logs"));

        // A cancelled dialog writes nothing.
        d->button_save_log();
        // The dialog was asked a third time, but with no pick left it counted as cancelled. No box
        // may appear for that.
        QCOMPARE(requests_.size(), 3);
        QCOMPARE(boxes(), QStringList());
    }

    void save_log_failure_is_reported() {
        auto d = open();
        d->log(q("行"));
        // The folder does not exist, so the file cannot be opened for writing. The failure has to
        // be shown, and the folder must not be remembered.
        picks_ << P("no/such/folder/x.log");
        d->button_save_log();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].title, q("错误"));
        QVERIFY(shown_[0].text.startsWith(q("日志保存失败")));
        QVERIFY(!settings_->params().contains("last_log_path"));
    }

    // ------------------------------------------------------------ pickers

    void workbook_picker_proposes_backup_folder() {
        auto d = open();
        order(*d, "上传Excel文件（模板）");
        picks_ << P("wb/book.xlsx");
        click(*d, "btn_template_path");
        QCOMPARE(requests_.last().kind, ProjectFileDialogs::Kind::OpenFile);
        QCOMPARE(requests_.last().title, q("选择要上传的Excel文件"));
        QCOMPARE(requests_.last().filter, q("Excel 工作薄(*.xlsx *.xls)"));
        // With an empty field and no remembered folder the picker starts in the current folder of
        // the program.
        QCOMPARE(requests_.last().start, QDir::currentPath());
        QCOMPARE(c<QLineEdit>(*d, "edit_template_file_path")->text(), P("wb/book.xlsx"));
        // The backup field was empty, so the picker fills it with the wikitext folder beside the
        // chosen workbook.
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("wb/wikitext"));
        QVERIFY(!QFileInfo::exists(P("wb/wikitext")));  // made by validation, not here
        // A chosen backup folder stays; the next picker starts in the last folder.
        set(*d, "edit_wikitext_dir", P("wikitext"));
        set(*d, "edit_template_file_path", QString());
        picks_ << P("book.xlsx");
        // The workbook field has been emptied, so the picker falls back to the folder of the last
        // pick. The backup folder that was set by hand must stay, although the new workbook lies
        // elsewhere.
        click(*d, "btn_template_path");
        QCOMPARE(requests_.last().start, P("wb"));
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("wikitext"));
        // A field with a path starts there, whatever the last folder.
        picks_ << QString();
        click(*d, "btn_template_path");
        QCOMPARE(requests_.last().start, P("book.xlsx"));
        // The empty pick counts as cancelled, so the field keeps its path.
        QCOMPARE(c<QLineEdit>(*d, "edit_template_file_path")->text(), P("book.xlsx"));
    }

    void folder_pickers_propose_backup_folder_data() {
        // Columns are the order, the picker button, the field it fills, the backup field that gets
        // the proposal and the title of the file dialog.
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("title");
        QTest::newRow("文本") << q("以文本更新") << q("pushButton_text_dir")
                              << q("lineEdit_text_dir") << q("lineEdit_text_wikitext_dir")
                              << q("选择需要上传Lua所在的目录");
        QTest::newRow("保存") << q("批量操作页面") << q("pushButton_load_save_dir")
                              << q("lineEdit_load_save_dir") << q("lineEdit_load_save_wikitext_dir")
                              << q("选择读取到的源代码文本保存的目录");
        QTest::newRow("JSON") << q("上传Excel文件（JSON）") << q("btn_excel_path_json")
                              << q("edit_excel_path_json") << q("edit_wikitext_dir_excel_json")
                              << q("选择要上传的Excel文件");
        QTest::newRow("简易") << q("上传Excel文件（简易）") << q("btn_excel_path")
                              << q("edit_excel_path") << q("edit_wikitext_dir_2")
                              << q("选择要上传的Excel文件");
    }
    void folder_pickers_propose_backup_folder() {
        QFETCH(QString, order);
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, backup);
        QFETCH(QString, title);
        auto d = open();
        c<QComboBox>(*d, "combo_order")->setCurrentText(order);
        // The saving page needs this option before its picker can be clicked. For the other orders
        // the tick changes nothing that this test looks at.
        click(*d, "checkBox_load_save_sync");
        // The kind of picker is told from the field's name: those with "excel" in it choose a
        // workbook, the others a folder.
        const bool folder = !field.contains(q("excel"));
        const QString chosen = folder ? P("src") : P("wb/book.xlsx");
        picks_ << chosen;
        click(*d, button.toLatin1().constData());
        QCOMPARE(requests_.last().title, title);
        QCOMPARE(c<QLineEdit>(*d, field.toLatin1().constData())->text(), chosen);
        // For a folder the proposal lies inside it, for a workbook beside it: src gives
        // src/wikitext, and wb/book.xlsx gives wb/wikitext.
        QCOMPARE(c<QLineEdit>(*d, backup.toLatin1().constData())->text(),
                 folder ? P("src/wikitext") : P("wb/wikitext"));
    }

    void last_folder_lasts_until_apply() {
        auto d = open();
        base(*d, "上传图片");
        picks_ << P("img");
        click(*d, "button_upload_dir");
        QCOMPARE(requests_.last().kind, ProjectFileDialogs::Kind::Folder);
        QCOMPARE(requests_.last().title, q("选择需要上传图片的目录"));
        // The folder is remembered in the project as soon as it is picked, before an Apply.
        QCOMPARE(d->project().text("last_dir"), P("img"));
        set(*d, "edit_upload_dir", QString());
        click(*d, "button_upload_dir");  // cancelled
        // The field was emptied, so the start can come only from the remembered folder. Cancelling
        // leaves that folder and the empty field as they are.
        QCOMPARE(requests_.last().start, P("img"));
        QCOMPARE(c<QLineEdit>(*d, "edit_upload_dir")->text(), QString());
        QCOMPARE(d->project().text("last_dir"), P("img"));
        set(*d, "edit_upload_dir", P("img"));
        QVERIFY(d->button_apply());
        // Apply rebuilds the record without the remembered folder, so the next picker with an
        // empty field starts in the current folder again.
        QVERIFY(!d->project().has("last_dir"));
        set(*d, "edit_upload_dir", QString());
        click(*d, "button_upload_dir");
        QCOMPARE(requests_.last().start, QDir::currentPath());
    }

    void last_folder_picked_after_apply_reaches_the_settings_file() {
        auto d = open();
        base(*d, "上传图片");
        set(*d, "edit_upload_dir", P("img"));
        // The project must be stored once, since a folder picked later is added to the stored
        // record.
        QVERIFY(d->button_apply());
        const auto id = d->project().id();
        QVERIFY(id.has_value());
        picks_ << P("src");
        click(*d, "button_upload_dir");
        QCOMPARE(QString::fromStdString(stored(*id)["last_dir"].get<std::string>()), P("src"));
        // Reads the settings from the disk again, so the check does not look at the values still
        // in memory.
        const AppSettings reread = AppSettings::load(T);
        Json reread_params = reread.params();
        // The pointer leads into the list, so the copy of the parameters made above has to stay
        // alive as long as it is used.
        const Json* on_disk = ProjectList(reread_params).record(*id);
        QVERIFY(on_disk);
        QCOMPARE(ProjectRecord(*on_disk).text("last_dir"), P("src"));
        // Only the folder: the field the picker filled waits for Apply.
        QCOMPARE(ProjectRecord(*on_disk).text("upload_dir"), P("img"));
    }

    void last_folder_that_is_gone_is_ignored() {
        auto d = open();
        order(*d, "批量删除 / 恢复");
        // This pick makes wb the remembered folder, which is then deleted. The field is emptied
        // too, so that its own path does not decide the start.
        picks_ << P("wb/book.xlsx");
        click(*d, "btn_del_path");
        QCOMPARE(
            requests_.last().filter,
            q("所有支持类型(*.xlsx *.xls *.txt);;Excel 工作薄(*.xlsx *.xls);;文本文件(*.txt)"));
        QVERIFY(QDir(P("wb")).removeRecursively());
        set(*d, "edit_del_path", QString());
        click(*d, "btn_del_path");
        // A remembered folder that no longer exists is passed over, and the picker starts in the
        // current folder.
        QCOMPARE(requests_.last().start, QDir::currentPath());
    }

    void file_without_folder_part_keeps_last_folder() {
        auto d = open();
        order(*d, "读取重定向");
        // The pick waits in the list while the order changes; the image folder picker is the first
        // to take it and so sets the remembered folder.
        picks_ << P("img");
        order(*d, "上传图片");
        click(*d, "button_upload_dir");
        order(*d, "读取重定向");
        // A bare name without a folder goes into the field as it is. It has no folder to remember,
        // so the image folder from before must stay.
        picks_ << q("报告");
        click(*d, "btn_redirect_excel_path");
        QCOMPARE(requests_.last().kind, ProjectFileDialogs::Kind::SaveFile);
        QCOMPARE(c<QLineEdit>(*d, "edit_redirect_path")->text(), q("报告"));
        QCOMPARE(d->project().text("last_dir"), P("img"));
    }

    void openers_open_existing_paths_only() {
        auto d = open();
        order(*d, "上传Excel文件（模板）");
        // The field is still empty, so there is no target. The opener shows a message and does not
        // pass anything to the desktop.
        click(*d, "btn_open_template_path");
        QCOMPARE(boxes(), QStringList{q("! 错误: 指定的目标不存在，请检查！")});
        QCOMPARE(opened_, QStringList());
        set(*d, "edit_template_file_path", P("book.xlsx"));
        click(*d, "btn_open_template_path");
        set(*d, "edit_wikitext_dir", P("wikitext"));
        click(*d, "btn_open_folder_wikitext");
        // Existing files and folders are handed to the desktop unchanged, in the order of the
        // clicks.
        QCOMPARE(opened_, (QStringList{P("book.xlsx"), P("wikitext")}));
        set(*d, "edit_wikitext_dir", P("gone"));
        click(*d, "btn_open_folder_wikitext");
        // One message for the empty field and one for the missing folder; the two successful
        // openings added none.
        QCOMPARE(shown_.size(), 2);
    }

    void opener_without_a_desktop_handler_shows_the_path() {
        auto d = open();
        order(*d, "上传Excel文件（模板）");
        desktop_opens_ = false;
        set(*d, "edit_template_file_path", P("book.xlsx"));
        click(*d, "btn_open_template_path");
        // The file exists, so the desktop is asked first. The message with the path follows
        // because the hook reports that nothing could open it.
        QCOMPARE(opened_, QStringList{P("book.xlsx")});
        QCOMPARE(boxes(), QStringList{q("! 提示: 系统没有可以打开它的程序，请手动打开：\n") +
                                      QDir::toNativeSeparators(P("book.xlsx"))});
    }
};

QTEST_MAIN(ProjectDialogTest)
#include "project_dialog_test.moc"
