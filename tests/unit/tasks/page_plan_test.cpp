/*
 * Checks both directions between workbook sheets and wiki text. The planning tests build sheets in
 * memory with sheet and row, pass them to build_template_plan or build_json_plan, then render a
 * planned page and compare the exact text; rows that cannot be used as given are expected in the
 * plan's notes. The collector tests go the other way: options and preset headers come first, pages
 * are added next, and the header lists and calls are read last. The values are ordered_json, so
 * comparing a dump also checks the order of its keys.
 */
#include <gtest/gtest.h>

#include "tasks/json_workbook_task.h"
#include "tasks/page_selection.h"
#include "tasks/template_analysis.h"
#include "tasks/template_workbook_task.h"
#include "text/json_text.h"

#include <QFile>
#include <QTemporaryDir>

#include <ostream>

// Readable failures for texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using Json = nlohmann::ordered_json;
using namespace zelvo;

namespace {

// A sheet: A1 text, then (key, row map) pairs in sheet order.
NamedSheet sheet(const char* name, const char* a1, const std::vector<std::pair<Json, Json>>& rows) {
    // Rows are added one by one, so two pairs with the same key stay two rows. The index and
    // duplicate tests rely on this.
    NamedSheet s;
    s.name = QString::fromUtf8(name);
    s.sheet.a1 = QString::fromUtf8(a1);
    for (const auto& [key, row] : rows) s.sheet.add_row(key, row, false);
    return s;
}

// The object is ordered, so the cells keep the order they are written in and the parameters of the
// expected text follow it. A name given twice would keep its first place and take the later value.
Json row(std::initializer_list<std::pair<const char*, Json>> cells) {
    Json r = Json::object();
    for (const auto& [k, v] : cells) r[k] = v;
    return r;
}

TEST(TemplatePlan, CallTextFromARow) {
    // One cell of each plain type: text and numbers are written as they are, while true becomes
    // True. The name from A1 has its underscore turned into a space and its first letter raised,
    // so my_template gives "My template".
    const auto plan = build_template_plan(
        {sheet("工作表1", "my_template",
               {{Json("Page"), row({{"名称", "A"}, {"数量", 3}, {"比例", 0.5}, {"开", true}})}})},
        {});
    ASSERT_EQ(plan.pages.size(), 1u);
    EXPECT_EQ(page_output(plan.pages[0]).text,
              QStringLiteral("{{My template\n|名称=A\n|数量=3\n|比例=0.5\n|开=True\n}}"));
}

TEST(TemplatePlan, SheetsNamedSheetAreSkipped) {
    // The three sheets differ in name and not in usable content, so the name alone decides.
    // MySheet shows that "Sheet" need not stand at the start, and 工作表1 shows that the Chinese
    // default name is not affected. The numeric key 12 also has to come out as the title "12".
    const auto plan = build_template_plan({sheet("MySheet", "T", {{Json("P"), row({{"a", 1}})}}),
                                           sheet("Sheet1", "T", {{Json("P"), row({{"a", 1}})}}),
                                           sheet("工作表1", "T", {{Json(12), row({{"a", 1}})}})},
                                          {});
    EXPECT_EQ(plan.skipped, 2);
    EXPECT_EQ(plan.taken, QStringList{QStringLiteral("工作表1")});
    ASSERT_EQ(plan.pages.size(), 1u);
    EXPECT_EQ(plan.pages[0].title, QStringLiteral("12"));
}

TEST(TemplatePlan, EmptyValuesLineBreaksAndNames) {
    // The same row is planned twice so that the two results differ by the option. It holds an
    // empty text, a zero, and both a CRLF and a lone CR, which must each end up as one line feed:
    // "a\r\nb\rc" becomes three lines.
    const auto rows = std::vector<std::pair<Json, Json>>{
        {Json("P"), row({{"name", ""}, {"zero", 0}, {"text", "a\r\nb\rc"}})}};
    TemplatePlanOptions nb;
    // Empty means an empty text here: name is left out, but zero=0 must stay. The comment in A1 is
    // removed before the first letter is raised, otherwise the name would not become Infobox.
    nb.skip_empty = true;
    EXPECT_EQ(
        page_output(build_template_plan({sheet("S1", "<!-- note -->infobox", rows)}, nb).pages[0])
            .text,
        QStringLiteral("{{Infobox\n|zero=0\n|text=a\nb\nc\n}}"));
    // With default options the empty cell is still sent as "name=", with nothing after the sign.
    EXPECT_EQ(page_output(build_template_plan({sheet("S1", "x", rows)}, {}).pages[0]).text,
              QStringLiteral("{{X\n|name=\n|zero=0\n|text=a\nb\nc\n}}"));
}

TEST(TemplatePlan, EmptyTemplateNameSkipsTheSheetWithANote) {
    // A1 is not blank here, but nothing is left of it once the comment is removed. The sheet is
    // then neither taken nor counted in skipped, which is for sheets left out by name; the note is
    // the one trace of it, so it has to name the sheet.
    const auto plan = build_template_plan(
        {sheet("S1", "<!-- only a comment -->", {{Json("P"), row({{"a", 1}})}})}, {});
    EXPECT_TRUE(plan.pages.empty());
    EXPECT_TRUE(plan.taken.isEmpty());
    EXPECT_EQ(plan.skipped, 0);
    ASSERT_EQ(plan.notes.size(), 1);
    EXPECT_TRUE(plan.notes[0].contains(QStringLiteral("S1")));
}

TEST(TemplatePlan, IndexSlotsFillInInsertionOrder) {
    // __index__ 2, empty, 1: slots 1 and 0 first, then the unindexed row in 2.
    const auto plan =
        build_template_plan({sheet("S", "T",
                                   {{Json("P"), row({{"__index__", 2}, {"v", "b"}})},
                                    {Json("P"), row({{"__index__", ""}, {"v", "c"}})},
                                    {Json("P"), row({{"__index__", 1}, {"v", "a"}})}})},
                            {});
    // The index counts from one and the slot from zero, so 2 goes to slot 1 and 1 to slot 0. The
    // text joins the calls in the order the slots were filled, not by number, which is why b
    // stands before a. The index column itself never shows up as a parameter.
    const PageOutput out = page_output(plan.pages[0]);
    EXPECT_EQ(out.text, QStringLiteral("{{T\n|v=b\n}}\n{{T\n|v=a\n}}\n{{T\n|v=c\n}}"));
    EXPECT_EQ(out.slot_map.dump(),
              R"({"T":{"1":"{{T\n|v=b\n}}","0":"{{T\n|v=a\n}}","2":"{{T\n|v=c\n}}"}})");
}

TEST(TemplatePlan, RepeatedZeroTextAndNegativeIndexes) {
    const auto plan =
        build_template_plan({sheet("S", "T",
                                   {{Json("P"), row({{"__index__", 1}, {"v", "a"}})},
                                    {Json("P"), row({{"__index__", 1}, {"v", "b"}})},
                                    {Json("P"), row({{"__index__", 0}, {"v", "c"}})},
                                    {Json("P"), row({{"__index__", "2"}, {"v", "d"}})},
                                    {Json("P"), row({{"__index__", -1}, {"v", "e"}})}})},
                            {});
    const PageOutput out = page_output(plan.pages[0]);
    // a -> 0; b repeats slot 0; c (0 -> -1) and d (text) have none; e -> -2.
    std::vector<std::string> keys;
    // The keys are collected in stored order, because that order is part of what is checked.
    for (auto it = out.slot_map["T"].begin(); it != out.slot_map["T"].end(); ++it)
        keys.push_back(it.key());
    // Rows with a usable, unclaimed index go in first: a at 0, then e at -2. The rows left over,
    // b, c and d, then take the free numbers 1, 2 and 3 in row order. A number typed as text, such
    // as "2", does not count as an index.
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "-2", "1", "2", "3"}));
    EXPECT_EQ(out.slot_map["T"]["1"], "{{T\n|v=b\n}}");
    EXPECT_EQ(out.slot_map["T"]["3"], "{{T\n|v=d\n}}");
}

