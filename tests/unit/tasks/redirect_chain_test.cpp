#include <gtest/gtest.h>

#include "tasks/redirect_report_task.h"

using Json = nlohmann::ordered_json;
using zelvo::RedirectReport;

namespace {

struct Redirect {
    long long id;
    const char* title;
    const char* target;
};

// A report over the given redirects (all in one listing), each page's text
// being "#REDIRECT [[target]]".
RedirectReport make_report(const std::vector<Redirect>& redirects,
                           const std::vector<long long>& without_content = {}) {
    RedirectReport r;
    Json listing = Json::array();
    Json contents = Json::object();
    for (const auto& d : redirects) {
        listing.push_back({{"fromid", d.id}, {"ns", 0}, {"title", d.target}});
        if (std::find(without_content.begin(), without_content.end(), d.id) !=
            without_content.end())
            continue;
        contents[std::to_string(d.id)] = {
            {"pageid", d.id},
            {"title", d.title},
            {"content", std::string("#REDIRECT [[") + d.target + "]]"}};
    }
    r.add_listing(listing);
    r.set_contents(contents);
    return r;
}

struct Expect {
    const char* title;
    bool multiple;
    const char* recommendation;
};

void check(const RedirectReport& r, const std::vector<Expect>& expected) {
    const auto rows = r.rows();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].multiple, expected[i].multiple) << rows[i].title;
        EXPECT_EQ(rows[i].recommendation, expected[i].recommendation) << rows[i].title;
    }
}

TEST(RedirectChains, OneStepToANormalPage) {
    check(make_report({{1, "A", "B"}, {2, "B", "C"}}),
          {{"A", true, "#REDIRECT [[C]]"}, {"B", false, ""}});
}

TEST(RedirectChains, LongChainStopsAtTheLastRedirect) {
    check(make_report({{1, "A", "B"}, {2, "B", "C"}, {3, "C", "D"}}),
          {{"A", true, "#REDIRECT [[D]]"}, {"B", true, "#REDIRECT [[D]]"}, {"C", false, ""}});
}

TEST(RedirectChains, LoopsAndSelfRedirectsEndWithoutRecommendation) {
    check(make_report({{1, "A", "B"}, {2, "B", "A"}, {3, "S", "S"}, {4, "X", "A"}}),
          {{"A", true, ""}, {"B", true, ""}, {"S", true, ""}, {"X", true, ""}});
}

TEST(RedirectChains, PageWithoutContentIsListedButNeverAChainLink) {
    // B's text did not come back: A's target is then not a known redirect.
    const auto r = make_report({{1, "A", "B"}, {2, "B", "C"}}, {2});
    const auto rows = r.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].multiple);
    EXPECT_EQ(rows[1].title, "");
    EXPECT_EQ(rows[1].content, "");
    const auto targets = r.targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].first, "C");
    EXPECT_TRUE(targets[1].second.empty());
}

TEST(RedirectChains, TwoRedirectsToOneTargetShareARow) {
    const auto r = make_report({{5, "P", "T"}, {3, "Q", "U"}, {4, "R", "T"}});
    const auto targets = r.targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].first, "T");
    EXPECT_EQ(targets[0].second, (std::vector<std::string>{"P", "R"}));
    EXPECT_EQ(targets[1].second, (std::vector<std::string>{"Q"}));
}

TEST(RedirectChains, WorkbookInputHasBothSheets) {
    Json headers, contents;
    make_report({{1, "A", "B"}, {2, "B", "C"}}).build_workbook(headers, contents);
    EXPECT_EQ(headers["页面内容"].size(), 6u);
    EXPECT_EQ(contents["页面内容"]["1"]["多重重定向"], "是");
    EXPECT_EQ(contents["页面内容"]["2"]["多重重定向"], "否");
    EXPECT_EQ(contents["页面内容"]["1"]["命名空间"], 0);
    EXPECT_TRUE(contents["页面对应关系"]["B"]["多重重定向"].is_null());
    EXPECT_EQ(contents["页面对应关系"]["B"]["重定向页面列表"], Json::array({"A"}));
}

TEST(RedirectChains, RepeatedPageIdCountsOnce) {
    RedirectReport r;
    r.add_listing(Json::array({{{"fromid", 1}, {"ns", 0}, {"title", "B"}}}));
    r.add_listing(Json::array({{{"fromid", 1}, {"ns", 0}, {"title", "B"}}}));
    EXPECT_EQ(r.page_ids().size(), 1u);
}

TEST(RedirectChains, LongChainResolvesInLinearTime) {
    // 20,000 pages in one chain: each page's end is found once (a walk per
    // page would take minutes).
    std::vector<std::string> names;
    for (int i = 0; i <= 20000; ++i) names.push_back("P" + std::to_string(i));
    RedirectReport r;
    Json listing = Json::array();
    Json contents = Json::object();
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        contents.get_ref<Json::object_t&>());
    for (int i = 0; i < 20000; ++i) {
        listing.push_back({{"fromid", i + 1}, {"ns", 0}, {"title", names[i + 1]}});
        members.emplace_back(
            std::to_string(i + 1),
            Json{{"pageid", i + 1}, {"title", names[i]}, {"content", "x" + names[i]}});
    }
    r.add_listing(listing);
    r.set_contents(contents);
    const auto rows = r.rows();
    EXPECT_EQ(rows.front().recommendation, "xP19999");
    EXPECT_FALSE(rows.back().multiple);
}

}  // namespace
