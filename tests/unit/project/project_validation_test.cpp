/*
 * Checks error_check(), which decides whether a project may run. It stops at the first problem and
 * gives a message, or asks the user through an answers object that these tests replace with fixed
 * replies. The check is not read-only: it may create folders on disk and write a default backup
 * folder into the record. The tests therefore work in a temporary directory and look at the
 * result, the record, the questions asked and the file system.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "project/project_validation.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {

// The framework builds a new fixture for each test, so each starts with its own directory tree,
// which QTemporaryDir deletes at the end. Folders made in one test cannot affect another.
class Validation : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so no test runs against an
        // invalid directory.
        ASSERT_TRUE(tmp.isValid());
        // Expected folders are compared as text, so the root has to use forward slashes as the
        // checked code does.
        root = QDir::fromNativeSeparators(tmp.path());
        workbook = root + QStringLiteral("/data/items.xlsx");
        QDir().mkpath(root + QStringLiteral("/data"));
        QDir().mkpath(root + QStringLiteral("/src"));
        QFile f(workbook);
        // One byte is enough, since validation only asks whether the workbook exists and does not
        // read it. The file is closed when f leaves scope.
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    // Placeholders in text values: {root}, {wb}.
    ProjectRecord record(Json j) {
        // These two values get a record past the first checks. A row can override them, as those
        // for an empty key or name do. No other defaults are added, so a key that a row omits is
        // really absent.
        Json base = {{"wikikey", "ABC"}, {"name", "n"}};
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it->is_string()) {
                QString s = QString::fromStdString(it->get<std::string>());
                // The paths are known only at run time, so the tables use placeholders, which are
                // replaced in top-level text values. Numbers and switches are copied as they are.
                s.replace(QStringLiteral("{root}"), root).replace(QStringLiteral("{wb}"), workbook);
                base[it.key()] = s.toStdString();
            } else {
                base[it.key()] = *it;
            }
        }
        return ProjectRecord(base);
    }
    QTemporaryDir tmp;
    QString root;
    QString workbook;
};

struct Case {
    const char* name;
    Json record;
    const char* message;  // nullptr: accepted
};

// The list of common namespaces that follows two of the messages. The table leaves it out, and the
// loop adds it to expected texts that end in the matching words.
const QString kNsLines = QStringLiteral("\n0:条目\n6:文件\n8:Mediawiki\n10:模板\n828:模块");

}  // namespace

TEST_F(Validation, FirstRefusalInOrder) {
    // The rows depend on the order of the checks: a row fills in just enough to reach the one it
    // names, and the first leaves three fields empty to show that the key is reported first. Input
    // files must exist, but the redirect workbook is written by the run and may be new. The simple
    // order reads excel_path, where the template and JSON orders read template_excel_path. A
    // namespace of " 10 " or "-0" counts as a number.
    const std::vector<Case> cases = {
        {"empty key before everything",
         {{"wikikey", ""}, {"name", ""}, {"order", ""}},
         "Wiki Key不能为空，请修改！"},
        {"empty name", {{"name", ""}, {"order", "以文本更新"}}, "项目名称不能为空，请修改！"},
        {"placeholder", {{"order", "请选择指令"}}, "请选择一个任务指令，并配置好相关必要参数。"},
        {"unknown order", {{"order", "更新Lua"}}, "请选择一个任务指令，并配置好相关必要参数。"},
        {"template no workbook",
         {{"order", "上传Excel文件（模板）"}},
         "模板Excel文件未选择，请检查。"},
        {"template missing workbook",
         {{"order", "上传Excel文件（模板）"}, {"template_excel_path", "{root}/no.xlsx"}},
         "模板Excel文件不存在，请检查。"},
        {"template custom name empty",
         {{"order", "上传Excel文件（模板）"},
          {"template_excel_path", "{wb}"},
          {"template_name_mode", 2}},
         "自定义模板名称未填写，请检查。"},
        {"template backup empty",
         {{"order", "上传Excel文件（模板）"}, {"template_excel_path", "{wb}"}},
         "Wikitext存放目录未选择，请检查。"},
        {"json no workbook", {{"order", "上传Excel文件（JSON）"}}, "Excel文件未选择，请检查。"},
        {"json missing workbook",
         {{"order", "上传Excel文件（JSON）"}, {"template_excel_path", "{root}/x.xlsx"}},
         "Excel文件不存在，请检查。"},
        {"simple no workbook",
         {{"order", "上传Excel文件（简易）"}},
         "模板Excel文件未选择，请检查。"},
        {"simple accepted with existing backup",
         {{"order", "上传Excel文件（简易）"},
          {"excel_path", "{wb}"},
          {"template_wikitext_dir", "{root}/src"}},
         nullptr},
        {"text no folder", {{"order", "以文本更新"}}, "需要更新的文本存储目录未填写，请检查。"},
        {"text missing folder",
         {{"order", "以文本更新"}, {"upload_dir", "{root}/gone"}},
         "需要更新的文本存储目录不存在，请检查。"},
        {"text backup empty",
         {{"order", "以文本更新"}, {"upload_dir", "{root}/src"}},
         "Wikitext存放目录未选择，请检查。"},
        {"images no folder", {{"order", "上传图片"}}, "上传图片的目录未填写，请检查。"},
        {"images missing folder",
         {{"order", "上传图片"}, {"upload_dir", "{root}/gone"}},
         "上传图片的目录不存在，请检查。"},
        {"images accepted", {{"order", "上传图片"}, {"upload_dir", "{root}/src"}}, nullptr},
        {"delete no list", {{"order", "批量删除 / 恢复"}}, "文件列表文件未选择，请检查。"},
        {"delete missing list",
         {{"order", "批量删除 / 恢复"}, {"del_path", "{root}/l.txt"}},
         "文件列表文件不存在，请检查。"},
        {"move no list", {{"order", "批量移动"}}, "文件列表文件未选择，请检查。"},
        {"move accepted", {{"order", "批量移动"}, {"move_path", "{wb}"}}, nullptr},
        {"redirect no path", {{"order", "读取重定向"}}, "保存读取数据的Excel文件未指定，请检查。"},
        {"redirect to a new workbook",
         {{"order", "读取重定向"}, {"redirect_path", "{root}/new.xlsx"}},
         nullptr},
        {"read namespace empty",
         {{"order", "批量操作页面"}},
         "命名空间未填写，请填写命名空间的代码。常用："},
        {"read namespace letters",
         {{"order", "批量操作页面"}, {"load_mode_text", "abc"}},
         "命名空间必须是数字，请检查。常用："},
        {"read nothing to do",
         {{"order", "批量操作页面"}, {"load_mode_text", " 10 "}},
         "请至少选择一个操作进行。"},
        {"read category empty",
         {{"order", "批量操作页面"}, {"load_mode", 1}},
         "分类未填写，请检查。"},
        {"read query empty",
         {{"order", "批量操作页面"}, {"load_mode", 2}},
         "SMW查询语句未填写，请检查。"},
        {"read list empty",
         {{"order", "批量操作页面"}, {"load_mode", 3}},
         "读取列表用的文件未选择，请检查。"},
        {"read list missing",
         {{"order", "批量操作页面"}, {"load_mode", 3}, {"load_mode_text", "{root}/nope.txt"}},
         "读取列表用的文件不存在，请检查。"},
        {"read title list without file",
         {{"order", "批量操作页面"}, {"load_mode_text", "0"}, {"load_save_title_list", true}},
         "保存条目列表的目标文件未指定，请检查。"},
        {"read analysis without workbook",
         {{"order", "批量操作页面"}, {"load_mode_text", "0"}, {"load_analysis", true}},
         "保存模板解析结果的目标文件未指定，请检查。"},
        {"read comparison folder empty",
         {{"order", "批量操作页面"},
          {"load_mode_text", "0"},
          {"load_analysis", true},
          {"load_template", "a.xlsx"},
          {"load_template_compare", true}},
         "作为对比用的Wikitext目录未选择，请检查。"},
        {"read comparison folder missing",
         {{"order", "批量操作页面"},
          {"load_mode_text", "0"},
          {"load_analysis", true},
          {"load_template", "a.xlsx"},
          {"load_template_compare", true},
          {"load_template_compare_path", "{root}/gone"}},
         "作为对比用的Wikitext目录不存在，请检查。"},
        {"read save folder empty",
         {{"order", "批量操作页面"}, {"load_mode_text", "0"}, {"switch_4", true}},
         "读取后保存文本文件的目录未选择，请检查。"},
        {"read purge only",
         {{"order", "批量操作页面"}, {"load_mode_text", "-0"}, {"load_purge", true}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectRecord r = record(c.record);
        // Answering no means that an unexpected question cannot turn a refusal into an acceptance.
        FixedAnswers answers(false);
        const ValidationResult res = error_check(r, answers);
        if (!c.message) {
            EXPECT_TRUE(res.ok) << res.message.toStdString();
            continue;
        }
        EXPECT_FALSE(res.ok);
        QString want = QString::fromUtf8(c.message);
        if (want.endsWith(QStringLiteral("常用："))) want += kNsLines;
        EXPECT_EQ(res.message, want);
        // These refusals come from a message alone. A question here would mean that the check took
        // the path for missing backup folders.
        EXPECT_TRUE(answers.asked.isEmpty());
    }
}

TEST_F(Validation, CustomTemplateNameTakesFocus) {
    ProjectRecord r = record({{"order", "上传Excel文件（模板）"},
                              {"template_excel_path", "{wb}"},
                              {"template_name_mode", 2}});
    FixedAnswers no(false);
    // The backup folder is missing from this record too, but the template name is checked earlier.
    // The focus key lets the caller put the cursor in the field at fault.
    EXPECT_EQ(error_check(r, no).focus_key, QStringLiteral("template_name"));
}

TEST_F(Validation, BackupFolderEqualToDefaultIsCreatedWithoutQuestion) {
    // The default for a workbook is a folder named wikitext beside it, here /data/wikitext next to
    // /data/items.xlsx.
    const QString d = root + QStringLiteral("/data/wikitext");
    ProjectRecord r = record({{"order", "上传Excel文件（模板）"},
                              {"template_excel_path", "{wb}"},
                              {"template_wikitext_dir", "{root}/data/wikitext"}});
    // With no as the fixed answer, acceptance proves that the folder was created without asking.
    FixedAnswers no(false);
    EXPECT_TRUE(error_check(r, no).ok);
    EXPECT_TRUE(QFileInfo(d).isDir());
    EXPECT_TRUE(no.asked.isEmpty());
}

TEST_F(Validation, MissingBackupFolderAsksForDefault) {
    for (const char* order : {"上传Excel文件（模板）", "上传Excel文件（JSON）"}) {
        SCOPED_TRACE(order);
        // The yes answer of the first round creates this folder. Without removing it, the second
        // round would find it there and prove nothing about creation.
        QDir(root + QStringLiteral("/data/wikitext")).removeRecursively();
        // No: refused without a message, record unchanged.
        ProjectRecord r = record({{"order", order},
                                  {"template_excel_path", "{wb}"},
                                  {"template_wikitext_dir", "{root}/deleted"}});
        FixedAnswers no(false);
        ValidationResult res = error_check(r, no);
        EXPECT_FALSE(res.ok);
        // The user has just declined in a dialog, so no further message is due; callers must go by
        // ok and not by an empty message.
        EXPECT_TRUE(res.message.isEmpty());
        EXPECT_EQ(no.asked,
                  QStringList{QStringLiteral("Wikitext存放目录不存在，是否使用默认目录？")});
        EXPECT_EQ(r.text("template_wikitext_dir"), root + QStringLiteral("/deleted"));
        // Yes: the default beside the workbook fills the field and is created.
        FixedAnswers yes(true);
        // The same record is used again, which works only because the refusal left the missing
        // folder in its field.
        res = error_check(r, yes);
        EXPECT_TRUE(res.ok);
        EXPECT_EQ(r.text("template_wikitext_dir"), root + QStringLiteral("/data/wikitext"));
        // The record was changed during a check, so the result names the field for the caller.
        EXPECT_EQ(res.changed_keys, QStringList{QStringLiteral("template_wikitext_dir")});
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/data/wikitext")).isDir());
    }
}

TEST_F(Validation, TextOrderDefaultIsInsideSourceFolder) {
    ProjectRecord r = record(
        {{"order", "以文本更新"}, {"upload_dir", "{root}/src"}, {"wikitext_path", "{root}/gone"}});
    FixedAnswers yes(true);
    EXPECT_TRUE(error_check(r, yes).ok);
    // This order has no workbook to start from, so its default goes into the folder of texts:
    // /src/wikitext, not /wikitext beside it.
    EXPECT_EQ(r.text("wikitext_path"), root + QStringLiteral("/src/wikitext"));
}

TEST_F(Validation, SavingRuleShowsMessageThenAsks) {
    // The save folder is given but does not exist, and the backup folder in switch_4_edit_2 is
    // left out. The rule therefore has to deal with both.
    ProjectRecord r = record({{"order", "批量操作页面"},
                              {"load_mode_text", "0"},
                              {"switch_4", true},
                              {"switch_4_edit_1", "{root}/save"}});
    FixedAnswers no(false);
    ValidationResult res = error_check(r, no);
    EXPECT_FALSE(res.ok);
    // The message has already been shown through the answers object, so the result must not carry
    // it a second time.
    EXPECT_TRUE(res.message.isEmpty());
    EXPECT_EQ(no.shown, QStringList{QStringLiteral("Wikitext存放目录未选择，请检查。")});
    EXPECT_EQ(no.asked.size(), 1);
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/save")).isDir());  // 8a: created on the way
    FixedAnswers yes(true);
    EXPECT_TRUE(error_check(r, yes).ok);
    EXPECT_EQ(r.text("switch_4_edit_2"), root + QStringLiteral("/save/wikitext"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/save/wikitext")).isDir());
    // A missing backup folder that is given is created without a question.
    r.set_text("switch_4_edit_2", root + QStringLiteral("/other"));
    // This differs from the template, JSON and text orders, where a given folder that is missing
    // leads to a question.
    FixedAnswers quiet(false);
    EXPECT_TRUE(error_check(r, quiet).ok);
    EXPECT_TRUE(quiet.asked.isEmpty());
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/other")).isDir());
}

TEST_F(Validation, FolderThatCannotBeCreatedIsRefusedWithAMessage) {
    // The path equals the default for this order, so the code goes straight to creating it without
    // a question.
    ProjectRecord r = record({{"order", "以文本更新"},
                              {"upload_dir", "{root}/src"},
                              {"wikitext_path", "{root}/src/wikitext"}});
    // A file stands where the folder should be.
    QFile f(root + QStringLiteral("/src/wikitext"));
    f.open(QIODevice::WriteOnly);
    f.close();
    FixedAnswers yes(true);
    ValidationResult res = error_check(r, yes);
    EXPECT_FALSE(res.ok);
    // Only the beginning is fixed, so the rest of the message can vary.
    EXPECT_TRUE(res.message.startsWith(QStringLiteral("无法创建目录")));
}

TEST(ValidationDefaults, DefaultFolderBesideWorkbook) {
    EXPECT_EQ(default_backup_folder_for_workbook(QStringLiteral("C:/data/items.xlsx")),
              QStringLiteral("C:/data/wikitext"));
    // Backslashes must come out as forward slashes, because the result is compared with the
    // field's text to see whether it is the default.
    EXPECT_EQ(default_backup_folder_for_workbook(QStringLiteral("C:\\data\\items.xlsx")),
              QStringLiteral("C:/data/wikitext"));
    // A workbook in the root of a drive must not produce a doubled slash, and neither must the
    // trailing slash in the case below.
    EXPECT_EQ(default_backup_folder_for_workbook(QStringLiteral("C:/items.xlsx")),
              QStringLiteral("C:/wikitext"));
    EXPECT_EQ(default_backup_folder_in(QStringLiteral("/a/b/")), QStringLiteral("/a/b/wikitext"));
}

// A limit of 0 once meant "wait for ever": validation refuses it and anything below.
TEST_F(Validation, TimeOutMustBePositive) {
    // The limit may be stored as a number or as text, and both forms must be refused.
    for (const Json& value : {Json(0), Json(-1), Json("0"), Json("-1")}) {
        SCOPED_TRACE(value.dump());
        ProjectRecord r =
            record({{"order", "以文本更新"}, {"upload_dir", "{root}/src"}, {"timeout", value}});
        // Yes is answered to any question, so a refusal can only come from the limit. The record
        // also lacks a backup folder, which shows that the limit is checked before it.
        FixedAnswers answers(true);
        const ValidationResult got = error_check(r, answers);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.message, QStringLiteral("超时时间必须是大于0的秒数，请修改！"));
    }
    // 1 is the smallest limit accepted. The backup folder exists already, so nothing else can stop
    // this record.
    ProjectRecord fine = record({{"order", "以文本更新"},
                                 {"upload_dir", "{root}/src"},
                                 {"wikitext_path", "{root}/src"},
                                 {"timeout", 1}});
    FixedAnswers answers(true);
    const ValidationResult got = error_check(fine, answers);
    EXPECT_TRUE(got.ok) << got.message.toStdString();
}