TEST(TemplatePlan, FractionalIndexRefusesTheRow) {
    // Of the four indexes, 1.5 and 0.5 have a fraction and 1e300 is whole but far beyond any
    // integer type, so three rows are refused with a note. 2.0 is stored as a floating value but
    // equals 2, so its row is kept.
    const auto plan =
        build_template_plan({sheet("数据", "T",
                                   {{Json("P"), row({{"__index__", 1.5}, {"v", "a"}})},
                                    {Json("Q"), row({{"__index__", 2.0}, {"v", "b"}})},
                                    {Json("Q"), row({{"__index__", 0.5}, {"v", "c"}})},
                                    {Json("Q"), row({{"__index__", 1e300}, {"v", "d"}})}})},
                            {});
    // Asserted before the notes are read by position; they follow the order of the rows.
    ASSERT_EQ(plan.notes.size(), 3);
    EXPECT_EQ(
        plan.notes[0],
        QStringLiteral("工作表《数据》中条目“P”的一行：__index__的值1.5不是整数，已跳过该行。"));
    EXPECT_EQ(
        plan.notes[1],
        QStringLiteral("工作表《数据》中条目“Q”的一行：__index__的值0.5不是整数，已跳过该行。"));
    // Whole, but no occurrence number either.
    EXPECT_TRUE(
        plan.notes[2].startsWith(QStringLiteral("工作表《数据》中条目“Q”的一行：__index__的值")))
        << plan.notes[2].toStdString();
    // P had only the refused row: nothing is sent to it, not an empty text.
    ASSERT_EQ(plan.pages.size(), 1u);
    EXPECT_EQ(plan.pages[0].title, QStringLiteral("Q"));
    // Row b asked for index 2 and stays at key 1, although it is the one call left on Q and slot 0
    // is empty. It must not move down to 0.
    EXPECT_EQ(page_output(plan.pages[0], true).slot_map.dump(), R"({"T":{"1":"{{T\n|v=b\n}}"}})");
}

