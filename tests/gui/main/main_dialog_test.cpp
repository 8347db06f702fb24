// The main window on the offscreen platform: list, filter, copy, delete, the
// consistency sweep, open project dialogs, closing and logout, and what the
// settings file holds after each.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <memory>

#include "app/app_settings.h"
#include "main_dialog.h"
#include "message_box.h"
#include "project_dialog.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {
QString q(const char* s) { return QString::fromUtf8(s); }

// Makes one record. The id inside it must match the key it is stored under, which config_with sees
// to.
Json project(double id, const char* key, const char* name) {
    return Json{
        {"id", id}, {"wikikey", key}, {"name", name}, {"desc", "说明"}, {"order", "以文本更新"}};
}

// A settings document with these projects in this order.
Json config_with(std::initializer_list<Json> projects) {
    // A project is stored twice: its record in alldata under the text key of its id, and the bare
    // id in alldata_order, which gives the order of the list. The window drops entries on which
    // the two disagree, as sweep_mends_a_damaged_file shows.
    Json p = {{"autologin", false},
              {"userinfo", {{"name", "测试用户"}, {"id", 7}, {"userimg", ""}}}};
    // Both are created even for an empty list, so the document holds an empty object and an empty
    // array where untouched values would be null or absent.
    p["alldata"] = Json::object();
    p["alldata_order"] = Json::array();
    for (const Json& r : projects) {
        p["alldata"][project_id_key(r["id"].get<double>()).toStdString()] = r;
        // The id is copied from the record and not converted, so both places hold the same double.
        p["alldata_order"].push_back(r["id"]);
    }
    return p;
}

// A project dialog whose "run" is a real thread, as the program's dialog has.
class RunningDialog : public QDialog {
    Q_OBJECT
public:
    // The thread starts with the dialog, checks stop_ about every 5 ms and runs on for another 50
    // ms once it is set. That delay is the point: a window that set the flag and destroyed the
    // dialog without waiting would meet a thread that is still running.
    explicit RunningDialog(QWidget* parent) : QDialog(parent, Qt::Window) {
        runner_.reset(QThread::create([this] {
            while (!stop_) QThread::msleep(5);
            QThread::msleep(50);  // a run takes a moment to wind down
        }));
        runner_->start();
    }
    // When the thread still runs, the flag is raised for the test to read, and the thread is then
    // stopped and waited for, so the test program survives to report the failure.
    ~RunningDialog() override {
        // A thread destroyed while running ends the program; record instead.
        if (runner_->isRunning()) {
            *destroyed_running() = true;
            stop_ = true;
            runner_->wait();
        }
    }
    // A static inside the function outlives the dialogs, so the test can read it after they are
    // gone. It also keeps its value between tests and has to be reset before use.
    static std::atomic_bool* destroyed_running() {
        static std::atomic_bool flag{false};
        return &flag;
    }
public slots:
    // Being a slot, it can be called by name through the meta-object system by a caller that does
    // not know this class. A second call does no harm, since waiting for a finished thread returns
    // at once.
    void stop_and_wait() {
        stop_ = true;
        runner_->wait();
    }

private:
    // Declared before runner_, so it is initialized before the constructor body starts the thread
    // that reads it, and it is destroyed after the thread object.
    std::atomic_bool stop_{false};
    std::unique_ptr<QThread> runner_;
};
}  // namespace

