// The paths that keep texts as UTF-8 or move them instead of copying must
// give exactly what the plain QString and copying paths give.
#include <gtest/gtest.h>

#include <QChar>
#include <QString>

#include "tasks/redirect_report_task.h"
#include "tasks/template_analysis.h"
#include "tasks/template_workbook_task.h"
#include "text/json_text.h"

using Json = nlohmann::ordered_json;
using namespace zelvo;

namespace {

// Parameter names and values are trimmed as QString::trimmed trims: every
// white space of the BMP (a byte order mark is none).
TEST(CollectorText, TrimsLikeQString) {
    const char* const cases[] = {
        " plain ",
        "\u3000全角空格\u3000",
        "\u00a0nbsp\u00a0\u2009",
        "\t\r\n\v\fcontrols\n\n",
        "\u2028\u2029lines\u202f\u205f",
        "\u0085next line\u1680",
        "\u200bzero width is no space\u200b",
        "\ufeffmark",
        " \ufeffmark after a blank",
        "inner \u3000 spaces kept",
        "末尾是汉字",
        "\u3000",
        "",
    };
    for (const char* raw : cases) {
        const QString value = QString::fromUtf8(raw);
        AnalysisOptions opt;
        TemplateCollector c(opt);
        c.add_page(QStringLiteral("P"), QStringLiteral("{{T|k=") + value + QStringLiteral("|") +
                                            value + QStringLiteral("=v}}"));
        const Json calls = c.call_entries();
        ASSERT_EQ(calls["T"].size(), 1u) << raw;
        const Json& data = calls["T"][0]["template_data"];
        const std::string expected = QString::fromUtf8(raw).trimmed().toStdString();
        EXPECT_EQ(data["k"], expected) << raw;
        // The name, and the header list, see the same trimming.
        const Json headers = c.header_lists();
        ASSERT_EQ(headers["T"].size(), 2u) << raw;
        EXPECT_EQ(headers["T"][1], expected) << raw;
    }
}

TEST(CollectorText, RepeatedNameKeepsItsPlaceAndTheLaterValue) {
    TemplateCollector c{AnalysisOptions{}};
    c.add_page(QStringLiteral("P"), QStringLiteral("{{T|a=1|b=2| a =3}}{{t|b=4}}"));
    const Json calls = c.take_call_entries();
    EXPECT_EQ(calls["T"][0]["template_data"].dump(), R"({"a":"3","b":"2"})");
    EXPECT_EQ(calls["T"][1]["template_data"].dump(), R"({"b":"4"})");
    EXPECT_EQ(c.header_lists().dump(), R"({"T":["a","b"]})");
    // Taken once: the collector holds no calls afterwards.
    EXPECT_EQ(c.call_entries()["T"].size(), 0u);
}

TEST(CollectorText, SpellingsOfOneNameShareTheTemplate) {
    AnalysisOptions opt;
    opt.filter = analysis_filter(QStringLiteral("infobox"));
    TemplateCollector c(opt);
    c.add_page(QStringLiteral("P"),
               QStringLiteral("{{infobox|a=1}}{{Other}}{{ infobox<!--x-->|b=2}}"));
    c.add_page(QStringLiteral("Q"), QStringLiteral("{{infobox|c=3}}{{Other}}"));
    const Json calls = c.call_entries();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls["Infobox"].size(), 3u);
    EXPECT_EQ(calls["Infobox"][2]["page_title"], "Q");
    EXPECT_EQ(c.header_lists().dump(), R"({"Infobox":["a","b","c"]})");
}

// A chain whose last redirect comes first in page id order: its text has
// gone into its own row before the row that recommends it is built.
TEST(RedirectTake, RecommendationFromAnEarlierRowSurvivesTheMove) {
    RedirectReport r;
    r.add_listing(Json::array({{{"fromid", 1}, {"ns", 0}, {"title", "C"}},
                               {{"fromid", 2}, {"ns", 0}, {"title", "B"}},
                               {{"fromid", 3}, {"ns", 0}, {"title", "A"}}}));
    Json contents = Json::object();
    contents["1"] = {{"pageid", 1}, {"title", "B"}, {"content", "#重定向 [[C]]"}};
    contents["2"] = {{"pageid", 2}, {"title", "A"}, {"content", "#重定向 [[B]]"}};
    contents["3"] = {{"pageid", 3}, {"title", "Z"}, {"content", "#重定向 [[A]]"}};
    r.set_contents(std::move(contents));
    Json copied_headers, copied;
    r.build_workbook(copied_headers, copied);
    Json headers, taken;
    r.take_workbook(headers, taken);
    EXPECT_EQ(taken, copied);
    EXPECT_EQ(headers, copied_headers);
    const Json& rows = taken["页面内容"];
    EXPECT_EQ(rows["1"]["页面内容"], "#重定向 [[C]]");
    EXPECT_EQ(rows["2"]["多重重定向推荐修改"], "#重定向 [[C]]");
    EXPECT_EQ(rows["3"]["多重重定向推荐修改"], "#重定向 [[C]]");
    EXPECT_EQ(rows["1"]["多重重定向推荐修改"], "");
    EXPECT_EQ(taken["页面对应关系"]["B"]["重定向页面列表"], Json::array({"A"}));
    EXPECT_TRUE(r.page_ids().empty());
}

// Reals one after the other, longer exponents before shorter ones: each is
// formatted on its own, whatever the previous one left behind.
TEST(PageTextOnly, RealsInARow) {
    const std::pair<double, const char*> cases[] = {
        {1.375, "1.375"}, {0.375, "0.375"},   {7.5e-110, "7.5e-110"}, {0.25, "0.25"},
        {1e-5, "1e-05"},  {0.0001, "0.0001"}, {1.5e300, "1.5e+300"},  {2.5, "2.5"},
        {1e16, "1e+16"},  {-0.5, "-0.5"},     {100000.0, "100000.0"}, {-0.0, "-0.0"},
    };
    std::string joined, expected;
    for (const auto& [v, text] : cases) {
        append_shortest_real(joined, v);
        joined += ' ';
        expected += text;
        expected += ' ';
        EXPECT_EQ(shortest_real_text(v), text);
    }
    EXPECT_EQ(joined, expected);
}

// Pages without a slot map (the overwrite mode) get the same text.
TEST(PageTextOnly, SameTextWithoutTheSlotMap) {
    NamedSheet s;
    s.name = QStringLiteral("S");
    s.sheet.a1 = QStringLiteral("T");
    s.sheet.add_row(Json("P"), Json{{"__index__", 2}, {"v", 1.5}, {"n", -7}, {"b", false}}, false);
    s.sheet.add_row(Json("P"), Json{{"__index__", nullptr}, {"v", 1e16}, {"n", 123456789012LL}},
                    false);
    s.sheet.add_row(Json("P"), Json{{"__index__", 1}, {"v", 0.0001}, {"n", 0}}, false);
    const TemplatePlan plan = build_template_plan({s}, {});
    ASSERT_EQ(plan.pages.size(), 1u);
    const PageOutput full = page_output(plan.pages[0]);
    const PageOutput text_only = page_output(plan.pages[0], false);
    EXPECT_EQ(text_only.text, full.text);
    EXPECT_TRUE(text_only.slot_map.is_null());
    EXPECT_EQ(full.text,
              QStringLiteral("{{T\n|v=1.5\n|n=-7\n|b=False\n}}\n{{T\n|v=0.0001\n|n=0\n}}\n"
                             "{{T\n|v=1e+16\n|n=123456789012\n}}"));
}

}  // namespace