TEST(TemplatePlan, TwoSheetsOnOnePage) {
    TemplatePlanOptions by_sheet;
    // In this mode the template name comes from the sheet's name, so the empty A1 does no harm:
    // nav_item becomes "Nav item".
    by_sheet.name_mode = 1;
    const auto plan = build_template_plan(
        {sheet("infobox", "", {{Json("P"), row({{"a", 1}})}, {Json("Q"), row({{"a", 2}})}}),
         sheet("nav_item", "", {{Json("P"), row({{"b", 1}})}})},
        by_sheet);
    // P occurs in both sheets but is one page, holding the two calls in sheet order. Q stays a
    // page of its own, giving two pages from three rows.
    ASSERT_EQ(plan.pages.size(), 2u);
    EXPECT_EQ(page_output(plan.pages[0]).text,
              QStringLiteral("{{Infobox\n|a=1\n}}\n{{Nav item\n|b=1\n}}"));
    EXPECT_EQ(plan.taken.size(), 2);
}

TEST(JsonPlan, TitlesAndDuplicates) {
    // Prefix and ending are recognised in any letter case and rewritten in one form, so neither is
    // doubled: DATA:Foo.JSON and plain Foo lead to the same title. A numeric key is turned into
    // text first.
    EXPECT_EQ(json_page_title(Json("Foo")), QStringLiteral("Data:Foo.json"));
    EXPECT_EQ(json_page_title(Json("data:Foo")), QStringLiteral("Data:Foo.json"));
    EXPECT_EQ(json_page_title(Json("DATA:Foo.JSON")), QStringLiteral("Data:Foo.json"));
    EXPECT_EQ(json_page_title(Json("Foo.json")), QStringLiteral("Data:Foo.json"));
    EXPECT_EQ(json_page_title(Json(7)), QStringLiteral("Data:7.json"));

    // Two kinds of repeat behave differently. Twice occurs two times within one sheet and yields
    // no page at all; Both occurs in two sheets and is kept with the later sheet's row. Each gets
    // one note.
    const auto plan =
        build_json_plan({sheet("A", "",
                               {{Json("Twice"), row({{"x", 1}})},
                                {Json("Twice"), row({{"x", 2}})},
                                {Json("Both"), row({{"x", "1"}})},
                                {Json("Keep"), row({{"x", "[1]"}})}}),
                         sheet("B", "", {{Json("Both"), row({{"x", "2"}, {"y", "{'a':1}"}})}})});
    ASSERT_EQ(plan.pages.size(), 2u);
    EXPECT_EQ(plan.pages[0].first, QStringLiteral("Data:Both.json"));
    // Cell texts are read as JSON where they parse, so "2" becomes the number 2 and "[1]" a list.
    // The value with single quotes is not valid JSON and stays text.
    EXPECT_EQ(json_page_text(plan.pages[0].second), R"({"x": 2, "y": "{'a':1}"})");
    EXPECT_EQ(json_page_text(plan.pages[1].second), R"({"x": [1]})");
    EXPECT_EQ(plan.notes.size(), 2);
    EXPECT_TRUE(
        plan.notes.contains(QStringLiteral("标题为[[Data:Twice.json]]的条目重复出现，请检查")));
    EXPECT_TRUE(
        plan.notes.contains(QStringLiteral("标题为[[Data:Both.json]]的条目重复出现，请检查")));
}