// Tests the window through its settings file. A test builds a document, open() writes it as
// config.dat in a temporary folder, loads it and shows the window; the test then triggers actions
// by object name and compares the tree, the filter box and the file read back from disk. Message
// boxes are answered by a hook and kept in shown_. Project dialogs come from a factory, so most
// tests open a plain QDialog in place of the program's own.
class MainDialogTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    // The window is constructed on *settings_, so the settings must outlive it. This order of
    // declaration gives that on destruction, and cleanup does the same by hand.
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<MainDialog> window_;
    QList<MessageBox::Shown> shown_;
    // The reply to questions, read at the moment a box would appear, so a test can change it
    // between two steps. Other kinds of box get Ok.
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;

    QString config_path() const { return dir_->filePath(QStringLiteral("config.dat")); }
    // Reads the disk anew at each call, so a comparison shows what was really saved and not what
    // the window holds in memory. A file that cannot be opened gives a null value, and text that
    // is not JSON gives a discarded one without throwing.
    Json file() const {
        QFile f(config_path());
        if (!f.open(QIODevice::ReadOnly)) return Json();
        return Json::parse(f.readAll().toStdString(), nullptr, false);
    }
    void write_file(const Json& doc) {
        QFile f(config_path());
        // In a helper QVERIFY returns from the helper alone; the failure is recorded, but the
        // calling test goes on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(doc.dump()));
    }
    // The order matters: the file must exist before the settings load it, and the settings before
    // the window is built on them.
    void open(const Json& doc) {
        write_file(doc);
        settings_ = std::make_unique<AppSettings>(AppSettings::load(dir_->path()));
        window_ = std::make_unique<MainDialog>(*settings_);
        window_->show();
    }
    QTreeWidget* tree() { return window_->findChild<QTreeWidget*>(QStringLiteral("tree_task")); }
    QComboBox* combo() {
        return window_->findChild<QComboBox*>(QStringLiteral("combo_wiki_filter"));
    }
    QAction* action(const char* name) {
        return window_->findChild<QAction*>(QString::fromLatin1(name));
    }
    // The names in column 1 from top to bottom, so a comparison checks the filter and the order at
    // once.
    QStringList names() {
        QStringList out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            out << tree()->topLevelItem(i)->text(1);
        return out;
    }
    QStringList choices() {
        QStringList out;
        for (int i = 0; i < combo()->count(); ++i) out << combo()->itemText(i);
        return out;
    }
    // Answers for all three row actions with the state of the edit action. A disagreement is
    // logged as a warning and does not fail the test by itself.
    bool actions_enabled() {
        const bool e = action("action_edit_tooltip")->isEnabled();
        if (action("action_del_tooltip")->isEnabled() != e ||
            action("action_copy_tooltip")->isEnabled() != e)
            qWarning("the three row actions disagree");
        return e;
    }
    std::vector<double> file_order() {
        std::vector<double> out;
        // The document is kept in a local because a loop straight over file()["alldata_order"]
        // would walk into a temporary that is already destroyed. The ids come back as exactly the
        // same doubles, so tests may compare them with ==.
        const Json doc = file();
        for (const Json& v : doc["alldata_order"]) out.push_back(v.get<double>());
        return out;
    }

