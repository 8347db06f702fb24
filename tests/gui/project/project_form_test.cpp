// The project form on the offscreen platform, driven through its real
// controls: loading and applying records of every order, the legacy orders,
// every validation message and the field it brings into view, the path
// fields and the room the dialog takes on a low screen.
#include "project_dialog_fixture.h"

// Drives a real dialog through its named controls and compares three things after Apply: the boxes
// shown, the number of stores and the stored record. The fixture supplies the temporary folder,
// the recorded boxes and the prepared answers and file picks, so no test waits for a user.
// Table-driven tests take their rows from the function with the _data suffix. Most rows start from
// a valid form and spoil one field, so the position of a check in the sequence matters as much as
// its text.
class ProjectFormTest : public ProjectDialogFixture {
    Q_OBJECT

private slots:
    // QtTest calls this pair around each data row, not just around each test, so a row does not
    // see the folders, boxes or store counts of the row before.
    void init() { init_fixture(); }
    void cleanup() { cleanup_fixture(); }

    // ------------------------------------------------------------ records

    void apply_without_changes_keeps_the_stored_record_data() {
        // Each row is a record with $T in place of the test folder, and the title of the tab that
        // should be in front once it is open. A row must hold only keys that survive rebuilding,
        // so its modes and its optional keys have to agree.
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
        // Name mode 1 takes the name from elsewhere, so this row has no template_name, unlike the
        // row above with mode 2.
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
        // This order keeps its workbook under excel_path, while the two before it use
        // template_excel_path. All three share the key of the backup folder.
        QTest::newRow("简易") << QByteArray(
                                     R"({"wikikey":"ABC","name":"n","order":"上传Excel文件（简易）",
              "excel_path":"$T/book.xlsx","template_compare":false,"template_wikitext_dir":"$T/wikitext"})")
                              << q("简易");
        // The backup folder lies inside the source folder here, which must not disturb either path
        // on the way through the form.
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
        // Purge mode 0 is the one that uses a count, so 37 has to come back from its spin box
        // instead of the default.
        QTest::newRow("批量操作页面, everything on")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量操作页面","load_mode":1,
              "load_mode_text":"怪物","load_save_title_list":true,"load_save_title_list_path":"$T/titles.txt",
              "load_analysis":true,"load_template_name":"甲|乙","load_template":"$T/ana.xlsx",
              "load_headers":false,"load_recursive":true,"load_template_compare":true,
              "load_template_compare_path":"$T/cmp","load_purge":true,"load_purge_mode":0,
              "load_purge_number":37,"switch_4":true,"save_subdir":true,"switch_4_edit_1":"$T/save",
              "switch_4_edit_2":"$T/save/wikitext"})")
            << q("选择页面");
        // With purge mode 1 the count does not belong to the record. Adding load_purge_number here
        // would make the row fail the check for dropped keys.
        QTest::newRow("批量操作页面, blank-edit purge only")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量操作页面","load_mode":0,
              "load_mode_text":"10","load_purge":true,"load_purge_mode":1})")
            << q("选择页面");
        // For load mode 3 the mode text is the path of a list. The empty template name has to stay
        // an empty text and must not vanish from the record.
        QTest::newRow("批量操作页面, list file, analysis without comparison")
            << QByteArray(R"({"wikikey":"ABC","name":"n","order":"批量操作页面","load_mode":3,
              "load_mode_text":"$T/list.txt","load_analysis":true,"load_template_name":"",
              "load_template":"$T/ana.xlsx","load_headers":true,"load_recursive":false,
              "load_template_compare":false,"load_purge":false,"load_purge_mode":0,"load_purge_number":100})")
            << q("选择页面");
    }
    // Opens a stored record and applies it untouched. A value that the form does not load, or
    // writes back differently, shows up as a changed dump.
    void apply_without_changes_keeps_the_stored_record() {
        QFETCH(QByteArray, record);
        QFETCH(QString, page);
        Json written = with_tmp(record.constData(), T);
        written["id"] = 0.375;
        // Rebuilding first puts the record into the shape and key sequence that Apply produces, so
        // the final comparison can be made on plain text.
        const Json canonical = rebuild_record(ProjectRecord(written)).json();
        // The row itself must be a record that Apply could have stored.
        for (auto it = written.begin(); it != written.end(); ++it)
            QVERIFY2(canonical.contains(it.key()), it.key().c_str());
        const double id = store(canonical);
        QCOMPARE(id, 0.375);

        auto d = open(id);
        // A project with a known order opens on the first page of that order and not on the basic
        // page.
        QCOMPARE(current_tab(*d), page);
        QVERIFY(d->button_apply());
        QCOMPARE(boxes(), QStringList());
        // Apply stores once even though nothing changed; there is no shortcut for an unedited
        // form.
        QCOMPARE(stored_, 1);
        QCOMPARE(QString::fromStdString(stored(id).dump()),
                 QString::fromStdString(canonical.dump()));
    }

    void a_new_project_gets_an_id_and_keeps_it() {
        auto d = open();
        QCOMPARE(tabs(*d), QStringList{q("基本")});
        QCOMPARE(c<QComboBox>(*d, "combo_order")->currentText(), q("请选择指令"));
        // Run stays disabled as long as the placeholder is the chosen order.
        QVERIFY(!c<QPushButton>(*d, "btn_run")->isEnabled());
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        QVERIFY(d->button_apply());
        // Kept as a copy before the second Apply, so that a newly drawn id would be noticed. Ids
        // lie in the range from 0 up to but not including 1.
        const auto id = d->project().id();
        QVERIFY(id && *id >= 0 && *id < 1);
        QCOMPARE(d->project().wikikey(), q("ABC"));
        QVERIFY(d->button_apply());
        QCOMPARE(d->project().id(), id);
        // One entry after two Applies shows that the second replaced the first; an added copy
        // would make it 2.
        QCOMPARE(settings_->params()["alldata_order"].size(), size_t(1));
    }

    // The stored record begins with four upload keys. After the change of order they must be gone,
    // not merely unused, while the new order's path is present.
    void changing_the_order_drops_the_old_orders_keys() {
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

    // Text that is no number falls back to 30, and the field is rewritten so that it shows what
    // was stored. Blanks and a plus sign are accepted, so " +45 " gives 45. A number that is too
    // low, such as 0, is refused instead, as the focus test further down shows.
    void timeout_that_is_not_a_number_is_stored_as_30() {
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
        // Taken before the dialog opens, so that a change made by merely loading the record would
        // count as well.
        const std::string before = stored(id).dump();
        auto d = open(id);
        // The dialog is shown first because a window that was not shown is invisible anyway, and
        // the check after the click would prove nothing.
        d->show();
        set(*d, "edit_name", q("改过的名字"));
        click(*d, "btn_close");
        QVERIFY(!d->isVisible());
        QCOMPARE(stored(id).dump(), before);
        QCOMPARE(stored_, 0);
    }

    // ------------------------------------------------------------ legacy orders

    void legacy_lua_order_opens_as_text_order() {
        // The old keys map one by one: lua_dir to upload_dir, lua_subdir and lua_subpage to their
        // text_ counterparts, lua_compare to wikitext_compare, and lua_wikitext_path to
        // wikitext_path. The lower-case wiki key also comes back as ABC.
        const double id = store(with_tmp(R"({"id":0.5,"wikikey":"abc","name":"旧","order":"更新Lua",
              "lua_dir":"$T/src","lua_subdir":true,"lua_subpage":true,"lua_compare":false,
              "lua_wikitext_path":"$T/src/wikitext","pagelist":"模块:甲"})",
                                         T));
        auto d = open(id);
        QCOMPARE(c<QComboBox>(*d, "combo_order")->currentText(), q("以文本更新"));
        QCOMPARE(current_tab(*d), q("文本"));
        // The controls are checked before Apply, so a mapping error in loading can be told from
        // one in storing.
        QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_dir")->text(), P("src"));
        QVERIFY(c<QCheckBox>(*d, "checkBox_text_subdir")->isChecked());
        QVERIFY(c<QCheckBox>(*d, "checkBox_text_subpage")->isChecked());
        QVERIFY(!c<QCheckBox>(*d, "checkBox_text_wikitext")->isChecked());
        QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_wikitext_dir")->text(), P("src/wikitext"));
        QCOMPARE(c<QLineEdit>(*d, "lineEdit_text_purge")->text(), q("模块:甲"));
        QVERIFY(d->button_apply());
        const Json s = stored(id);
        // Looks for the prefix instead of a list of names, so that an old key which nobody listed
        // here is caught too.
        for (auto it = s.begin(); it != s.end(); ++it)
            QVERIFY2(it.key().rfind("lua_", 0) != 0, it.key().c_str());
        QCOMPARE(s["order"].get<std::string>(), std::string("以文本更新"));
        QCOMPARE(s["upload_dir"].get<std::string>(), (P("src")).toStdString());
        QCOMPARE(s["text_subpage"].get<bool>(), true);
        QCOMPARE(s["wikitext_compare"].get<bool>(), false);
        QCOMPARE(s["wikikey"].get<std::string>(), std::string("ABC"));
    }

    // The old read order already uses the load_ keys, so its values carry over and the order name
    // changes. Load mode 2 selects the query button, and purge mode 1 selects the second purge
    // button.
    void legacy_read_order_opens_as_batch_order() {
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
        // Purge mode 1 has no count, so converting the record must not add a default one.
        QVERIFY(!s.contains("load_purge_number"));
    }

    // A record with an order that the core does not know can still be opened. Key and name are
    // filled in, so Apply gets as far as the order check and asks for a choice there.
    void unknown_order_opens_as_placeholder() {
        const double id =
            store(Json{{"id", 0.5}, {"wikikey", "A"}, {"name", "n"}, {"order", "不存在的指令"}});
        auto d = open(id);
        QCOMPARE(tabs(*d), QStringList{q("基本")});
        QVERIFY(!c<QPushButton>(*d, "btn_run")->isEnabled());
        QVERIFY(!d->button_apply());
        QCOMPARE(boxes(), QStringList{q("! 错误: 请选择一个任务指令，并配置好相关必要参数。")});
    }

    // ------------------------------------------------------------ validation

    void validation_messages_data() {
        // The columns are the steps that fill the form, the replies to questions, the boxes
        // expected in sequence, and whether Apply succeeds.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("ok");
        const QString err = q("! 错误: ");
        // A leading ! marks a message and ? marks a question; after it come the box title and its
        // text. Only a question uses up a letter from the answers.
        const QString ask = q("? 错误: Wikitext存放目录不存在，是否使用默认目录？");
        const QString no_backup = err + q("Wikitext存放目录未选择，请检查。");
        const QString ns_lines = q("\n0:条目\n6:文件\n8:Mediawiki\n10:模板\n828:模块");
        // The defaults describe the common case, a refusal without a question, so rows that
        // succeed or need a reply stand out by their extra arguments.
        auto row = [&](const char* name, Setup s, QStringList shown, bool ok = false,
                       const char* answers = "") {
            QTest::newRow(name) << s << q(answers) << shown << ok;
        };
        // A valid template form to start from. The rows below capture it, call it and then spoil a
        // single field, so the message they get can be traced to that field.
        auto tpl = [](ProjectDialog& d, const QString& t) {
            base(d, "上传Excel文件（模板）");
            set(d, "edit_template_file_path", QString(t + q("/book.xlsx")));
            set(d, "edit_wikitext_dir", QString(t + q("/wikitext")));
        };
        // A valid batch form: namespace 0 and one operation, the purge. click() toggles, so
        // clicking the purge box a second time in a row takes the operation away again.
        auto batch = [](ProjectDialog& d, const QString&) {
            base(d, "批量操作页面");
            set(d, "edit_load_namespace", q("0"));
            click(d, "checkBox_load_purge");
        };

        // Key, name and order are all missing here, yet one message appears: checking stops at the
        // first failure, and the key comes first.
        row("key checked before anything", [](ProjectDialog&, const QString&) {},
            {err + q("Wiki Key不能为空，请修改！")});
        // With the key filled in, the name is next. The order row after it has both and reaches
        // the third check.
        row("name", [](ProjectDialog& d, const QString&) { set(d, "edit_wikikey", q("a")); },
            {err + q("项目名称不能为空，请修改！")});
        row("order", [](ProjectDialog& d, const QString&) { base(d, "请选择指令"); },
            {err + q("请选择一个任务指令，并配置好相关必要参数。")});

        // Proves that the starting form is valid; without this row the refusals below could have
        // another cause.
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
        // The custom name is required only after its radio button is chosen. The passing row above
        // leaves it empty as well.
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
        // The chosen backup folder does not exist, and it is not the default one, so the user is
        // asked. Yes puts the default in its place, beside the workbook: wb/book.xlsx gives
        // wb/wikitext.
        row(
            "模板 backup missing, Yes",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_template_file_path", QString(t + q("/wb/book.xlsx")));
                set(d, "edit_wikitext_dir", QString(t + q("/gone")));
            },
            {ask}, true, "Y");
        // No refuses the form without a second message, since the user has just seen the reason.
        row(
            "模板 backup missing, No",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_wikitext_dir", QString(t + q("/gone")));
            },
            {ask}, false, "N");
        // The field already names the default folder for this workbook, so there is nothing to
        // choose and the missing folder is simply made.
        row(
            "模板 default backup created without a question",
            [tpl](ProjectDialog& d, const QString& t) {
                tpl(d, t);
                set(d, "edit_template_file_path", QString(t + q("/wb/book.xlsx")));
                set(d, "edit_wikitext_dir", QString(t + q("/wb/wikitext")));
            },
            {}, true);
        // The wording here has no 模板 in front, unlike the template order. The 简易 order further
        // down does use the template wording.
        row("JSON workbook empty",
            [](ProjectDialog& d, const QString&) { base(d, "上传Excel文件（JSON）"); },
            {err + q("Excel文件未选择，请检查。")});
        row("JSON workbook missing",
            [](ProjectDialog& d, const QString& t) {
                base(d, "上传Excel文件（JSON）");
                set(d, "edit_excel_path_json", QString(t + q("/none.xlsx")));
            },
            {err + q("Excel文件不存在，请检查。")});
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
        // An empty backup field is refused outright; the question about the default folder is
        // asked for this group of orders only when a path is given but missing.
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
        // The image folder serves as the text source because the check asks just for an existing
        // folder and does not look at what it contains.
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
        // Deleting and moving share the same two messages about their list, so the rows of both
        // orders expect identical texts.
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
        // Other orders read their workbook, but this one writes it. An empty path is refused,
        // while a path to a file that does not exist yet is accepted.
        row(
            "重定向 output need not exist",
            [](ProjectDialog& d, const QString& t) {
                base(d, "读取重定向");
                set(d, "edit_redirect_path", QString(t + q("/new.xlsx")));
            },
            {}, true);

        row("批量 namespace empty",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                set(d, "edit_load_namespace", QString());
            },
            {err + q("命名空间未填写，请填写命名空间的代码。常用：") + ns_lines});
        // Empty and non-numeric input have separate messages, though both end with the same list
        // of common codes.
        row("批量 namespace letters",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                set(d, "edit_load_namespace", q("模板"));
            },
            {err + q("命名空间必须是数字，请检查。常用：") + ns_lines});
        // Blanks around the number are tolerated, so " 10 " counts as 10.
        row(
            "批量 namespace between blanks",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                set(d, "edit_load_namespace", q(" 10 "));
            },
            {}, true);
        // The namespace filled in by the starting form is still there, but it no longer counts
        // once another source is chosen. Each source checks just its own field.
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
        // The second click clears the purge box, which leaves a valid source with nothing to do.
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
        row("批量 analysis without workbook",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_analysis_sync");
            },
            {err + q("保存模板解析结果的目标文件未指定，请检查。")});
        // The workbook of the analysis is set first. Without it the check in the row above would
        // answer before the comparison folder is looked at.
        row("批量 comparison folder empty",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_analysis_sync");
                set(d, "edit_load_save_template", QString(t + q("/a.xlsx")));
                click(d, "checkBox_load_save_template_compare");
            },
            {err + q("作为对比用的Wikitext目录未选择，请检查。")});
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
        // Two boxes appear: the message about the empty backup field, then the question. The
        // single Y belongs to the question. The missing folder newsave is no obstacle, because its
        // parent exists.
        row(
            "批量 saving, backup empty, Yes",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_save_sync");
                set(d, "lineEdit_load_save_dir", QString(t + q("/newsave")));
            },
            {no_backup, ask}, true, "Y");
        row(
            "批量 saving, backup empty, No",
            [batch](ProjectDialog& d, const QString& t) {
                batch(d, t);
                click(d, "checkBox_load_save_sync");
                set(d, "lineEdit_load_save_dir", QString(t + q("/save")));
            },
            {no_backup, ask}, false, "N");
        // Unlike the template order, saving makes a missing backup folder without asking, even
        // where it is not the default.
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
    // The whole sequence of boxes is compared, so an extra message fails a row just as a missing
    // one does.
    void validation_messages() {
        QFETCH(Setup, setup);
        QFETCH(QString, answers);
        QFETCH(QStringList, shown);
        QFETCH(bool, ok);
        auto d = open();
        setup(*d, T);
        answers_ = answers;
        QCOMPARE(d->button_apply(), ok);
        QCOMPARE(boxes(), shown);
        // A refused form must not reach the store callback, and an accepted one must reach it
        // exactly once.
        QCOMPARE(stored_, ok ? 1 : 0);
    }

    void default_folder_answers_fill_the_field() {
        // Template: Yes puts the folder beside the workbook into the field and creates it.
        auto d = open();
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("wb/book.xlsx"));
        set(*d, "edit_wikitext_dir", P("gone"));
        // No comes first, on the same dialog: the field must keep its old path and no folder may
        // appear. This makes the later change the effect of Yes alone.
        answers_ = q("N");
        QVERIFY(!d->button_apply());
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("gone"));
        QVERIFY(!QFileInfo::exists(P("wb/wikitext")));
        answers_ = q("Y");
        QVERIFY(d->button_apply());
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("wb/wikitext"));
        QVERIFY(QFileInfo(P("wb/wikitext")).isDir());
        // The record must hold the replaced path, not the one that was in the field when Apply
        // began.
        QCOMPARE(d->project().text("template_wikitext_dir"), P("wb/wikitext"));

        // JSON: the JSON page's own field.
        auto j = open();
        // The workbook lies directly in the test folder here, so the default is the wikitext
        // folder next to it.
        base(*j, "上传Excel文件（JSON）");
        set(*j, "edit_excel_path_json", P("book.xlsx"));
        set(*j, "edit_wikitext_dir_excel_json", P("gone"));
        answers_ = q("Y");
        QVERIFY(j->button_apply());
        QCOMPARE(c<QLineEdit>(*j, "edit_wikitext_dir_excel_json")->text(), P("wikitext"));

        // Saving rule: Yes fills the page's backup field with the default inside the source folder.
        auto s = open();
        base(*s, "批量操作页面");
        set(*s, "edit_load_namespace", q("0"));
        // The backup field stays empty. Yes makes two folders, the missing source folder fresh and
        // the default fresh/wikitext inside it.
        click(*s, "checkBox_load_save_sync");
        set(*s, "lineEdit_load_save_dir", P("fresh"));
        answers_ = q("Y");
        QVERIFY(s->button_apply());
        QVERIFY(QFileInfo(P("fresh")).isDir());
        QCOMPARE(c<QLineEdit>(*s, "lineEdit_load_save_wikitext_dir")->text(), P("fresh/wikitext"));
        QVERIFY(QFileInfo(P("fresh/wikitext")).isDir());
    }

    // The focus has to move on two occasions: when the custom name button is clicked, and when
    // Apply finds the name empty.
    void custom_name_check_moves_the_focus() {
        auto d = open();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        d->activateWindow();
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("book.xlsx"));
        // The page must be in front before the click, as a control on a hidden page cannot show
        // that it took the focus.
        c<QTabWidget>(*d, "tab_set")->setCurrentIndex(1);
        click(*d, "radioButton_template_cutsom");
        QCOMPARE(d->focusWidget(), c<QWidget>(*d, "edit_template_name"));
        // Takes the focus away from the name field again. Otherwise the last check would pass on
        // what the click had left there.
        c<QRadioButton>(*d, "radioButton_template_cutsom")->setFocus();
        QVERIFY(!d->button_apply());
        QCOMPARE(d->focusWidget(), c<QWidget>(*d, "edit_template_name"));
    }

    void folder_that_cannot_be_made_is_refused_with_a_message() {
        // A file stands where the backup folder should go.
        touch("wb/wikitext");
        auto d = open();
        // The path is the default for this workbook, so no question comes up and the form goes
        // straight to making the folder, which the file in its place prevents.
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("wb/book.xlsx"));
        set(*d, "edit_wikitext_dir", P("wb/wikitext"));
        QVERIFY(!d->button_apply());
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].title, q("错误"));
        // Only the beginning is compared, because the rest of the message is not fixed by this
        // test.
        QVERIFY2(shown_[0].text.startsWith(q("无法创建目录")), qPrintable(shown_[0].text));
        QCOMPARE(stored_, 0);

        // The source-saving folder under a missing parent.
        auto s = open();
        base(*s, "批量操作页面");
        set(*s, "edit_load_namespace", q("0"));
        // Just the last level of the path may be missing. In an earlier test fresh is made because
        // its parent exists; here the parent is missing too, and Apply refuses.
        click(*s, "checkBox_load_save_sync");
        set(*s, "lineEdit_load_save_dir", P("no/such/parent"));
        shown_.clear();
        QVERIFY(!s->button_apply());
        QCOMPARE(shown_.size(), 1);
        QVERIFY2(shown_[0].text.startsWith(q("无法创建目录")), qPrintable(shown_[0].text));
    }

    // A refusal brings the field's page to the front and gives the field the
    // keyboard focus (for a path field, which only its picker fills, the
    // picker).
    void refusal_shows_the_field_on_its_page_data() {
        // A row fills the form, names the tab to put in front, and then gives the tab and the
        // focused control expected after the refusal.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("front");  // the page in front before Apply
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("focus");
        // The time-out sits on the basic page while the template page is in front, so the dialog
        // has to switch back. A value of 0 is a number but is refused.
        QTest::newRow("time-out, another page in front")
            << Setup([](ProjectDialog& d, const QString& t) {
                   base(d, "上传Excel文件（模板）");
                   set(d, "edit_template_file_path", t + q("/book.xlsx"));
                   set(d, "lineEdit_timeout", q("0"));
               })
            << q("模板") << q("基本") << q("lineEdit_timeout");
        QTest::newRow("workbook of the template page")
            << Setup([](ProjectDialog& d, const QString&) { base(d, "上传Excel文件（模板）"); })
            << q("基本") << q("模板") << q("btn_template_path");
        // Starts on the last page of the batch order and must return to the page of the empty
        // category field. That field can be typed into, so it takes the focus itself.
        QTest::newRow("category of the batch order") << Setup([](ProjectDialog& d, const QString&) {
            base(d, "批量操作页面");
            click(d, "radioButton_load_category");
        }) << q("保存") << q("选择页面") << q("edit_load_category");
        // The namespace is filled in so that the check gets past the source page and reaches the
        // workbook on the analysis page.
        QTest::newRow("analysis workbook of the batch order")
            << Setup([](ProjectDialog& d, const QString&) {
                   base(d, "批量操作页面");
                   set(d, "edit_load_namespace", q("0"));
                   click(d, "checkBox_load_analysis_sync");
               })
            << q("选择页面") << q("解析") << q("btn_load_save_template");
        // The wiki key lies outside the tabs, so the page in front stays as it is and only the
        // focus moves.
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
        // Tabs are found by their title, as their positions depend on the order. If no title
        // matches, the comparison after the loop fails.
        for (int i = 0; i < set_tabs->count(); ++i)
            if (set_tabs->tabText(i) == front) set_tabs->setCurrentIndex(i);
        QCOMPARE(current_tab(*d), front);
        // Parks the focus on a field that no row expects, so that a focus left over from filling
        // the form cannot pass for the right one.
        c<QWidget>(*d, "edit_desc")->setFocus();
        QVERIFY(!d->button_apply());
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(current_tab(*d), page);
        // Checked on its own first, since the next line would otherwise read the name of a null
        // pointer.
        QVERIFY(d->focusWidget());
        QCOMPARE(d->focusWidget()->objectName(), focus);
    }

    // Path fields show the whole path as a tooltip and the end of it in
    // view, have room for it, and a hint in an empty disabled field is drawn
    // like disabled text.
    void path_fields_show_their_path() {
        auto d = open();
        // A fixed size gives the width checks below a stable basis.
        d->resize(1100, 720);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        order(*d, "上传Excel文件（简易）");
        c<QTabWidget>(*d, "tab_set")->setCurrentIndex(1);
        auto* field = c<QLineEdit>(*d, "edit_excel_path");
        // Lets the layout settle after the change of page; before that the width could still be an
        // old one.
        QCoreApplication::processEvents();
        QVERIFY2(field->width() >= 240, qPrintable(QString::number(field->width())));

        // Empty and disabled: the hint, in the colour of disabled text.
        QVERIFY(!field->isEnabled());
        QCOMPARE(field->placeholderText(), q("只读取第一个工作表"));
        // Renders the field off screen so that the drawn hint can be judged by its pixels, as the
        // palette alone does not tell which colour was used for it.
        const QImage hint = field->grab().toImage();
        const int disabled_text =
            field->palette().color(QPalette::Disabled, QPalette::Text).lightness();
        // Searches for the darkest pixel, leaving out a margin of 4 pixels so that the frame does
        // not count. Lightness runs from 0 for black to 255 for white.
        int darkest = 255;
        for (int y = 4; y < hint.height() - 4; ++y)
            for (int x = 4; x < hint.width() - 4; ++x)
                darkest = std::min(darkest, hint.pixelColor(x, y).lightness());
        QVERIFY2(darkest < 250, "the hint is drawn");
        // The 12 steps allow for small drawing differences. If disabled text has a lightness of
        // 120, the hint may go down to 108; a hint in black would fail.
        QVERIFY2(darkest >= disabled_text - 12,
                 qPrintable(QStringLiteral("%1 < %2").arg(darkest).arg(disabled_text)));

        const QString path = T + q("/一个相当长的目录名称/又一层目录/简易页面.xlsx");
        // Queues the path that the replaced file picker hands back to the next button click.
        picks_ << path;
        click(*d, "btn_excel_path");
        QCOMPARE(field->text(), path);
        QCOMPARE(field->toolTip(), QDir::toNativeSeparators(path));
        // With the cursor behind the last character, the line edit scrolls to the end of a long
        // path, where the file name is.
        QCOMPARE(field->cursorPosition(), path.size());

        order(*d, "上传Excel文件（模板）");
        c<QTabWidget>(*d, "tab_set")->setCurrentIndex(1);
        // The custom name field is measured after its button is chosen, and after another pass of
        // the event loop for the layout.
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
        // Fills in the key and name with one order, then switches, so the size is also tested
        // after the pages were exchanged.
        base(*d, "读取重定向");
        c<QComboBox>(*d, "combo_order")->setCurrentText(order_name);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // 768 less a title bar and a task bar.
        const QSize screen(1366, 700);
        auto* tabs = c<QTabWidget>(*d, "tab_set");
        // The minimum size may change with the page in front, so it is checked on each one. An
        // explicit minimum would also stop the dialog from shrinking, hence the second check.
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
        // Qt does not shrink a window below its minimum size, so getting exactly the requested
        // size shows that the dialog really fits.
        QCOMPARE(d->size(), screen);
        for (const char* b : {"btn_save", "btn_close", "btn_apply"}) {
            auto* button = c<QWidget>(*d, b);
            // The button's position is relative to its own parent and must be mapped to the dialog
            // before the rectangles can be compared.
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
        // Pairs each button with its Alt key. A change to a mnemonic in the form has to be
        // repeated here.
        const struct {
            const char* button;
            Qt::Key key;
        } keys[] = {{"btn_run", Qt::Key_R},
                    {"btn_dry_run", Qt::Key_D},
                    {"btn_resume", Qt::Key_E},
                    {"btn_run_history", Qt::Key_H}};
        for (const auto& k : keys)
            QCOMPARE(c<QPushButton>(*d, k.button)->shortcut(), QKeySequence(Qt::ALT | k.key));
        // Alt+D starts the dry run.
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        d->activateWindow();
        // A shortcut is delivered only in the active window, so being exposed is not enough for
        // the key press below.
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        QTest::keyClick(d.get(), Qt::Key_D, Qt::AltModifier);
        QTRY_VERIFY(d->is_running());  // a mnemonic clicks after a short animation
        // The run waits until this is set, which leaves time to see it in progress. The test then
        // waits for its end, so that the dialog is not destroyed in the middle of a run.
        script_->release = true;
        QTRY_VERIFY(!d->is_running());
    }
};

QTEST_MAIN(ProjectFormTest)
#include "project_form_test.moc"
