// Template, stub, JSON and one-cell pages written from real workbooks by
// "zelvowiki_cli run".
#include <QFile>

#include "cli_fixture.h"

using namespace wbt;
using zelvo::test::done_line;
using zelvo::test::kRunDone;
using zelvo::test::kRunStopped;
using zelvo::test::read_xlsx;
using zelvo::test::stopped_line;
using zelvo::test::write_xlsx;
using zelvo::test::xlsx_rows;

namespace {

const char* kTemplate = "上传Excel文件（模板）";
const char* kJson = "上传Excel文件（JSON）";
const char* kSimple = "上传Excel文件（简易）";

// The empty subclass gives these tests a suite name of their own, so a gtest filter on
// TemplatePages selects them apart from other users of WorkbookCli.
class TemplatePages : public WorkbookCli {};

TEST_F(TemplatePages, WholePagesSlotsSkippedSheetsAndTwoSheetsOnOnePage) {
    const std::string p1 = u + "/T1", p2 = u + "/T2";
    // Three sheets, of which MySheet is to be skipped. A leading ! keeps a column out of the page,
    // while a leading # is dropped from the name and its date cell becomes text, 2021-03-05 giving
    // 3月5日. Both p1 and p2 are titles in the first column.
    const Json layout = Json::array({
        {{"name", "MySheet"}, {"rows", xlsx_rows({{"Skipped"}, {p1, "x"}})}},
        {{"name", "工作表1"},
         {"rows",
          {{"wbt_box", "__index__", "名称", "数量", "!备注", "#日期"},
           {p1, 2, "B", 2, "hidden", {{"date", "2021-03-05"}}},
           {p1, nullptr, "C", nullptr, nullptr, nullptr},
           {p1, 1, "A", 1.5, nullptr, nullptr},
           {p2, nullptr, "多行\r\n文本", 0, nullptr, nullptr}}}},
        {{"name", "第二"}, {"rows", xlsx_rows({{"<!-- c -->wbt_nav"}, {p1}})}},
    });
    ASSERT_TRUE(write_xlsx(qpath("t.xlsx"), layout));
    const Json keys = {{"template_excel_path", path("t.xlsx")},
                       {"template_upload_mode", 0},
                       {"template_name_mode", 0},
                       {"template_nb", false},
                       {"template_tonly", false},
                       {"template_compare", true},
                       {"template_wikitext_dir", folder("mirror")}};
    // The project is imported once and run by its id, so the second run below meets the same
    // settings and the mirror files the first one left.
    const QString id = cli->import_project(zelvo::test::cli_project(kTemplate, keys));
    ASSERT_FALSE(id.isEmpty());
    CliResult r = cli->run_project(id);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    // Two of the three sheets count here, because MySheet is already left out of the total.
    EXPECT_TRUE(r.has(QStringLiteral("开始上传2个工作表中的数据……"))) << r.dump();
    EXPECT_TRUE(r.has(done_line()));
    // Rows are gathered by title before anything is sent: four rows for p1, one of them from the
    // second sheet, and one row for p2 make two updates, not five.
    EXPECT_EQ(r.count(QStringLiteral("更新完成")), 2) << r.dump();
    // Slots 2, none and 1: slot 1 first, then slot 0, then the row without
    // one; the second sheet's template after the first's.
    EXPECT_EQ(
        page(p1),
        "{{Wbt box\n|名称=B\n|数量=2\n|日期=3月5日\n}}\n{{Wbt box\n|名称=A\n|数量=1.5\n|日期=\n}}\n"
        "{{Wbt box\n|名称=C\n|数量=\n|日期=\n}}\n{{Wbt nav\n}}");
    // The CRLF inside the cell arrives as a plain LF, and the empty date cell still gets its
    // parameter line.
    EXPECT_EQ(page(p2), "{{Wbt box\n|名称=多行\n文本\n|数量=0\n|日期=\n}}");

    // Again, unchanged: the mirror files stop every request, so no worker
    // reports a page at all.
    CliResult again = cli->run_project(id);
    ASSERT_EQ(again.code, kRunDone) << again.dump();
    EXPECT_EQ(again.count(QStringLiteral("[[")), 0) << again.dump();

    // Empty cells left out (a 0 stays); comparison off.
    Json nb = keys;
    nb["template_nb"] = true;
    nb["template_compare"] = false;
    CliResult r_nb = run(kTemplate, nb);
    ASSERT_EQ(r_nb.code, kRunDone) << r_nb.dump();
    // Compared with the first run, B is unchanged, A loses its 日期 line and C loses both 数量 and 日期,
    // which leaves a call with just its name.
    EXPECT_EQ(page(p1),
              "{{Wbt box\n|名称=B\n|数量=2\n|日期=3月5日\n}}\n{{Wbt box\n|名称=A\n|数量=1.5\n}}\n"
              "{{Wbt box\n|名称=C\n}}\n{{Wbt nav\n}}");
    EXPECT_EQ(page(p2), "{{Wbt box\n|名称=多行\n文本\n|数量=0\n}}");

    // First sheet only: MySheet, skipped by its name, so the run fails.
    nb["template_upload_mode"] = 1;
    // The keys still carry the settings of the previous step, so the sheet choice is the one thing
    // that differs from that run.
    CliResult first_only = run(kTemplate, nb);
    EXPECT_EQ(first_only.code, kRunStopped) << first_only.dump();
    EXPECT_TRUE(first_only.has(QStringLiteral("所有“Sheet”开头的工作薄都会被自动跳过")))
        << first_only.dump();
    EXPECT_TRUE(first_only.has(stopped_line()));
    EXPECT_EQ(first_only.count(QStringLiteral("[[")), 0) << first_only.dump();
}

TEST_F(TemplatePages, MergeModeReplacesOnlyTheAddressedCalls) {
    const std::string p = u + "/Merge";
    // The two calls spell the name with a space and with an underscore, and both have to count as
    // the same template. The Other call between them must not take up a slot.
    seed({{p, "前言\n{{Wbt merge|a=old0}}\n中间 {{Other|x=1}}\n{{Wbt_merge|a=old1}}\n结尾"}});
    // __index__ counts from 1 and slots from 0: 2 addresses slot 1, the call holding old1, and 3
    // addresses slot 2, one past the last call on the page.
    ASSERT_TRUE(write_xlsx(
        qpath("m.xlsx"),
        Json::array(
            {{{"name", "数据"},
              {"rows",
               xlsx_rows({{"wbt_merge", "__index__", "a"}, {p, 2, "new1"}, {p, 3, "new2"}})}}})));
    // template_tonly turns on merging into the stored text; the first test sets it to false and
    // gets whole pages instead.
    CliResult r = run(kTemplate, {{"template_excel_path", path("m.xlsx")},
                                  {"template_tonly", true},
                                  {"template_compare", false},
                                  {"template_wikitext_dir", folder("mirror")}});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    // Slot 1 replaces the second call in place; slot 2 has no call to
    // replace and is appended; everything else stays byte for byte.
    EXPECT_EQ(page(p),
              "前言\n{{Wbt merge|a=old0}}\n中间 {{Other|x=1}}\n{{Wbt "
              "merge\n|a=new1\n}}\n结尾\n{{Wbt merge\n|a=new2\n}}");
}

TEST_F(TemplatePages, EmptyTemplateNameSkipsTheSheet) {
    // The comment is stripped from the first header cell before the name is used. Here nothing
    // remains, whereas in the first test the same stripping leaves wbt_nav.
    ASSERT_TRUE(write_xlsx(
        qpath("e.xlsx"),
        Json::array(
            {{{"name", "数据"}, {"rows", xlsx_rows({{"<!-- x -->", "a"}, {u + "/Never", 1}})}}})));
    CliResult r = run(kTemplate, {{"template_excel_path", path("e.xlsx")},
                                  {"template_wikitext_dir", folder("mirror")}});
    // A sheet without a template name is reported and passed over, and the run still counts as
    // done. That differs from first-sheet mode on MySheet above, which stops the run.
    EXPECT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("模板名称为空"))) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("没有发现可以上传的工作表。")));
    EXPECT_FALSE(exists(u + "/Never"));
}