TEST(JsonPlan, ACellNestedTooDeepIsSaidAndKeptAsText) {
    // The brackets are balanced, so this is valid JSON nested 300 levels deep. Depth is therefore
    // the one reason to keep it as text, and the stated limit is 256.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const auto plan = build_json_plan(
        {sheet("A", "", {{Json("Deep"), row({{"x", deep.c_str()}, {"y", "[[1]]"}})}})});
    ASSERT_EQ(plan.pages.size(), 1u);
    // The cell must come back character for character, and its neighbour y is still parsed: one
    // cell that is too deep does not affect the rest of the row.
    EXPECT_EQ(plan.pages[0].second["x"], Json(deep));
    EXPECT_EQ(plan.pages[0].second["y"], Json::parse("[[1]]"));
    EXPECT_EQ(plan.notes,
              QStringList{QStringLiteral("[[Data:Deep.json]]的“x”列嵌套超过256层，按文本上传。")});
}

TEST(TemplateStub, HeadersBecomeProperties) {
    // The sheet reader's header of "Name | 名称 | #日期 | !备注 | (empty) | 12".
    const QString text = template_stub_text({Json("名称"), Json("日期"), Json(12)});
    // Every header gives one property set from the parameter of the same name, with an empty
    // default after the bar. The number 12 is written as text on both sides.
    EXPECT_EQ(
        text,
        QStringLiteral("<includeonly>{{#set:\n|名称={{{名称|}}}\n|日期={{{日期|}}}\n|12={{{12|}}}\n"
                       "}}</includeonly><noinclude>\n{{Documentation}}</noinclude>"));
    // Without headers there is no stub at all, rather than the wrapper with an empty #set inside.
    EXPECT_TRUE(template_stub_text({}).isEmpty());
}

TEST(TemplateCollector, FilterNamesAndParameters) {
    AnalysisOptions opt;
    // The empty piece between the two bars names no template, and the names are brought to page
    // form, so navbox_item matches calls of "Navbox item".
    opt.filter = analysis_filter(QStringLiteral("infobox||navbox_item"));
    TemplateCollector c(opt);
    c.add_page(QStringLiteral("P"),
               QStringLiteral(
                   "{{Infobox|a= 1 }}{{ infobox }}{{Infobox<!-- c -->|b=\n2\n}}{{Navbox item|x}}"
                   "{{Template:Infobox}}{{Other|z=1}}{{<!-- only -->|q=1}}"));
    // Other is missing because the filter leaves it out. The unnamed x is listed under its
    // position, "1", and a and b are gathered from two different calls of Infobox.
    const Json headers = c.header_lists();
    EXPECT_EQ(headers.dump(), R"({"Infobox":["a","b"],"Navbox item":["1"]})");
    const Json calls = c.call_entries();
    // The three are the call with a, the bare one with spaces around the name, and the one with a
    // comment after the name. The call written with the Template: prefix is not counted among
    // them.
    ASSERT_EQ(calls["Infobox"].size(), 3u);
    // Values are trimmed: " 1 " becomes "1", and the line breaks around 2 disappear.
    EXPECT_EQ(calls["Infobox"][0]["template_data"]["a"], "1");
    EXPECT_EQ(calls["Infobox"][2]["template_data"]["b"], "2");
    EXPECT_EQ(c.skipped_empty(), QStringList{QStringLiteral("P")});
}

