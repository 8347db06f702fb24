// The order pages of the project dialog: the pages each order shows, their
// reset at an order change, and the enabling rules of their switches.
#include "project_dialog_fixture.h"

// Drives the project dialog through its widgets and checks which tabs an order shows, what its
// pages hold after a change of order, and which controls its switches enable. A test opens a
// dialog through the fixture, picks an order by its visible Chinese text, then clicks or fills
// widgets found by object name and reads their state back. Some tests go on to button_apply() and
// compare the keys the project then holds. Order matters within a test, because clicks toggle: a
// second click on a check box undoes the first.
class ProjectOrderPagesTest : public ProjectDialogFixture {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and around every data row, so
    // each row of the reset test starts from a newly prepared fixture.
    void init() { init_fixture(); }
    void cleanup() { cleanup_fixture(); }

    // ------------------------------------------------------------ pages and reset

    void order_change_resets_every_page_data() {
        // Qt Test pairs this function with order_change_resets_every_page through the _data
        // suffix. Each row is the JSON text of one stored project; its $T marks are left as they
        // are here and go through with_tmp() in the test.
        QTest::addColumn<QByteArray>("record");
        // Values are picked to differ from the reset state where possible, otherwise a page that
        // kept its stored data would still pass. Here template_compare is false while the reset
        // state has the compare box ticked, and template_nb is true while the reset state has it
        // off.
        QTest::newRow("模板") << QByteArray(
            R"({"order":"上传Excel文件（模板）","template_excel_path":"$T/book.xlsx",
              "template_upload_mode":1,"template_name_mode":2,"template_name":"x","template_nb":true,
              "template_tonly":true,"template_compare":false,"template_wikitext_dir":"$T/wikitext"})");
        // Shares the template_* keys with the row above, but the page has widgets of its own: the
        // table below lists the _json names separately from those of the template page.
        QTest::newRow("JSON") << QByteArray(
            R"({"order":"上传Excel文件（JSON）","template_excel_path":"$T/book.xlsx",
              "template_upload_mode":1,"template_compare":false,"template_wikitext_dir":"$T/wikitext"})");
        QTest::newRow("简易") << QByteArray(
            R"({"order":"上传Excel文件（简易）","excel_path":"$T/book.xlsx",
              "template_compare":false,"template_wikitext_dir":"$T/wikitext"})");
        // The pagelist value is the exception among the stored data: it is expected to outlive the
        // order change and is compared at the end of the test.
        QTest::newRow("文本") << QByteArray(
            R"({"order":"以文本更新","upload_dir":"$T/src","text_subdir":true,
              "text_subpage":true,"text_convert_name":true,"wikitext_compare":false,"wikitext_path":"$T/w",
              "pagelist":"甲|乙"})");
        QTest::newRow("上传图片") << QByteArray(
            R"({"order":"上传图片","upload_dir":"$T/img","upload_keepfile":true,
              "upload_overwrite":true,"upload_category":"c"})");
        QTest::newRow("删除") << QByteArray(
            R"({"order":"批量删除 / 恢复","del_mode":1,"del_path":"$T/list.txt"})");
        // Each mode is the opposite of its reset choice: talk, subpage and delete are stored as 1
        // and must return to their _false buttons, redirect is stored as 0 and must return to its
        // _true button.
        QTest::newRow("移动") << QByteArray(
            R"({"order":"批量移动","move_talk":1,"move_subpage":1,"move_redirect":0,
              "move_delete":1,"move_path":"$T/book.xlsx"})");
        QTest::newRow("重定向") << QByteArray(
            R"({"order":"读取重定向","redirect_path":"$T/r.xlsx"})");
        // Covers all three pages of the batch order in one record. The purge number 5, for
        // example, has to give way to 100, and load_mode 3 to the namespace button.
        QTest::newRow("批量操作页面") << QByteArray(R"({"order":"批量操作页面","load_mode":3,
              "load_mode_text":"$T/list.txt","load_save_title_list":true,"load_save_title_list_path":"$T/t.txt",
              "load_analysis":true,"load_template_name":"甲","load_template":"$T/a.xlsx","load_headers":false,
              "load_recursive":true,"load_template_compare":true,"load_template_compare_path":"$T/cmp",
              "load_purge":true,"load_purge_mode":0,"load_purge_number":5,"switch_4":true,"save_subdir":true,
              "switch_4_edit_1":"$T/save","switch_4_edit_2":"$T/save/wikitext"})");
    }
    // Runs once per data row: store the record, open it, leave its order and return to it, then
    // compare the widgets with one common table of reset values.
    void order_change_resets_every_page() {
        QFETCH(QByteArray, record);
        Json r = with_tmp(record.constData(), T);
        // The rows hold only what is special to their order; id, key and name are added here, the
        // same for each row.
        r["id"] = 0.5;
        r["wikikey"] = "A";
        r["name"] = "n";
        // The order text is taken from the record itself, so the row labels are free to be shorter
        // than the real order names.
        const std::string first_order = r["order"].get<std::string>();
        auto d = open(store(r));
        // Away to the placeholder and back: the page shows its reset state,
        // not the stored values.
        order(*d, "请选择指令");
        // The placeholder order has no page of its own, so only the basic tab is left.
        QCOMPARE(tabs(*d), QStringList{q("基本")});
        order(*d, first_order.c_str());
        // Choosing an order adds its tabs but does not move the user to them.
        QCOMPARE(current_tab(*d), q("基本"));

        // One expected widget state: object name, Qt property name and value. Going through
        // properties lets texts, ticks, numbers and enabled states share one table and one loop.
        struct Expect {
            const char* name;
            const char* property;
            QVariant value;
        };
        const QString empty;
        // The full table is checked for every row, not just the widgets of that row's order. The
        // reset therefore has to reach pages whose tabs are not shown at the moment, and a new
        // page needs its widgets entered here once only.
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
        // QVERIFY2 leaves the test function at the first mismatch, so a failing row reports one
        // widget, not all that differ.
        for (const Expect& e : expected) {
            // property() gives an invalid QVariant for a name the widget does not have. That
            // equals none of the expected values, so a misspelt property fails instead of passing
            // unnoticed.
            const QVariant got = c<QWidget>(*d, e.name)->property(e.property);
            // The message names widget, property and actual value, for instance
            // "spinBox_purge1.value = 5" if the stored number had stayed.
            QVERIFY2(got == e.value,
                     qPrintable(QStringLiteral("%1.%2 = %3")
                                    .arg(QLatin1String(e.name), QLatin1String(e.property),
                                         got.toString())));
        }
        // The refresh list of the text page survives order changes.
        if (first_order == "以文本更新")
            QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_purge")->text(), q("甲|乙"));
    }

    // Follows the tab list through a change between two single-page orders and then to the batch
    // order, where the setup buttons can jump to a page.
    void batch_order_shows_its_three_pages() {
        auto d = open();
        order(*d, "上传图片");
        QCOMPARE(tabs(*d), (QStringList{q("基本"), q("上传图片")}));
        order(*d, "批量移动");
        QCOMPARE(tabs(*d), (QStringList{q("基本"), q("移动")}));
        QCOMPARE(current_tab(*d), q("基本"));
        // The setup buttons select a visible page only.
        d->setup_load_save();
        // The save page does not belong to the move order, so the call must leave the current tab
        // alone.
        QCOMPARE(current_tab(*d), q("基本"));
        order(*d, "批量操作页面");
        QCOMPARE(tabs(*d), (QStringList{q("基本"), q("选择页面"), q("解析"), q("保存")}));
        // The tick has to come first: the setup button is enabled only while its box is on, as
        // twin_boxes_follow_each_other checks.
        click(*d, "checkBox_load_save_sync");
        click(*d, "toolButton_setup_load_save");
        QCOMPARE(current_tab(*d), q("保存"));
        click(*d, "checkBox_load_analysis_sync");
        click(*d, "toolButton_setup_load_analysis");
        QCOMPARE(current_tab(*d), q("解析"));
    }

    // Both dialogs are alive at once, so page state shared between instances would show up as tabs
    // changing in the wrong one.
    void two_dialogs_keep_their_own_pages() {
        auto a = open();
        auto b = open();
        order(*a, "上传图片");
        order(*b, "批量操作页面");
        QCOMPARE(tabs(*a), (QStringList{q("基本"), q("上传图片")}));
        QCOMPARE(tabs(*b), (QStringList{q("基本"), q("选择页面"), q("解析"), q("保存")}));
        order(*a, "请选择指令");
        // Dialog a has just dropped to its basic tab; b must still have the basic tab plus its
        // three batch pages.
        QCOMPARE(tabs(*b).size(), 4);
    }

    // ------------------------------------------------------------ enabling rules

    void twin_boxes_follow_each_other() {
        // Each pair is switched on from one box and off from the other, which proves the link in
        // both directions. Analysis starts at the _sync box and ends at the plain one; saving goes
        // the other way round.
        auto d = open();
        order(*d, "批量操作页面");
        click(*d, "checkBox_load_analysis_sync");
        QVERIFY(c<QCheckBox>(*d, "checkBox_load_analysis")->isChecked());
        QVERIFY(c<QWidget>(*d, "groupBox_load_analysis_saveto")->isEnabled());
        QVERIFY(c<QWidget>(*d, "groupBox_load_analysis_wikitext")->isEnabled());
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
        // Pairs each mode button with the control it enables. Namespace is the mode selected after
        // a reset, so it comes last: by then another mode is active and the click is a real
        // change.
        const struct {
            const char* radio;
            const char* on;
        } modes[] = {{"radioButton_load_category", "edit_load_category"},
                     {"radioButton_load_smw", "edit_load_smw"},
                     {"radioButton_load_excel_file", "btn_load_excel_file"},
                     {"radioButton_load_namespace", "edit_load_namespace"}};
        const char* mode_controls[] = {"edit_load_namespace", "edit_load_category", "edit_load_smw",
                                       "btn_load_excel_file", "btn_open_load_excel_file"};
        for (const auto& m : modes) {
            click(*d, m.radio);
            for (const char* name : mode_controls) {
                // Exactly one of the five controls is expected to be enabled, except in Excel
                // mode, where both the choose and the open button are. qstrcmp compares the text
                // of the names, not their addresses.
                const bool expect =
                    qstrcmp(name, m.on) == 0 || (qstrcmp(m.on, "btn_load_excel_file") == 0 &&
                                                 qstrcmp(name, "btn_open_load_excel_file") == 0);
                QVERIFY2(c<QWidget>(*d, name)->isEnabled() == expect, name);
            }
            // The path field stays disabled in every mode, Excel mode included; only the buttons
            // beside it become usable.
            QVERIFY(!c<QWidget>(*d, "edit_load_excel_file")->isEnabled());
        }
        click(*d, "checkBox_load_purge");
        for (const char* name : {"radioButton_purge1", "radioButton_purge2", "spinBox_purge1"})
            QVERIFY2(c<QWidget>(*d, name)->isEnabled(), name);
        click(*d, "checkBox_load_save_title_list");
        QVERIFY(c<QWidget>(*d, "btn_load_save_title_list")->isEnabled());
        QVERIFY(c<QWidget>(*d, "btn_open_load_save_title_list")->isEnabled());
        // Analysis is switched on before the compare box is used, because the groups of that page
        // are disabled until then.
        click(*d, "checkBox_load_analysis");
        click(*d, "checkBox_load_save_template_compare");
        QVERIFY(c<QWidget>(*d, "btn_load_save_template_compare")->isEnabled());
        click(*d, "checkBox_load_save_template_compare");
        QVERIFY(!c<QWidget>(*d, "btn_open_load_save_template_compare")->isEnabled());

        // After the order change the name field is disabled, so the custom button has to enable it
        // and the sheet name button has to disable it again.
        order(*d, "上传Excel文件（模板）");
        click(*d, "radioButton_template_cutsom");
        QVERIFY(c<QWidget>(*d, "edit_template_name")->isEnabled());
        click(*d, "radioButton_template_use_sheet_name");
        QVERIFY(!c<QWidget>(*d, "edit_template_name")->isEnabled());
    }

    // Separates what is stored from what is shown: the sub-page tick survives in the project
    // although its box depends on the sub-folder box.
    void sub_page_tick_is_stored_while_disabled() {
        auto d = open();
        base(*d, "以文本更新");
        set(*d, "lineEdit_text_dir", P("src"));
        set(*d, "lineEdit_text_wikitext_dir", P("src/wikitext"));
        QVERIFY(!c<QWidget>(*d, "checkBox_text_subpage")->isEnabled());
        click(*d, "checkBox_text_subdir");
        QVERIFY(c<QWidget>(*d, "checkBox_text_subpage")->isEnabled());
        // The sub-page box can be ticked only while sub-folders are on. Taking sub-folders off
        // afterwards disables the box but leaves its tick, which is the state to be saved.
        click(*d, "checkBox_text_subpage");
        click(*d, "checkBox_text_subdir");
        QVERIFY(!c<QWidget>(*d, "checkBox_text_subpage")->isEnabled());
        QVERIFY(d->button_apply());
        // The two flags are stored independently: sub-folders false, sub-pages still true.
        QCOMPARE(d->project().flag("text_subdir"), false);
        QCOMPARE(d->project().flag("text_subpage"), true);
        // Opened again with sub-folders off, the box shows disabled and unticked.
        auto again = open(*d->project().id());
        // The stored true is not displayed here, since the box is shown unticked whenever
        // sub-folders are off.
        QVERIFY(!c<QCheckBox>(*again, "checkBox_text_subpage")->isEnabled());
        QVERIFY(!c<QCheckBox>(*again, "checkBox_text_subpage")->isChecked());
    }

    // Picks the second purge mode, switches purging off again and applies, to see which of the
    // purge keys are still written.
    void purge_mode_kept_with_purge_off() {
        auto d = open();
        base(*d, "批量操作页面");
        set(*d, "edit_load_namespace", q("0"));
        click(*d, "checkBox_load_purge");
        click(*d, "radioButton_purge2");
        // Second click on the same box, so purging is off when the project is applied, with the
        // second mode still selected.
        click(*d, "checkBox_load_purge");
        click(*d, "checkBox_load_save_title_list");
        set(*d, "edit_load_save_title_list", P("t.txt"));
        QVERIFY(d->button_apply());
        // The mode is written even with purging off, 1 standing for the second button, while the
        // number is left out altogether. The literal is 1LL because QCOMPARE wants the same type
        // on both sides.
        QCOMPARE(d->project().integer("load_purge_mode"), 1LL);
        QVERIFY(!d->project().has("load_purge_number"));
        // Analysis was never switched on here, so its template key must be absent rather than
        // stored empty.
        QVERIFY(!d->project().has("load_template"));
    }

    // Adds key, name and order one at a time and checks after each step, so that the button turns
    // on only with the third.
    void run_button_needs_key_name_and_order() {
        auto d = open();
        auto* run = c<QPushButton>(*d, "btn_run");
        QVERIFY(!run->isEnabled());
        set(*d, "edit_wikikey", q("a"));
        QVERIFY(!run->isEnabled());
        set(*d, "edit_name", q("n"));
        QVERIFY(!run->isEnabled());
        order(*d, "读取重定向");
        QVERIFY(run->isEnabled());
        // Being ready to run does not enable the stop button; nothing has been started.
        QVERIFY(!c<QPushButton>(*d, "btn_stop")->isEnabled());
        set(*d, "edit_name", QString());
        // The rule works backwards too: emptying one field of a complete project disables the
        // button again.
        QVERIFY(!run->isEnabled());
    }
};

// Generates main() with the application object that widgets need. The moc output is included below
// it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(ProjectOrderPagesTest)
#include "project_order_pages_test.moc"
