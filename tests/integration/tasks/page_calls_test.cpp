// Template calls as the wiki sees them, through "zelvowiki_cli run": calls in
// tags that hold wikitext (<ref>, <tabber>) are the page's calls for the
// analysis and the slot merge; odd template names and unused templates never
// cost the analysis workbook; workbook rows that name no occurrence and a
// title list that cannot be written are refused with a line.
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include "cli_fixture.h"
#include "harness.h"
#include "tasks/page_batch_task.h"

using namespace wbt;
using zelvo::test::done_line;
using zelvo::test::kRunDone;
using zelvo::test::kRunStopped;
using zelvo::test::read_xlsx;
using zelvo::test::sheet_rows;
using zelvo::test::stopped_line;
using zelvo::test::write_bytes;
using zelvo::test::write_xlsx;
using zelvo::test::xlsx_rows;

namespace {

const char* kRead = "批量操作页面";
const char* kTemplate = "上传Excel文件（模板）";

class PageCalls : public WorkbookCli {
protected:
    // Analyses the pages into `book` and returns the run.
    CliResult analyse(const std::vector<std::string>& pages, const std::string& book,
                      Json extra = Json::object()) {
        std::string list;
        for (const auto& p : pages) list += p + "\n";
        write_bytes(qpath("pages.txt"), QByteArray::fromStdString(list));
        Json keys = {{"load_mode", 3},
                     {"load_mode_text", path("pages.txt")},
                     {"load_analysis", true},
                     {"load_template", book},
                     {"load_headers", false},
                     {"load_recursive", false},
                     {"load_template_compare", false}};
        for (auto it = extra.begin(); it != extra.end(); ++it) keys[it.key()] = it.value();
        return run(kRead, keys);
    }
};

TEST_F(PageCalls, CitationsInsideReferencesAreAnalysed) {
    const std::string cite = u + "Cite";
    const std::string p = u + "Refs";
    seed(
        {{p, "甲<ref>{{" + cite + "|url=http://e.org/a|title=一}}</ref>乙<ref name=\"b\">{{" +
                 cite + "|url=http://e.org/b}}</ref>\n{{" + u + "Box|x=<ref>{{" + cite +
                 "|url=c}}</ref>}}\n<nowiki>{{" + cite + "|url=hidden}}</nowiki>\n<references/>"}});
    const std::string book = path("refs.xlsx");
    CliResult r = analyse({p}, book, {{"load_template_name", cite}});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("模板内容解析完毕！"))) << r.dump();
    const Json parsed = read_xlsx(to_qstring(book));
    const Json* rows = sheet_rows(parsed, cite);
    ASSERT_TRUE(rows) << parsed.dump();
    // The two references at the top level; the one inside Box's parameter is
    // nested, and <nowiki> holds no call.
    ASSERT_EQ(rows->size(), 3u) << rows->dump();
    EXPECT_EQ((*rows)[0], Json::array({cite, "__index__", "url", "title"}));
    EXPECT_EQ((*rows)[1], Json::array({p, 1, "http://e.org/a", "一"}));
    EXPECT_EQ((*rows)[2][2], "http://e.org/b");

    // With nested calls, the one in Box's parameter comes too.
    CliResult deep = analyse({p}, book, {{"load_template_name", cite}, {"load_recursive", true}});
    ASSERT_EQ(deep.code, kRunDone) << deep.dump();
    const Json all = read_xlsx(to_qstring(book));
    ASSERT_TRUE(sheet_rows(all, cite));
    EXPECT_EQ(sheet_rows(all, cite)->size(), 4u) << all.dump();
}

TEST_F(PageCalls, SlotMergeReplacesTheInfoboxInsideATabber) {
    const std::string box = u + "Infobox";
    const std::string p = u + "Tab";
    const std::string before = "前言\n<tabber>\n基本=\n{{" + box + "\n|名称=旧\n}}\n|-|\n其他={{" +
                               u + "Other|<ref>x</ref>}}\n</tabber>\n尾";
    seed({{p, before}});
    ASSERT_TRUE(write_xlsx(
        qpath("t.xlsx"),
        Json::array({{{"name", "数据"},
                      {"rows", xlsx_rows({{box, "__index__", "名称"}, {p, 1, "新"}})}}})));
    CliResult r = run(kTemplate, {{"template_excel_path", path("t.xlsx")},
                                  {"template_upload_mode", 0},
                                  {"template_name_mode", 0},
                                  {"template_nb", true},
                                  {"template_tonly", true},
                                  {"template_compare", false},
                                  {"template_wikitext_dir", folder("m")}});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    // Replaced where it stands, every other byte as it was; no second box.
    std::string after = before;
    const std::string old_call = "{{" + box + "\n|名称=旧\n}}";
    after.replace(after.find(old_call), old_call.size(), "{{" + box + "\n|名称=新\n}}");
    EXPECT_EQ(page(p), after);
}

TEST_F(PageCalls, NamesWithCommentLinesAndOddCharactersKeepTheWorkbook) {
    const std::string p = u + "Odd";
    seed({{p, "{{" + u + "Infobox X\n<!-- 说明 -->\n|a=1}}\n{{" + u + "[[x]]|b=2}}\n{{" + u +
                  "a:b/c*d?e|c=3}}\n{{'" + u + "q'|d=4}}"}});
    const std::string book = path("odd.xlsx");
    CliResult r = analyse({p}, book);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("模板内容解析完毕！"))) << r.dump();
    EXPECT_FALSE(r.has(QStringLiteral("保存失败"))) << r.dump();
    const Json parsed = read_xlsx(to_qstring(book));
    ASSERT_TRUE(parsed.is_object()) << "the workbook was not written";
    // The name as the wiki reads it, in the sheet name and in A1.
    const Json* rows = sheet_rows(parsed, u + "Infobox X");
    ASSERT_TRUE(rows) << parsed.dump();
    EXPECT_EQ((*rows)[0][0], u + "Infobox X");
    EXPECT_EQ((*rows)[1], Json::array({p, 1, 1}));
    // Every template got a sheet whose A1 holds its name as written.
    std::vector<std::string> a1;
    for (const Json& s : parsed["sheets"])
        if (!s["rows"].empty()) a1.push_back(s["rows"][0][0].get<std::string>());
    EXPECT_NE(std::find(a1.begin(), a1.end(), u + "a:b/c*d?e"), a1.end()) << parsed.dump();
    EXPECT_NE(std::find(a1.begin(), a1.end(), "'" + u + "q'"), a1.end()) << parsed.dump();
}