TEST(TemplateCollector, MirrorComparisonLeavesOutUnchangedPages) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The bytes are written unchanged, so the CRLF below really reaches the disk, and the file is
    // closed when the helper returns, before the collector reads it. A failed assertion in here
    // leaves the helper, not the test.
    auto mirror = [&](const char* title, const QByteArray& bytes) {
        QFile f(mirror_path(dir.path(), QString::fromUtf8(title)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    mirror("Blank", "");
    mirror("模块:Same", "{{T|a=1}}\r\n");
    mirror("Changed", "{{T|a=1}}");
    mirror("Filled", "");
    AnalysisOptions opt;
    opt.compare_dir = dir.path();
    TemplateCollector c(opt);
    // The flag is the expected return of add_page, which is false when the page equals its mirror
    // and is therefore left out.
    struct Case {
        const char* title;
        const char* source;
        bool analysed;
    };
    const Case cases[] = {
        {"Blank", "", false},                     // empty page, empty mirror: equal
        {"模块:Same", "  {{T|a=1}}\n\n", false},  // equal apart from the ends
        {"Changed", "{{T|a=2}}", true},
        {"Filled", "{{T|a=3}}", true},  // an empty mirror of a page that is not empty
        {"NoMirror", "{{T|a=4}}", true},
        {"NoMirrorBlank", "", true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.add_page(QString::fromUtf8(k.title), QString::fromUtf8(k.source)), k.analysed)
            << k.title;
    const Json calls = c.call_entries();
    // Four pages are analysed but NoMirrorBlank holds no call, so three calls remain: Changed,
    // Filled and NoMirror, in the order the pages were added.
    ASSERT_EQ(calls["T"].size(), 3u) << calls.dump();
    EXPECT_EQ(calls["T"][0]["page_title"], "Changed");
    EXPECT_EQ(calls["T"][2]["page_title"], "NoMirror");
}

TEST(TemplateCollector, RecursionAndPresetHeaders) {
    AnalysisOptions flat;
    TemplateCollector a(flat);
    // Without recursion the inner call is plain text: B gets no header list, and x keeps the whole
    // of it as its value. Unnamed parameters are numbered from 1 beside the named c.
    a.add_page(QStringLiteral("P"), QStringLiteral("{{Foo|a|b|c=3}}{{A|x={{B|y=1}}}}"));
    EXPECT_EQ(a.header_lists().dump(), R"({"Foo":["1","2","c"],"A":["x"]})");
    EXPECT_EQ(a.call_entries()["A"][0]["template_data"]["x"], "{{B|y=1}}");

    AnalysisOptions deep;
    deep.recursive = true;
    TemplateCollector b(deep);
    // Presets are set before any page is added, so their columns come first.
    b.preset_headers(QStringLiteral("B"),
                     {QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("__index__")});
    b.preset_headers(QStringLiteral("Unused"), {QStringLiteral("k")});
    b.add_page(QStringLiteral("P"), QStringLiteral("{{A|x={{B|y=1}}}}"));
    // B starts with its preset columns and y, found in the nested call, is added at the end. The
    // __index__ column is dropped because it is no parameter. Unused stays listed without a call,
    // and A comes last as it was first met on the page.
    EXPECT_EQ(b.header_lists().dump(), R"({"B":["name","date","y"],"Unused":["k"],"A":["x"]})");
    EXPECT_EQ(b.call_entries()["Unused"].size(), 0u);
}

}  // namespace