TEST_F(TemplatePages, CreateTemplateStubsFromHeaders) {
    const std::string name = u + "Stub";
    // Sheet1 comes first so that first-sheet mode picks it, and its name is one that the
    // all-sheets mode skips. The second sheet has a template name but no columns, so there is
    // nothing to build a stub from.
    ASSERT_TRUE(write_xlsx(
        qpath("s.xlsx"),
        Json::array({{{"name", "Sheet1"},
                      {"rows", xlsx_rows({{name, "名称", "#日期", "!备注", nullptr, "价格"}})}},
                     {{"name", "仅标题"}, {"rows", xlsx_rows({{name + "X"}})}}})));
    Json keys = {{"template_excel_path", path("s.xlsx")},
                 {"template_upload_mode", 1},
                 {"template_wikitext_dir", folder("mirror")}};
    // First-sheet mode takes Sheet1 whatever its name.
    CliResult r = run(kTemplate, keys, QStringLiteral("create_template"));
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(
        r.has(QString::fromStdString("开始根据工作表《Sheet1》，生成模板[[模板:" + name + "]]")))
        << r.dump();
    // Three of the five header cells after the name become parameters: the # is removed from 日期,
    // while the ! column and the blank cell give no line.
    EXPECT_EQ(page("Template:" + name),
              "<includeonly>{{#set:\n|名称={{{名称|}}}\n|日期={{{日期|}}}\n|价格={{{价格|}}}\n}}</"
              "includeonly>"
              "<noinclude>\n{{Documentation}}</noinclude>");
    EXPECT_FALSE(exists(u + "/Sheet1"));  // the data order was not run

    // Every sheet: Sheet1 skipped by name, the title-only sheet reported.
    keys["template_upload_mode"] = 0;
    CliResult all = run(kTemplate, keys, QStringLiteral("create_template"));
    // Neither sheet yields a stub in this mode, yet a sheet that cannot be read is just reported
    // and does not turn the run into a failure.
    EXPECT_EQ(all.code, kRunDone) << all.dump();
    EXPECT_TRUE(all.has(QStringLiteral("工作薄“仅标题”读取错误。"))) << all.dump();
    EXPECT_FALSE(all.has(QStringLiteral("开始根据工作表《Sheet1》")));
    EXPECT_FALSE(exists("Template:" + name + "X"));
}