TEST_F(PageCalls, TemplateOfTheEarlierWorkbookWithoutCallsGetsAnEmptySheet) {
    const std::string p = u + "Used";
    seed({{p, "{{" + u + "Used|a=1}}"}});
    const std::string book = path("headers.xlsx");
    ASSERT_TRUE(write_xlsx(
        to_qstring(book),
        Json::array(
            {{{"name", u + "Gone"},
              {"rows", xlsx_rows({{u + "Gone", "__index__", "k"}, {"X", 1, "v"}})}},
             {{"name", u + "Used"}, {"rows", xlsx_rows({{u + "Used", "__index__", "z", "a"}})}}})));
    CliResult r = analyse({p}, book, {{"load_headers", true}});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    const Json parsed = read_xlsx(to_qstring(book));
    const Json* gone = sheet_rows(parsed, u + "Gone");
    ASSERT_TRUE(gone) << parsed.dump();
    EXPECT_TRUE(gone->empty()) << gone->dump();
    const Json* used = sheet_rows(parsed, u + "Used");
    ASSERT_TRUE(used) << parsed.dump();
    EXPECT_EQ((*used)[0], Json::array({u + "Used", "__index__", "z", "a"}));
    EXPECT_EQ((*used)[1], Json::array({p, 1, nullptr, 1}));
}

TEST_F(PageCalls, FractionalIndexRefusesTheRowWithItsSheetAndTitle) {
    const std::string box = u + "Frac";
    const std::string p1 = u + "F1", p2 = u + "F2";
    seed({{p1, "原文"}});
    ASSERT_TRUE(
        write_xlsx(qpath("f.xlsx"), Json::array({{{"name", "数据"},
                                                  {"rows", xlsx_rows({{box, "__index__", "名称"},
                                                                      {p1, 1.5, "甲"},
                                                                      {p2, 1, "乙"},
                                                                      {p2, 2.0, "丙"}})}}})));
    for (bool tonly : {false, true}) {
        SCOPED_TRACE(tonly ? "slot merge" : "whole page");
        CliResult r = run(kTemplate, {{"template_excel_path", path("f.xlsx")},
                                      {"template_upload_mode", 0},
                                      {"template_name_mode", 0},
                                      {"template_nb", true},
                                      {"template_tonly", tonly},
                                      {"template_compare", false},
                                      {"template_wikitext_dir", folder("m")}});
        ASSERT_EQ(r.code, kRunDone) << r.dump();
        EXPECT_TRUE(r.has(
            QStringLiteral("工作表《数据》中条目“%1”的一行：__index__的值1.5不是整数，已跳过该行。")
                .arg(to_qstring(p1))))
            << r.dump();
        // The refused row's page is left alone; a whole 2.0 is slot 1.
        EXPECT_EQ(page(p1), "原文");
        EXPECT_EQ(page(p2), "{{" + box + "\n|名称=乙\n}}\n{{" + box + "\n|名称=丙\n}}");
    }
}

TEST_F(PageCalls, TitleListThatCannotBeWrittenNamesThePath) {
    const std::string p = u + "L";
    seed({{p, "x"}});
    write_bytes(qpath("one.txt"), QByteArray::fromStdString(p + "\n"));
    const std::string target = path("missing/folder/titles.txt");
    CliResult r = run(kRead, {{"load_mode", 3},
                              {"load_mode_text", path("one.txt")},
                              {"load_save_title_list", true},
                              {"load_save_title_list_path", target}});
    EXPECT_EQ(r.code, kRunStopped) << r.dump();
    EXPECT_TRUE(
        r.has(QStringLiteral("保存条目列表失败：") + to_qstring(target) + QStringLiteral("，")))
        << r.dump();
    EXPECT_TRUE(r.has(stopped_line())) << r.dump();
    EXPECT_FALSE(r.has(done_line()));
}

// The checks before a run refuse an empty folder for saved sources, but an
// imported record may skip them: the task refuses it itself, before any
// request, rather than saving below the file system's root.
TEST(TaskGuards, SavingSourcesWithoutAFolderIsRefused) {
    WBT_FARM_OR_SKIP();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    // A page that does not exist: even without the guard nothing is written.
    write_bytes(list, "WbgNoSuchPage/A\n");
    for (const char* root : {"", "  "}) {
        auto r = run_task(zelvo::run_batch_page_operations,
                          record({{"load_mode", 3},
                                  {"load_mode_text", list.toStdString()},
                                  {"switch_4", true},
                                  {"save_subdir", true},
                                  {"switch_4_edit_1", root},
                                  {"switch_4_edit_2", ""}}));
        EXPECT_FALSE(r.ok) << r.link->dump();
        EXPECT_TRUE(r.link->contains(QStringLiteral("读取后保存文本文件的目录未选择，请检查。")))
            << r.link->dump();
        EXPECT_EQ(r.link->count(QStringLiteral("[[")), 0) << r.link->dump();
    }
}

}  // namespace
