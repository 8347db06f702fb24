// Template, stub, JSON and one-cell pages written from real workbooks.
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "harness.h"
#include "tasks/wiki_json.h"
#include "tasks/wiki_template.h"

using namespace wbt;
using zelvo::ProjectRecord;

namespace {

// Fixed on the first call, so repeated calls of page with one name give the same title within a
// run.
std::string uniq() {
    static const std::string id = std::to_string(QDateTime::currentMSecsSinceEpoch() % 100000000);
    return id;
}
std::string page(const char* name) { return "Wbt" + uniq() + "/" + name; }

// Each test has its own temporary folder, and with it its own mirror folder. A mirror file left by
// one test therefore can't make another test skip an upload.
class TemplateTasks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir_;
};

TEST_F(TemplateTasks, WholePagesSlotsSkippedSheetsAndTwoSheetsOnOnePage) {
    WBT_FARM_OR_SKIP();
    const std::string p1 = page("T1"), p2 = page("T2");
    // Three sheets, of which the first is to be left out because its name contains Sheet. The
    // second fills both pages and the third adds a call to p1 only. The rows for p1 have the
    // indexes 2, none and 1, a column marked with an exclamation mark that must not be sent, and a
    // date column marked with a hash sign.
    const Json spec = Json::array({
        {{"name", "MySheet"}, {"rows", rows({{"Skipped"}, {p1, "x"}})}},
        {{"name", "工作表1"},
         {"rows",
          {{"wbt_box", "__index__", "名称", "数量", "!备注", "#日期"},
           {p1, 2, "B", 2, "hidden", {{"date", "2021-03-05"}}},
           {p1, nullptr, "C", nullptr, nullptr, nullptr},
           {p1, 1, "A", 1.5, nullptr, nullptr},
           {p2, nullptr, "多行\r\n文本", 0, nullptr, nullptr}}}},
        {{"name", "第二"}, {"rows", rows({{"<!-- c -->wbt_nav"}, {p1}})}},
    });
    write_xlsx(path("t.xlsx"), spec);
    const auto rec = record({{"order", "上传Excel文件（模板）"},
                             {"template_excel_path", path("t.xlsx").toStdString()},
                             {"template_upload_mode", 0},
                             {"template_name_mode", 0},
                             {"template_nb", false},
                             {"template_tonly", false},
                             {"template_compare", true},
                             {"template_wikitext_dir", path("mirror").toStdString()}});
    auto r = run_task(zelvo::wiki_template, rec);
    ASSERT_TRUE(r.ok) << r.link->dump();
    EXPECT_TRUE(r.link->has(QStringLiteral("开始上传2个工作表中的数据……"))) << r.link->dump();
    // The rows with an index come first, in sheet order and not sorted by number: B with 2, A with
    // 1, then C without one, and last the call from the other sheet. With template_nb off, empty
    // cells are written as blank parameters. wbt_box becomes Wbt box, and the HTML comment in
    // front of wbt_nav is dropped.
    EXPECT_EQ(page_text(p1),
              "{{Wbt box\n|名称=B\n|数量=2\n|日期=3月5日\n}}\n{{Wbt box\n|名称=A\n|数量=1.5\n|日期=\n}}\n"
              "{{Wbt box\n|名称=C\n|数量=\n|日期=\n}}\n{{Wbt nav\n}}");
    // A zero is a value and not an empty cell, so it is written, and \r\n inside a cell becomes
    // \n.
    EXPECT_EQ(page_text(p2), "{{Wbt box\n|名称=多行\n文本\n|数量=0\n|日期=\n}}");
    // Progress counts pages, not rows or sheets: four data rows and one more from the third sheet
    // make two pages.
    EXPECT_EQ(r.link->max.load(), 2);
    EXPECT_EQ(r.link->steps.load(), 2);

    // Again, unchanged: the mirror files stop every request.
    auto again = run_task(zelvo::wiki_template, rec);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.link->count(QStringLiteral("[[")), 0) << again.link->dump();
    // Pages left alone still count as progress, so the bar reaches its end even though no log line
    // names a page.
    EXPECT_EQ(again.link->steps.load(), 2);

    // Empty cells left out; first sheet only (MySheet, which is skipped).
    auto nb = rec;
    nb.set_flag("template_nb", true);
    nb.set_flag("template_compare", false);
    auto r_nb = run_task(zelvo::wiki_template, nb);
    ASSERT_TRUE(r_nb.ok);
    // B had all its cells filled and stays the same. A loses the blank 日期, and C loses both 数量 and
    // 日期.
    EXPECT_EQ(page_text(p1),
              "{{Wbt box\n|名称=B\n|数量=2\n|日期=3月5日\n}}\n{{Wbt box\n|名称=A\n|数量=1.5\n}}\n"
              "{{Wbt box\n|名称=C\n}}\n{{Wbt nav\n}}");
    nb.set_integer("template_upload_mode", 1);
    auto first_only = run_task(zelvo::wiki_template, nb);
    // A run whose only candidate sheet is skipped counts as failed, and the log gives the naming
    // rule as the reason.
    EXPECT_FALSE(first_only.ok);
    EXPECT_TRUE(first_only.link->has(QStringLiteral("所有“Sheet”开头的工作薄都会被自动跳过")));
}