TEST_F(TemplatePages, JsonPagesConversionAndDuplicates) {
    const std::string& t = u;
    // Each column of row A tries one conversion and is named after it; the numeric header 12 has
    // to become the key "12". Dup stands twice in one sheet. Both stands in two sheets, once
    // spelled with DATA: and .JSON, so prefix and ending must be normalised before titles are
    // compared.
    const Json layout = Json::array({
        {{"name", "甲"},
         {"rows",
          {{"title", "int",   "neg",  "tail",       "exp",  "jtrue", "ptrue", "null", "list",
            "plist", "jlist", "op",   "empty_list", "obj",  "order", "sobj",  "tobj", "eobj",
            "dq",    "sq",    "pair", "tuple",      "date", "blank", "num",   12},
           {t + "A",
            "123",
            "-1.5",
            "1.10",
            "1e5",
            "true",
            "True",
            "null",
            "[1,'a']",
            "[1, True]",
            "[1, true]",
            "[1+2]",
            "[]",
            "{\"a\":1}",
            "{\"b\": 2, \"a\": 1}",
            "{'a':1}",
            "{\"a\": true}",
            "{}",
            "\"abc\"",
            "'abc'",
            "1,2",
            "(1,2)",
            {{"date", "2021-03-05"}},
            nullptr,
            2.5,
            "k"},
           {t + "Dup", "1"},
           {t + "Dup", "2"},
           {"DATA:" + t + "Both.JSON", "first"}}}},
        {{"name", "乙"}, {"rows", xlsx_rows({{"title", "v"}, {t + "Both", "second"}})}},
    });
    ASSERT_TRUE(write_xlsx(qpath("j.xlsx"), layout));
    const Json keys = {{"template_excel_path", path("j.xlsx")},
                       {"template_compare", true},
                       {"template_wikitext_dir", folder("mirror")}};
    const QString id = cli->import_project(zelvo::test::cli_project(kJson, keys));
    ASSERT_FALSE(id.isEmpty());
    CliResult r = cli->run_project(id);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("开始上传2个工作表中的数据……"))) << r.dump();
    // What was sent (the mirror file holds it); the wiki stores JSON pages in
    // its own layout, so the page is compared by value.
    const std::string sent =
        R"J({"int": 123, "neg": -1.5, "tail": 1.1, "exp": 100000.0, "jtrue": "true", "ptrue": "True", )J"
        R"J("null": "null", "list": [1, "a"], "plist": [1, true], "jlist": "[1, true]", "op": "[1+2]", )J"
        R"J("empty_list": [], "obj": {"a": 1}, "order": {"b": 2, "a": 1}, "sobj": "{'a':1}", )J"
        R"J("tobj": "{\"a\": true}", "eobj": {}, "dq": "abc", "sq": "'abc'", "pair": "1,2", "tuple": "(1,2)", )J"
        R"J("date": "2021-03-05", "blank": "", "num": 2.5, "12": "k"})J";
    // In the file name the colon of the title is replaced by _2_. Comparing raw text also pins
    // spacing and number form, which the comparison of parsed values below would let pass.
    EXPECT_EQ(to_utf8(zelvo::test::read_text(qpath("mirror") +
                                             to_qstring("/Data_2_" + t + "A.json.txt"))),
              sent);
    // With exceptions turned off, a missing or malformed page gives a discarded value and a failed
    // comparison instead of a throw that ends the test.
    EXPECT_EQ(Json::parse(page("Data:" + t + "A.json"), nullptr, false), Json::parse(sent));
    // Two rows in one sheet: reported, not written. One title in two sheets:
    // reported, written with the later sheet's row.
    EXPECT_TRUE(r.has(to_qstring("标题为[[Data:" + t + "Dup.json]]的条目重复出现，请检查")))
        << r.dump();
    EXPECT_TRUE(r.has(to_qstring("标题为[[Data:" + t + "Both.json]]的条目重复出现，请检查")));
    EXPECT_FALSE(exists("Data:" + t + "Dup.json"));
    // The later row replaces the earlier one as a whole: nothing of the first sheet's columns is
    // merged in.
    EXPECT_EQ(Json::parse(page("Data:" + t + "Both.json"), nullptr, false),
              Json::parse(R"({"v": "second"})"));

    // Unchanged workbook, second run: the mirror files stop every request.
    CliResult again = cli->run_project(id);
    ASSERT_EQ(again.code, kRunDone) << again.dump();
    // Counting every "[[" as in the first test would not work here, since the duplicate reports
    // contain titles too. The sum covers both outcomes of a page request, updated and unchanged.
    EXPECT_EQ(again.count(QStringLiteral("更新完成")) + again.count(QStringLiteral("]] 无改动")), 0)
        << again.dump();
}

