// The pickers and openers of the project form: the backup folders they
// propose, the folder they remember, and what they open.
#include "project_dialog_fixture.h"

// Drives the path pickers and openers of the project form through a dialog whose file requests,
// message boxes and desktop calls are answered by the fixture. A test puts its answer into picks_,
// clicks a button, then reads the request from requests_ and the result from the form's fields.
// The start folder comes from the field itself, then from the remembered last_dir, then from the
// current directory. Openers are checked through opened_, the paths handed to the desktop, and
// shown_, the boxes raised.
class ProjectPickersTest : public ProjectDialogFixture {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so no picks or remembered folder carry over from one row to the next.
    void init() { init_fixture(); }
    void cleanup() { cleanup_fixture(); }

    // ------------------------------------------------------------ pickers

    void workbook_picker_proposes_backup_folder() {
        auto d = open();
        order(*d, "上传Excel文件（模板）");
        // The answer has to be queued before the click, because the picker runs inside the click
        // and the fields are checked right after it.
        picks_ << P("wb/book.xlsx");
        click(*d, "btn_template_path");
        QCOMPARE(requests_.last().kind, ProjectFileDialogs::Kind::OpenFile);
        QCOMPARE(requests_.last().title, q("选择要上传的Excel文件"));
        QCOMPARE(requests_.last().filter, q("Excel 工作薄(*.xlsx *.xls)"));
        // The field is empty and nothing has been picked yet, so the current directory is the last
        // resort.
        QCOMPARE(requests_.last().start, QDir::currentPath());
        QCOMPARE(c<QLineEdit>(*d, "edit_template_file_path")->text(), P("wb/book.xlsx"));
        // The proposal is a wikitext folder beside the workbook: wb/book.xlsx gives wb/wikitext.
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("wb/wikitext"));
        QVERIFY(!QFileInfo::exists(P("wb/wikitext")));  // made by validation, not here
        // A chosen backup folder stays; the next picker starts in the last folder.
        set(*d, "edit_wikitext_dir", P("wikitext"));
        set(*d, "edit_template_file_path", QString());
        picks_ << P("book.xlsx");
        click(*d, "btn_template_path");
        // The field was emptied, so the start comes from the folder of the first pick, wb.
        QCOMPARE(requests_.last().start, P("wb"));
        QCOMPARE(c<QLineEdit>(*d, "edit_wikitext_dir")->text(), P("wikitext"));
        // A field with a path starts there, whatever the last folder.
        picks_ << QString();
        click(*d, "btn_template_path");
        // An empty pick stands for a cancelled dialog: the start was the full file path, not its
        // folder, and the field keeps it.
        QCOMPARE(requests_.last().start, P("book.xlsx"));
        QCOMPARE(c<QLineEdit>(*d, "edit_template_file_path")->text(), P("book.xlsx"));
    }

    // A row names the page, the picker's button, the field it fills, the backup field it proposes
    // for, and the dialog title. The test reads the kind of picker from the field name, so a row
    // for a workbook needs "excel" in that name and a row for a folder must not have it.
    void folder_pickers_propose_backup_folder_data() {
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
        // Clicked in every row to keep one path through the test, though only the 保存 row works on
        // the load_save fields.
        click(*d, "checkBox_load_save_sync");
        const bool folder = !field.contains(q("excel"));
        const QString chosen = folder ? P("src") : P("wb/book.xlsx");
        picks_ << chosen;
        // The temporary byte array lives until the end of the full statement, so the pointer stays
        // valid during the click.
        click(*d, button.toLatin1().constData());
        QCOMPARE(requests_.last().title, title);
        QCOMPARE(c<QLineEdit>(*d, field.toLatin1().constData())->text(), chosen);
        // A picked folder gets the backup inside it, src to src/wikitext; a picked workbook gets
        // it beside the file, wb/book.xlsx to wb/wikitext.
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
        // For a folder picker last_dir is the chosen folder itself, not its parent.
        QCOMPARE(d->project().text("last_dir"), P("img"));
        set(*d, "edit_upload_dir", QString());
        // No pick is queued, which counts as a cancel: the empty field and last_dir both stay as
        // they were.
        click(*d, "button_upload_dir");  // cancelled
        QCOMPARE(requests_.last().start, P("img"));
        QCOMPARE(c<QLineEdit>(*d, "edit_upload_dir")->text(), QString());
        QCOMPARE(d->project().text("last_dir"), P("img"));
        set(*d, "edit_upload_dir", P("img"));
        QVERIFY(d->button_apply());
        // A successful Apply drops last_dir from the project, so the next picker with an empty
        // field starts in the current directory again.
        QVERIFY(!d->project().has("last_dir"));
        set(*d, "edit_upload_dir", QString());
        click(*d, "button_upload_dir");
        QCOMPARE(requests_.last().start, QDir::currentPath());
    }

    void last_folder_picked_after_apply_reaches_the_settings_file() {
        auto d = open();
        base(*d, "上传图片");
        set(*d, "edit_upload_dir", P("img"));
        QVERIFY(d->button_apply());
        // The id is optional; Apply has stored the project by now, and the id finds its record
        // below.
        const auto id = d->project().id();
        QVERIFY(id.has_value());
        picks_ << P("src");
        // Once the project is stored, a pick writes last_dir through to its record without another
        // Apply.
        click(*d, "button_upload_dir");
        QCOMPARE(QString::fromStdString(stored(*id)["last_dir"].get<std::string>()), P("src"));
        // Loading the settings anew shows what reached the disk, independent of what the open
        // dialog holds.
        const AppSettings reread = AppSettings::load(T);
        // A named local, because on_disk is still used after the temporary ProjectList is gone.
        Json reread_params = reread.params();
        const Json* on_disk = ProjectList(reread_params).record(*id);
        QVERIFY(on_disk);
        QCOMPARE(ProjectRecord(*on_disk).text("last_dir"), P("src"));
        // Only the folder: the field the picker filled waits for Apply.
        QCOMPARE(ProjectRecord(*on_disk).text("upload_dir"), P("img"));
    }

    void last_folder_that_is_gone_is_ignored() {
        auto d = open();
        order(*d, "批量删除 / 恢复");
        picks_ << P("wb/book.xlsx");
        click(*d, "btn_del_path");
        QCOMPARE(
            requests_.last().filter,
            q("所有支持类型(*.xlsx *.xls *.txt);;Excel 工作薄(*.xlsx *.xls);;文本文件(*.txt)"));
        // Removes the folder that the first pick made the last one. With the field emptied too,
        // only the current directory is left as a start.
        QVERIFY(QDir(P("wb")).removeRecursively());
        set(*d, "edit_del_path", QString());
        click(*d, "btn_del_path");
        QCOMPARE(requests_.last().start, QDir::currentPath());
    }

    void file_without_folder_part_keeps_last_folder() {
        auto d = open();
        order(*d, "读取重定向");
        // The pick waits in the queue while the page changes; only the click on button_upload_dir
        // uses it and sets last_dir to img.
        picks_ << P("img");
        order(*d, "上传图片");
        click(*d, "button_upload_dir");
        order(*d, "读取重定向");
        // A bare name has no folder to remember. It still fills the field, while last_dir stays
        // img.
        picks_ << q("报告");
        click(*d, "btn_redirect_excel_path");
        QCOMPARE(requests_.last().kind, ProjectFileDialogs::Kind::SaveFile);
        QCOMPARE(c<QLineEdit>(*d, "edit_redirect_path")->text(), q("报告"));
        QCOMPARE(d->project().text("last_dir"), P("img"));
    }

    void openers_open_existing_paths_only() {
        auto d = open();
        order(*d, "上传Excel文件（模板）");
        click(*d, "btn_open_template_path");
        QCOMPARE(boxes(), QStringList{q("! 错误: 指定的目标不存在，请检查！")});
        // With an empty field the opener stops at the error box and the desktop is not asked.
        QCOMPARE(opened_, QStringList());
        set(*d, "edit_template_file_path", P("book.xlsx"));
        click(*d, "btn_open_template_path");
        set(*d, "edit_wikitext_dir", P("wikitext"));
        click(*d, "btn_open_folder_wikitext");
        // The inner parentheses keep the comma within the braces from splitting the macro's
        // arguments.
        QCOMPARE(opened_, (QStringList{P("book.xlsx"), P("wikitext")}));
        set(*d, "edit_wikitext_dir", P("gone"));
        click(*d, "btn_open_folder_wikitext");
        // One box from the empty field and one from the missing folder; the two successful
        // openings raised none.
        QCOMPARE(shown_.size(), 2);
    }

    void opener_without_a_desktop_handler_shows_the_path() {
        auto d = open();
        order(*d, "上传Excel文件（模板）");
        desktop_opens_ = false;
        set(*d, "edit_template_file_path", P("book.xlsx"));
        click(*d, "btn_open_template_path");
        // The path is handed to the desktop first; the hint box follows only because that attempt
        // fails.
        QCOMPARE(opened_, QStringList{P("book.xlsx")});
        // The hint shows the path with the platform's own separators, so the expected text must be
        // converted too.
        QCOMPARE(boxes(), QStringList{q("! 提示: 系统没有可以打开它的程序，请手动打开：\n") +
                                      QDir::toNativeSeparators(P("book.xlsx"))});
    }
};

// Supplies main for this test class. The moc output is included after it because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_MAIN(ProjectPickersTest)
#include "project_pickers_test.moc"