TEST_F(TemplateTasks, MergeModeReplacesOnlyTheAddressedCalls) {
    WBT_FARM_OR_SKIP();
    const std::string p = page("Merge");
    // The page has two calls of the template, one of them spelled with an underscore, and a call
    // of another template between them, which must not be counted.
    seed({{p, "前言\n{{Wbt merge|a=old0}}\n中间 {{Other|x=1}}\n{{Wbt_merge|a=old1}}\n结尾"}});
    write_xlsx(path("m.xlsx"), Json::array({{{"name", "数据"},
                                              {"rows", rows({{"wbt_merge", "__index__", "a"}, {p, 2, "new1"}, {p, 3, "new2"}})}}}));
    auto rec = record({{"template_excel_path", path("m.xlsx").toStdString()},
                       {"template_tonly", true},
                       {"template_compare", false},
                       {"template_wikitext_dir", path("mirror").toStdString()}});
    auto r = run_task(zelvo::wiki_template, rec);
    ASSERT_TRUE(r.ok) << r.link->dump();
    // Index 2 addresses the second call of this template, the one with old1, and replaces it in
    // place. Index 3 has no call to replace, so new2 is added on a line of its own at the end. The
    // text around the calls and the first call stay as they were.
    EXPECT_EQ(page_text(p),
              "前言\n{{Wbt merge|a=old0}}\n中间 {{Other|x=1}}\n{{Wbt merge\n|a=new1\n}}\n结尾\n{{Wbt merge\n|a=new2\n}}");
}

TEST_F(TemplateTasks, EmptyTemplateNameSkipsTheSheet) {
    WBT_FARM_OR_SKIP();
    // The first header cell names the template. Here it holds nothing but an HTML comment, so the
    // name is empty once the comment is removed.
    write_xlsx(path("e.xlsx"), Json::array({{{"name", "数据"}, {"rows", rows({{"<!-- x -->", "a"}, {page("Never"), 1}})}}}));
    auto r = run_task(zelvo::wiki_template, record({{"template_excel_path", path("e.xlsx").toStdString()},
                                                    {"template_wikitext_dir", path("mirror").toStdString()}}));
    // A sheet without a template name is logged and passed over, and the task still succeeds with
    // nothing to upload.
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.link->has(QStringLiteral("模板名称为空"))) << r.link->dump();
    EXPECT_TRUE(r.link->has(QStringLiteral("没有发现可以上传的工作表。")));
    // Starts as true so that the check below passes only if page_text sets it to false.
    bool found = true;
    page_text(page("Never"), &found);
    EXPECT_FALSE(found);
}

TEST_F(TemplateTasks, CreateTemplateStubsFromHeaders) {
    WBT_FARM_OR_SKIP();
    const std::string name = "Wbt" + uniq() + "Stub";
    // The first header is the template's name and the others become its parameters. The hash sign
    // is cut from 日期, the column with the exclamation mark is left out, and the gap before 价格 is
    // skipped without ending the list. create_template does take a sheet named Sheet1, unlike the
    // upload.
    write_xlsx(path("s.xlsx"), Json::array({{{"name", "Sheet1"}, {"rows", rows({{name, "名称", "#日期", "!备注", nullptr, "价格"}})}},
                                             {{"name", "仅标题"}, {"rows", rows({{name + "X"}})}}}));
    auto first = record({{"template_excel_path", path("s.xlsx").toStdString()}, {"template_upload_mode", 1}});
    auto r = run_task(zelvo::create_template, first);
    ASSERT_TRUE(r.ok) << r.link->dump();
    EXPECT_EQ(page_text("Template:" + name),
              "<includeonly>{{#set:\n|名称={{{名称|}}}\n|日期={{{日期|}}}\n|价格={{{价格|}}}\n}}</includeonly>"
              "<noinclude>\n{{Documentation}}</noinclude>");
    auto all = first;
    // Mode 0 goes on to the second sheet, which has a template name but no parameters. That is
    // logged as an error for the sheet while the run as a whole still succeeds.
    all.set_integer("template_upload_mode", 0);
    auto r2 = run_task(zelvo::create_template, all);
    EXPECT_TRUE(r2.ok);
    EXPECT_TRUE(r2.link->has(QStringLiteral("工作薄“仅标题”读取错误。"))) << r2.link->dump();
}