TEST_F(TemplatePages, SimplePagesRepeatedTitleAndOneColumnSheet) {
    const std::string t = u + "Simple";
    // These sheets have no header row, so the first row is already a page: title in the first
    // column, text in the second.
    ASSERT_TRUE(write_xlsx(
        qpath("p.xlsx"),
        Json::array(
            {{{"name", "页"},
              {"rows",
               xlsx_rows({{t, "第一版"}, {t + "2", 12}, {t, "最终版"}, {t + "E", nullptr}})}}})));
    const Json keys = {{"excel_path", path("p.xlsx")},
                       {"template_compare", true},
                       {"template_wikitext_dir", folder("mirror")}};
    CliResult r = run(kSimple, keys);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_EQ(page(t), "最终版");  // listed twice: the last row's text
    EXPECT_EQ(page(t + "2"), "12");
    // Both rows for the title are sent, in sheet order, which is why the last text wins. The
    // closing brackets in the pattern keep the page ending in 2 out of the count.
    EXPECT_EQ(r.count(to_qstring("[[" + t + "]]")), 2) << r.dump();

    ASSERT_TRUE(write_xlsx(qpath("one.xlsx"),
                           Json::array({{{"name", "页"}, {"rows", xlsx_rows({{t + "Only"}})}}})));
    Json one = keys;
    one["excel_path"] = path("one.xlsx");
    CliResult r1 = run(kSimple, one);
    EXPECT_EQ(r1.code, kRunDone) << r1.dump();
    // With a single column there is no text to write. The sheet is reported, no page is created,
    // and the run still ends as done.
    EXPECT_TRUE(r1.has(QStringLiteral("Excel文件格式不正确，可能因为缺少表头。"))) << r1.dump();
    EXPECT_FALSE(exists(t + "Only"));
}

}  // namespace