private slots:
    void init() {
        // A new folder for each test and data row, removed again when the object is destroyed.
        dir_ = std::make_unique<QTemporaryDir>();
        shown_.clear();
        answer_ = QMessageBox::Yes;
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s;
            return s.kind == MessageBox::Kind::Question ? answer_ : QMessageBox::Ok;
        });
        MainDialog::set_dialog_factory([](MainDialog* main, std::optional<double>) -> QWidget* {
            return new QDialog(main, Qt::Window);
        });
    }
    void cleanup() {
        // The window goes first, while the settings and the hooks it may still use are there.
        window_.reset();
        settings_.reset();
        MessageBox::clear_hook();
        // An empty factory brings back the program's own project dialog, so no lambda of one test
        // stays behind.
        MainDialog::set_dialog_factory({});
    }

    void form_and_title() {
        open(config_with({}));
        QCOMPARE(window_->windowTitle(), q("ZelvoWiki 数据更新器 [当前用户: 测试用户]"));
        QCOMPARE(window_->findChild<QLabel*>(QStringLiteral("label_username"))->text(),
                 q("测试用户"));
        QCOMPARE(
            window_->findChild<QGraphicsView*>(QStringLiteral("graphicsView_usericon"))->size(),
            QSize(30, 30));
        QCOMPARE(tree()->headerItem()->text(1), q("项目名称"));
        QCOMPARE(tree()->columnWidth(0), 100);
        QCOMPARE(tree()->columnWidth(1), 200);
        QCOMPARE(tree()->columnWidth(2), 150);
        QCOMPARE(action("action_new")->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
        QVERIFY(!action("action_about")->isEnabled());
        QVERIFY(!window_->windowIcon().isNull());
    }

    // The document has no collections, no filter and no user. The window must cope with that and
    // fill in what it needs.
    void empty_list() {
        open(Json{{"autologin", false}});
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QCOMPARE(choices(), QStringList{q("全部")});
        QVERIFY(!actions_enabled());
        // The collections are created and reach the file at once.
        QCOMPARE(file()["alldata"], Json::object());
        QCOMPARE(file()["alldata_order"], Json::array());
        QCOMPARE(file()["wiki_filter"], Json("全部"));
    }

    // The file remembers JA, but no project uses it. The filter falls back to 全部, all rows are
    // shown, and the correction is saved without the user doing anything.
    void remembered_filter_whose_key_is_gone() {
        Json doc = config_with({project(0.1, "ZH", "甲"), project(0.2, "EN", "乙")});
        doc["wiki_filter"] = "JA";
        open(doc);
        QCOMPARE(combo()->currentText(), q("全部"));
        QCOMPARE(names(), (QStringList{q("甲"), q("乙")}));
        // The keys are sorted after the leading 全部: EN comes before ZH although the ZH project is
        // first in the file.
        QCOMPARE(choices(), (QStringList{q("全部"), q("EN"), q("ZH")}));
        QCOMPARE(file()["wiki_filter"], Json("全部"));
    }

    void filter_and_actions_follow_the_selected_project() {
        Json doc = config_with(
            {project(0.1, "ZH", "甲"), project(0.2, "EN", "乙"), project(0.3, "ZH", "丙")});
        doc["wiki_filter"] = "ZH";
        open(doc);
        QCOMPARE(combo()->currentText(), q("ZH"));
        QCOMPARE(names(), (QStringList{q("甲"), q("丙")}));
        combo()->setCurrentText(q("EN"));
        QCOMPARE(names(), QStringList{q("乙")});
        // Changing the filter is saved at once, not just when the window closes.
        QCOMPARE(file()["wiki_filter"], Json("EN"));
        QVERIFY(!actions_enabled());
        // Row 0 under the filter is 乙 (id 0.2), not the collection's row 0.
        action("action_edit_tooltip")->setEnabled(true);
        tree()->setCurrentItem(tree()->topLevelItem(0));
        QVERIFY(actions_enabled());
        action("action_edit_tooltip")->trigger();
        // Open dialogs are keyed by project id. Taking the tree's row number as an index into the
        // whole collection would have opened 甲, id 0.1.
        QCOMPARE(window_->open_dialogs().keys(), QList<double>{0.2});
        // The row is still current, but its project now has a dialog open, which disables the row
        // actions.
        QVERIFY(!actions_enabled());
    }

    void delete_rows_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("current");
        QTest::newRow("middle row: the next takes its place")
            << 1 << QStringList{q("甲"), q("丙")} << 1;
        QTest::newRow("last row: the new last row") << 2 << QStringList{q("甲"), q("乙")} << 1;
        QTest::newRow("first row") << 0 << QStringList{q("乙"), q("丙")} << 0;
    }
    // Deleting keeps the row number where it can and otherwise steps back to the last row. From 甲,
    // 乙, 丙, removing row 1 makes 丙 the new row 1; removing row 2 leaves two rows, so the current
    // one becomes 1.
    void delete_rows() {
        QFETCH(int, row);
        QFETCH(QStringList, left);
        QFETCH(int, current);
        open(config_with(
            {project(0.1, "ZH", "甲"), project(0.2, "EN", "乙"), project(0.3, "ZH", "丙")}));
        tree()->setCurrentItem(tree()->topLevelItem(row));
        action("action_del_tooltip")->trigger();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].title, q("确认"));
        QCOMPARE(names(), left);
        QCOMPARE(window_->current_index(), current);
        // current_index() and the tree's own current item are separate sources, and both must
        // point at the same row.
        QCOMPARE(tree()->currentItem(), tree()->topLevelItem(current));
        QVERIFY(actions_enabled());
        // The id and the record must both go, or the two collections in the file would no longer
        // match.
        QCOMPARE(file()["alldata_order"].size(), 2u);
        QCOMPARE(file()["alldata"].size(), 2u);
    }

    // The question names the wiki key and the task, and the answer No must leave both the list and
    // the file as they were.
    void delete_asks_and_no_keeps_everything() {
        open(config_with({project(0.1, "ZH", "甲")}));
        answer_ = QMessageBox::No;
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_del_tooltip")->trigger();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].text, q("是否要删除“ZH Wiki”的任务“甲”？"));
        QCOMPARE(names(), QStringList{q("甲")});
        QCOMPARE(file_order(), std::vector<double>{0.1});
    }

    // With no row left there is nothing to move to, so the index becomes -1 and the row actions
    // are disabled.
    void delete_only_row_leaves_no_current_row() {
        open(config_with({project(0.1, "ZH", "甲")}));
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_del_tooltip")->trigger();
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QCOMPARE(window_->current_index(), -1);
        QVERIFY(!actions_enabled());
        QCOMPARE(file()["alldata"], Json::object());
    }

    // After a refresh no row is current, and the focus coming back to the
    // list (the user returning from a project dialog) must not make one
    // current by itself; a click on a row is what enables the row actions.
    void refresh_leaves_no_current_row_until_one_is_picked_data() {
        QTest::addColumn<int>("reason");
        QTest::newRow("window activated") << int(Qt::ActiveWindowFocusReason);
        QTest::newRow("tab key") << int(Qt::TabFocusReason);
        QTest::newRow("other") << int(Qt::OtherFocusReason);
    }
    void refresh_leaves_no_current_row_until_one_is_picked() {
        QFETCH(int, reason);
        open(config_with({project(0.1, "ZH", "演示01"), project(0.2, "EN", "演示02"),
                          project(0.3, "ZH", "演示12")}));
        // The window has to be on screen before focus and mouse events are sent to its list.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // An Apply in a project dialog stores its record and refreshes the list.
        Json record = file()["alldata"][project_id_key(0.3).toStdString()];
        record["desc"] = "改过";
        // The record carries its id, so it replaces the stored one; the list is then rebuilt and
        // loses its current row.
        QVERIFY(window_->update_data(record));
        // A Qt item view can pick a current row by itself when focus comes in and it has none. The
        // event is sent directly, so each reason is tested without relying on a window manager.
        QFocusEvent focus(QEvent::FocusIn, Qt::FocusReason(reason));
        QApplication::sendEvent(tree(), &focus);
        QCOMPARE(window_->current_index(), -1);
        QVERIFY(!actions_enabled());
        action("action_del_tooltip")->trigger();
        // No question was asked, so the delete action did not reach a project, and the three ids
        // below are still in place.
        QVERIFY(shown_.isEmpty());
        QCOMPARE(file_order().size(), size_t(3));

        const QRect row = tree()->visualItemRect(tree()->topLevelItem(2));
        // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to
        // the tree widget itself.
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
        QCOMPARE(window_->current_index(), 2);
        QVERIFY(actions_enabled());
        action("action_del_tooltip")->trigger();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].text, q("是否要删除“ZH Wiki”的任务“演示12”？"));
    }

    // 乙 was the last EN project, so EN leaves the choices while it is the active filter. The
    // filter must fall back to 全部, or the list would stay empty although 甲 still exists.
    void delete_last_project_of_the_filtered_key() {
        Json doc = config_with({project(0.1, "ZH", "甲"), project(0.2, "EN", "乙")});
        doc["wiki_filter"] = "EN";
        open(doc);
        QCOMPARE(names(), QStringList{q("乙")});
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_del_tooltip")->trigger();
        QCOMPARE(combo()->currentText(), q("全部"));
        QCOMPARE(choices(), (QStringList{q("全部"), q("ZH")}));
        QCOMPARE(names(), QStringList{q("甲")});
        QCOMPARE(file()["wiki_filter"], Json("全部"));
    }

    void copy_goes_last_under_a_new_id() {
        open(config_with({project(0.1, "ZH", "甲"), project(0.2, "EN", "乙")}));
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_copy_tooltip")->trigger();
        QCOMPARE(names(), (QStringList{q("甲"), q("乙"), q("甲")}));
        const std::vector<double> order = file_order();
        QCOMPARE(order.size(), size_t(3));
        // The new id is a number from 0 up to but not including 1, and it must differ from the ids
        // already in use, since an equal one would overwrite that record.
        QVERIFY(order[2] != 0.1 && order[2] != 0.2 && order[2] >= 0 && order[2] < 1);
        const Json copy = file()["alldata"][project_id_key(order[2]).toStdString()];
        // The id inside the copy must be renewed along with its key; a copied old id would make
        // the pair disagree, and the sweep would remove it.
        QCOMPARE(copy["id"].get<double>(), order[2]);
        QCOMPARE(copy["name"], Json("甲"));
        // The list was rebuilt, so no row is current, not even the copy.
        QVERIFY(!actions_enabled());
    }

    // Two kinds of damage are planted. The record stored under 0.2 claims the id 0.9, and the
    // order lists 0.4, which has no record. Of the ids 0.1, 0.2, 0.3 and 0.4 just 0.1 and 0.3
    // remain.
    void sweep_mends_a_damaged_file() {
        Json doc = config_with(
            {project(0.1, "ZH", "甲"), project(0.2, "EN", "乙"), project(0.3, "JA", "丙")});
        doc["alldata"][project_id_key(0.2).toStdString()]["id"] = 0.9;  // record of another id
        doc["alldata_order"].push_back(0.4);                            // id without record
        open(doc);
        QCOMPARE(names(), (QStringList{q("甲"), q("丙")}));
        QCOMPARE(file_order(), (std::vector<double>{0.1, 0.3}));
        // The mismatched record is removed from alldata as well, not just left out of the order.
        QCOMPARE(file()["alldata"].size(), 2u);
        // The repair is silent: no message interrupts the start.
        QVERIFY(shown_.isEmpty());
    }

    // The row and the id in alldata_order are still there when the record is gone, so the action
    // finds an id that leads nowhere. It must report that once and then drop the row and the id.
    void action_on_a_vanished_record_reports_and_removes_it() {
        open(config_with({project(0.1, "ZH", "甲"), project(0.2, "EN", "乙")}));
        tree()->setCurrentItem(tree()->topLevelItem(1));
        // Something removed the record behind the list's back.
        window_->params()["alldata"].erase(project_id_key(0.2).toStdString());
        action("action_copy_tooltip")->trigger();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].kind, MessageBox::Kind::Critical);
        QCOMPARE(shown_[0].title, q("错误"));
        QCOMPARE(shown_[0].text, q("该任务信息出错，将被自动删除。"));
        QCOMPARE(names(), QStringList{q("甲")});
        QCOMPARE(file_order(), std::vector<double>{0.1});
    }

    void project_dialog_open_once() {
        open(config_with({project(0.1, "ZH", "甲"), project(0.2, "EN", "乙")}));
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_edit_tooltip")->trigger();
        QCOMPARE(window_->open_dialogs().size(), 1);
        QVERIFY(!actions_enabled());
        // Double-clicking the same project again opens nothing.
        window_->button_edit_item(tree()->model()->index(0, 0));
        // The second request is answered with a warning, and the count of open dialogs stays at 1.
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].kind, MessageBox::Kind::Warning);
        QCOMPARE(shown_[0].title, q("提示"));
        QCOMPARE(shown_[0].text, q("该项目已经开启子窗口。"));
        QCOMPARE(window_->open_dialogs().size(), 1);
        // Another project's row is free.
        tree()->setCurrentItem(tree()->topLevelItem(1));
        QVERIFY(actions_enabled());
        // Closing the dialog frees the first row again.
        QPointer<QWidget> dialog = window_->open_dialogs().value(0.1);
        dialog->close();
        // The entry may be removed only once the event loop has run, so this check is repeated
        // until it holds or times out.
        QTRY_VERIFY(!window_->open_dialogs().contains(0.1));
        tree()->setCurrentItem(tree()->topLevelItem(0));
        QVERIFY(actions_enabled());
    }

    // A project that is not stored yet has no id, so its dialog is registered under a generated
    // key. The record gets its id at the first Apply.
    void new_project_dialog_has_a_key_of_its_own() {
        open(config_with({project(0.1, "ZH", "甲")}));
        action("action_new")->trigger();
        QCOMPARE(window_->open_dialogs().size(), 1);
        const double key = window_->open_dialogs().firstKey();
        QVERIFY(key != 0.1 && key >= 0 && key < 1);
        // The dialog's first Apply stores the record under an id of its own.
        Json record = {{"wikikey", "FR"}, {"name", "新的"}, {"desc", ""}, {"order", "上传图片"}};
        QVERIFY(window_->update_data(record));
        // update_data writes the new id into the record it was given. The dialog needs that,
        // because its next Apply must find the same project again and not add another.
        QVERIFY(record.contains("id"));
        const double id = record["id"].get<double>();
        QCOMPARE(file_order(), (std::vector<double>{0.1, id}));
        QCOMPARE(file()["alldata"][project_id_key(id).toStdString()]["name"], Json("新的"));
        QCOMPARE(choices(), (QStringList{q("全部"), q("FR"), q("ZH")}));
        tree()->setCurrentItem(tree()->topLevelItem(1));
        // The new project's dialog is still open, yet its row is free: the dialog is registered
        // under its own key and not under the id of the record.
        QVERIFY(actions_enabled());
        // A second Apply keeps the id and the place.
        record["name"] = "改名";
        window_->update_data(record);
        // The record now carries an id, so the second Apply changes it in place. A missing id
        // would have added a third entry.
        QCOMPARE(file_order(), (std::vector<double>{0.1, id}));
        QCOMPARE(names(), (QStringList{q("甲"), q("改名")}));
    }

    void close_with_open_dialogs_asks_first() {
        open(config_with({project(0.1, "ZH", "甲"), project(0.2, "EN", "乙")}));
        // Attached before the first attempt, so it would also catch a closed signal sent wrongly
        // after the answer No.
        QSignalSpy closed(window_.get(), &MainDialog::closed);
        for (int row : {0, 1}) {
            tree()->setCurrentItem(tree()->topLevelItem(row));
            action("action_edit_tooltip")->trigger();
        }
        // A QPointer becomes null when its widget is destroyed, which lets the test tell a hidden
        // dialog from a deleted one.
        QPointer<QWidget> first = window_->open_dialogs().value(0.1);
        answer_ = QMessageBox::No;
        action("action_quit")->trigger();
        QCOMPARE(shown_.size(), 1);
        // The number in the text is the count of open dialogs, here one for each of the two rows.
        QCOMPARE(shown_[0].text, q("还有 2 个未关闭的子项目，是否要退出程序？"));
        QVERIFY(window_->isVisible());
        // After No nothing may have started yet: no signal, and both dialogs still open and
        // registered.
        QCOMPARE(closed.count(), 0);
        QCOMPARE(window_->open_dialogs().size(), 2);
        QVERIFY(first && first->isVisible());

        answer_ = QMessageBox::Yes;
        action("action_quit")->trigger();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!window_->isVisible());
        // Checked right after the action, without running the event loop, so the dialogs must be
        // gone by the time it returns.
        QVERIFY(!first);
        QCOMPARE(window_->open_dialogs().size(), 0);
    }

    void closing_stops_runs_before_destroying_dialogs() {
        *RunningDialog::destroyed_running() = false;
        // Replaces the factory that init installed, and must do so before an action opens a
        // dialog.
        MainDialog::set_dialog_factory([](MainDialog* main, std::optional<double>) -> QWidget* {
            return new RunningDialog(main);
        });
        open(config_with({project(0.1, "ZH", "甲")}));
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_edit_tooltip")->trigger();
        // A second dialog, for a project not stored yet, so that two threads are running when the
        // window closes.
        action("action_new")->trigger();
        window_->close();
        // One question covers both dialogs, and the default answer Yes lets the closing go on.
        QCOMPARE(shown_.size(), 1);
        QVERIFY(!window_->isVisible());
        // Destroying the window also destroys child dialogs that might be left, so the flag is
        // read only after this.
        window_.reset();
        QVERIFY(!RunningDialog::destroyed_running()->load());
    }

    void logout_empties_the_user_and_requires_login() {
        Json doc = config_with({project(0.1, "ZH", "甲")});
        doc["autologin"] = true;
        // The inner list of name and value pairs becomes a JSON object, and Json::array makes sure
        // that the outer list stays an array with that one cookie in it.
        doc["userinfo"]["cookie"] = Json::array({{{"name", "session"},
                                                  {"value", "secret"},
                                                  {"domain", ".farm.localhost"},
                                                  {"path", "/"}}});
        open(doc);
        // Without this check the empty jar after the logout would prove nothing, since the cookie
        // might not have been loaded at all.
        QVERIFY(!settings_->cookie_jar()->empty());
        QSignalSpy closed(window_.get(), &MainDialog::closed);
        action("action_logout")->trigger();
        QCOMPARE(closed.count(), 1);
        // No project dialog is open, so logging out asks nothing.
        QVERIFY(shown_.isEmpty());
        const Json saved = file();
        QCOMPARE(saved["autologin"], Json(false));
        QCOMPARE(saved["need_login"], Json(true));
        QCOMPARE(saved["userinfo"], Json::object());
        QVERIFY(settings_->cookie_jar()->empty());
        // Logging out clears the user and leaves the projects alone.
        QCOMPARE(file_order(), std::vector<double>{0.1});
        // The next start asks for a login.
        const AppSettings next = AppSettings::load(dir_->path());
        QCOMPARE(next.params()["need_login"], Json(true));
    }

    void logout_refused_changes_nothing() {
        Json doc = config_with({project(0.1, "ZH", "甲")});
        doc["autologin"] = true;
        open(doc);
        // The open dialog is what makes the logout ask; without one there would be no question to
        // refuse.
        action("action_new")->trigger();
        answer_ = QMessageBox::No;
        action("action_logout")->trigger();
        QVERIFY(window_->isVisible());
        QCOMPARE(window_->params()["autologin"], Json(true));
        QCOMPARE(window_->params()["userinfo"]["name"], Json("测试用户"));
        // A later plain close is not taken for a logout.
        answer_ = QMessageBox::Yes;
        window_->close();
        // A logout that was refused must not stay pending. If it did, this ordinary close would
        // clear the user and switch autologin off.
        QCOMPARE(file()["autologin"], Json(true));
        QCOMPARE(file()["userinfo"]["name"], Json("测试用户"));
    }

    void closing_keeps_cookies_only_with_autologin_data() {
        QTest::addColumn<bool>("autologin");
        QTest::newRow("kept signed in") << true;
        QTest::newRow("not kept") << false;
    }
    // The same document with its cookie is opened and closed with both values of autologin. The
    // name is kept either way, while the cookie may stay in the file just when autologin is on.
    void closing_keeps_cookies_only_with_autologin() {
        QFETCH(bool, autologin);
        Json doc = config_with({});
        doc["autologin"] = autologin;
        doc["userinfo"]["cookie"] = Json::array({{{"name", "session"},
                                                  {"value", "secret"},
                                                  {"domain", ".farm.localhost"},
                                                  {"path", "/"}}});
        open(doc);
        window_->close();
        const Json saved = file();
        QCOMPARE(saved["userinfo"].contains("cookie"), autologin);
        QCOMPARE(saved["userinfo"]["name"], Json("测试用户"));
        QFile raw(config_path());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // Searches the raw bytes for the cookie's value, so a copy saved under another key would
        // be noticed too.
        QCOMPARE(raw.readAll().contains("secret"), autologin);
#ifdef Q_OS_UNIX
        // File modes are Unix's: on Windows the file takes the access list of
        // the user's own folder it lies in, and wine keeps none to check.
        QCOMPARE(QFile(config_path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
#endif
    }

    void the_program_s_project_dialog_opens_and_closes_with_the_window() {
        MainDialog::set_dialog_factory({});
        open(config_with({project(0.1, "ZH", "甲")}));
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_edit_tooltip")->trigger();
        QPointer<QWidget> dialog = window_->open_dialogs().value(0.1);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isWindow());
        QVERIFY(!dialog->isModal());
        QVERIFY(dialog->windowTitle().contains(q("甲")));
        window_->close();
        QCOMPARE(shown_.size(), 1);
        // The dialog was destroyed during close(), since the event loop has not run in between.
        QVERIFY(!dialog);
    }

    // Saving can fail without stopping the work: the copy appears in the list, the status bar says
    // why, and the data waits in memory for a later write.
    void failed_write_keeps_working_and_the_next_write_catches_up() {
        open(config_with({project(0.1, "ZH", "甲")}));
        const Json good_path = window_->params()["config_path"];
        // The folder does not exist, so opening the file for writing fails, while the original
        // config.dat stays untouched and can still be compared.
        window_->params()["config_path"] =
            dir_->filePath(QStringLiteral("missing/folder/config.dat")).toStdString();
        tree()->setCurrentItem(tree()->topLevelItem(0));
        action("action_copy_tooltip")->trigger();
        QCOMPARE(names(), (QStringList{q("甲"), q("甲")}));
        QVERIFY(window_->statusBar()->currentMessage().startsWith(q("配置文件保存失败")));
        // file() reads the original path, where the copy has not arrived yet.
        QCOMPARE(file_order(), std::vector<double>{0.1});
        window_->params()["config_path"] = good_path;
        // Changing the filter triggers a write, which now succeeds and clears the message about
        // the failure.
        combo()->setCurrentText(q("ZH"));
        QCOMPARE(window_->statusBar()->currentMessage(), QString());
        window_->close();
        // The later write contains the whole document, so the copy made during the failure is
        // saved as well.
        QCOMPARE(file_order().size(), size_t(2));
    }

    void avatar_is_scaled_into_the_view() {
        open(config_with({}));
        QImage image(90, 60, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        // The buffer writes the encoded image into png, which gives set_usericon the kind of bytes
        // a download would.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Bytes that cannot be decoded as an image add nothing to the scene and cause no failure.
        window_->set_usericon(QByteArray("not an image"));
        auto* view = window_->findChild<QGraphicsView*>(QStringLiteral("graphicsView_usericon"));
        QCOMPARE(view->scene()->items().size(), 0);
        window_->set_usericon(png);
        QCOMPARE(view->scene()->items().size(), 1);
        // The proportions are kept: 90 by 60 scaled to a width of 30 is a factor of one third,
        // which gives 30 by 20 and not 30 by 30.
        QCOMPARE(view->scene()->itemsBoundingRect().size(), QSizeF(30, 20));
    }

    // The picture fills the whole box, whatever its size, drawn once the
    // window is already on screen (the image arrives from the network later).
    void avatar_is_drawn_whole_in_its_box_data() {
        // One size above, one equal to and one below the 30 by 30 box, so shrinking, plain drawing
        // and enlarging are all covered.
        QTest::addColumn<QSize>("size");
        QTest::newRow("large square") << QSize(120, 120);
        QTest::newRow("exact size") << QSize(30, 30);
        QTest::newRow("small square") << QSize(10, 10);
    }
    void avatar_is_drawn_whole_in_its_box() {
        QFETCH(QSize, size);
        open(config_with({}));
        // The picture must arrive after the window is on screen, because the view may be laid out
        // differently before it is first shown.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        window_->set_usericon(png);
        auto* view = window_->findChild<QGraphicsView*>(QStringLiteral("graphicsView_usericon"));
        // Lets pending layout and paint events run before the view is captured.
        QCoreApplication::processEvents();
        const QImage shown = view->grab().toImage();
        QCOMPARE(shown.size(), QSize(30, 30));
        // The points at 1 and 28 lie just inside the corners, while 0,0 and 29,29 are the
        // outermost pixels, where a frame, a margin or a shift by one pixel would show.
        for (const QPoint& p : {QPoint(1, 1), QPoint(28, 1), QPoint(1, 28), QPoint(28, 28),
                                QPoint(15, 15), QPoint(0, 0), QPoint(29, 29)})
            QVERIFY2(shown.pixelColor(p) == QColor(Qt::red),
                     qPrintable(QStringLiteral("%1,%2: %3")
                                    .arg(p.x())
                                    .arg(p.y())
                                    .arg(shown.pixelColor(p).name())));
    }
};

// The offscreen platform also when the test is started by hand or its runner
// passed on only part of the environment.
static void default_test_environment() {
    // Has to happen before QApplication exists, and leaves a platform chosen by the caller as it
    // is.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

int main(int argc, char** argv) {
    default_test_environment();
    QApplication app(argc, argv);
    // Makes the compiled-in resources available before the first window is built.
    Q_INIT_RESOURCE(res);
    MainDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_dialog_test.moc"