TEST_F(TemplateTasks, JsonPagesConversionAndDuplicates) {
    WBT_FARM_OR_SKIP();
    const std::string t = "Wbt" + uniq();
    // Each column tests one conversion from cell to JSON. Numbers in text become numbers, so 1.10
    // gives 1.1, but the words true and null stay text. A list in Python spelling is converted,
    // [1, True] to [1,true], while [1, true] stays text. The numeric header 12 becomes the key
    // "12".
    const Json spec = Json::array({
        {{"name", "甲"},
         {"rows",
          {{"title", "int", "neg", "tail", "exp", "jtrue", "ptrue", "null", "list", "plist", "jlist", "op", "empty_list",
            "obj", "order", "sobj", "tobj", "eobj", "dq", "sq", "pair", "tuple", "date", "blank", "num", 12},
           {t + "A", "123", "-1.5", "1.10", "1e5", "true", "True", "null", "[1,'a']", "[1, True]", "[1, true]", "[1+2]",
            "[]", "{\"a\":1}", "{\"b\": 2, \"a\": 1}", "{'a':1}", "{\"a\": true}", "{}", "\"abc\"", "'abc'", "1,2",
            "(1,2)", {{"date", "2021-03-05"}}, nullptr, 2.5, "k"},
           {t + "Dup", "1"},
           {t + "Dup", "2"},
           {"DATA:" + t + "Both.JSON", "first"}}}},
        {{"name", "乙"}, {"rows", rows({{"title", "v"}, {t + "Both", "second"}})}},
    });
    write_xlsx(path("j.xlsx"), spec);
    auto r = run_task(zelvo::wiki_json, record({{"template_excel_path", path("j.xlsx").toStdString()},
                                               {"template_compare", true},
                                               {"template_wikitext_dir", path("mirror").toStdString()}}));
    ASSERT_TRUE(r.ok) << r.link->dump();
    // What was sent (the mirror file holds it); the wiki stores JSON pages in
    // its own layout, so the page is compared by value.
    const std::string sent = R"J({"int": 123, "neg": -1.5, "tail": 1.1, "exp": 100000.0, "jtrue": "true", "ptrue": "True", )J"
              R"J("null": "null", "list": [1, "a"], "plist": [1, true], "jlist": "[1, true]", "op": "[1+2]", )J"
              R"J("empty_list": [], "obj": {"a": 1}, "order": {"b": 2, "a": 1}, "sobj": "{'a':1}", )J"
              R"J("tobj": "{\"a\": true}", "eobj": {}, "dq": "abc", "sq": "'abc'", "pair": "1,2", "tuple": "(1,2)", )J"
              R"J("date": "2021-03-05", "blank": "", "num": 2.5, "12": "k"})J";
    QFile mirror(path("mirror") + QString::fromStdString("/Data_2_" + t + "A.json.txt"));
    ASSERT_TRUE(mirror.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the order of the keys and the spacing count as well; obj and
    // order show that keys are not sorted.
    EXPECT_EQ(mirror.readAll().toStdString(), sent);
    EXPECT_EQ(Json::parse(page_text("Data:" + t + "A.json")), Json::parse(sent));
    EXPECT_TRUE(r.link->has(QString::fromStdString("标题为[[Data:" + t + "Dup.json]]的条目重复出现，请检查")));
    EXPECT_TRUE(r.link->has(QString::fromStdString("标题为[[Data:" + t + "Both.json]]的条目重复出现，请检查")));
    bool found = true;
    page_text("Data:" + t + "Dup.json", &found);
    // A title given twice in one sheet is reported and neither row is uploaded, so the page does
    // not exist.
    EXPECT_FALSE(found);
    // Here the repeat is in another sheet: DATA:…Both.JSON and Both are brought to the same title,
    // the repeat is reported, and the page ends up with the later sheet's value.
    EXPECT_EQ(Json::parse(page_text("Data:" + t + "Both.json")), Json::parse(R"({"v": "second"})"));
}

TEST_F(TemplateTasks, SimplePagesRepeatedTitleAndOneColumnSheet) {
    WBT_FARM_OR_SKIP();
    const std::string t = "Wbt" + uniq() + "Simple";
    write_xlsx(path("p.xlsx"),
               Json::array({{{"name", "页"}, {"rows", rows({{t, "第一版"}, {t + "2", 12}, {t, "最终版"}, {t + "E", nullptr}})}}}));
    auto rec = record({{"excel_path", path("p.xlsx").toStdString()},
                       {"template_compare", true},
                       {"template_wikitext_dir", path("mirror").toStdString()}});
    auto r = run_task(zelvo::wiki_simple, rec);
    ASSERT_TRUE(r.ok) << r.link->dump();
    // Counts rows, not titles: the repeated title counts twice and the row with an empty text
    // counts too. The last row for a title decides its text.
    EXPECT_EQ(r.link->max.load(), 4);
    EXPECT_EQ(page_text(t), "最终版");
    EXPECT_EQ(page_text(t + "2"), "12");

    write_xlsx(path("one.xlsx"), Json::array({{{"name", "页"}, {"rows", rows({{t + "Only"}})}}}));
    rec.set_text("excel_path", path("one.xlsx"));
    auto one = run_task(zelvo::wiki_simple, rec);
    EXPECT_TRUE(one.ok);
    // With one column there is no text to write, so the sheet is refused with a message, no page
    // is made, and the task still reports success.
    EXPECT_TRUE(one.link->has(QStringLiteral("Excel文件格式不正确，可能因为缺少表头。")));
    bool found = true;
    page_text(t + "Only", &found);
    EXPECT_FALSE(found);
}

}  // namespace
