// The replace rules on page texts: find and replace, the structural rules
// (byte for byte outside what they change), skip conditions and the bounds.
#include <gtest/gtest.h>

#include <chrono>

#include "replace/page_edits.h"
#include "replace/regex_matcher.h"
#include "replace/rule_engine.h"

namespace zelvo::replace {
namespace {

// The find and replace rule has its own helper because it alone needs the regex switch in most
// tests.
Rule replace_rule(std::string find, std::string with, bool regex = false) {
    Rule r;
    r.kind = RuleKind::Replace;
    r.find = std::move(find);
    r.replace = std::move(with);
    r.regex = regex;
    return r;
}

// The fields change their meaning with the kind. Category rules use find for the category and
// replace for the new name or, when adding, the sort key. Parameter rules use find for the
// template, param for the parameter concerned and replace for its new name or value.
Rule rule(RuleKind kind, std::string find, std::string with = {}, std::string param = {}) {
    Rule r;
    r.kind = kind;
    r.find = std::move(find);
    r.replace = std::move(with);
    r.param = std::move(param);
    return r;
}

// The rules must be ones that make() accepts, since a failed expectation does not end the function
// and the engine is used right after it. The user name matters only to rules that read bot
// exclusion templates.
PageOutcome run(std::vector<Rule> rules, const std::string& text,
                const std::string& user = "Zelvo Bot") {
    auto engine = RuleEngine::make(std::move(rules));
    EXPECT_TRUE(engine) << engine.error().toStdString();
    return (*engine)->run(text, user);
}

TEST(RegexMatcher, ReplacesWithGroupsAndOptions) {
    struct Case {
        const char* pattern;
        RegexOptions options;
        const char* replacement;
        const char* text;
        const char* want;
    };
    // Each of these changes one option, so a row shows the effect of that option against the
    // defaults used by the {} rows.
    RegexOptions plain;
    plain.regex = false;
    RegexOptions nocase;
    nocase.case_sensitive = false;
    RegexOptions multi;
    multi.multiline = true;
    RegexOptions dotall;
    dotall.dot_all = true;
    // "$$" stands for one dollar sign, and in plain mode both the pattern and "$1" are literal
    // text. x* matches nothing before a, between a and b and at the end, which gives "-a-b-";
    // after such an empty match the search has to move on or it would never finish. The Han and é
    // rows need matching by whole characters, since each of these takes several bytes in UTF-8.
    const Case cases[] = {
        {"(\\d+)年(\\d+)月", {}, "$1-$2", "2024年5月与1999年12月", "2024-5与1999-12"},
        {"(?<y>\\d{4})", {}, "${y}!", "in 2024", "in 2024!"},
        {"a", {}, "$$", "banana", "b$n$n$"},
        {"x*", {}, "-", "ab", "-a-b-"},
        {"a.c", plain, "$1", "abc a.c", "abc $1"},
        {"HELLO", nocase, "hi", "Hello hello", "hi hi"},
        {"^item", {}, "-", "item\nitem", "-\nitem"},
        {"^item", multi, "-", "item\nitem", "-\n-"},
        {"a.b", dotall, "X", "a\nb", "X"},
        {"a.b", {}, "X", "a\nb", "a\nb"},
        {"\\p{Han}+", {}, "汉", "abc中文def", "abc汉def"},
        {"é", nocase, "e", "É", "e"},
    };
    for (const Case& c : cases) {
        const RegexMatcher m(c.pattern, c.options, c.replacement);
        ASSERT_TRUE(m.valid()) << c.pattern << ": " << m.error();
        const ReplaceResult r = m.replace(c.text, MatchBudget{});
        EXPECT_EQ(r.status, MatchStatus::Ok) << c.pattern;
        EXPECT_EQ(r.text, c.want) << c.pattern;
    }
}

TEST(RegexMatcher, RefusesBadPatternsAndGroups) {
    // The last three patterns are valid by themselves. They are refused because the replacement
    // names a group that does not exist or is not closed, which is found when the matcher is built
    // and not in the middle of a page.
    for (const auto& [pattern, replacement] :
         std::vector<std::pair<const char*, const char*>>{{"(a", ""},
                                                          {"a)", ""},
                                                          {"[z-a]", ""},
                                                          {"(a)", "$2"},
                                                          {"(a)", "${nope}"},
                                                          {"(a)", "${1"}}) {
        const RegexMatcher m(pattern, RegexOptions{}, replacement);
        EXPECT_FALSE(m.valid()) << pattern << " " << replacement;
        EXPECT_FALSE(m.error().empty());
    }
}

TEST(RegexMatcher, CatastrophicBacktrackingStopsQuickly) {
    // The nested repeat can divide a run of a's in exponentially many ways, and the final "!"
    // keeps $ from ever matching. With about a million letters, trying them all would not end in
    // practice.
    std::string line(1 << 20, 'a');
    line += '!';
    const RegexMatcher m("(a+)+$", RegexOptions{}, "x");
    ASSERT_TRUE(m.valid());
    MatchBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    const ReplaceResult r = m.replace(line, budget);
    EXPECT_EQ(r.status, MatchStatus::TimedOut);
    // The limit is 2 seconds; the wider margin of 5 allows for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RegexMatcher, DeadlineStopsManyCheapMatches) {
    const RegexMatcher m("a", RegexOptions{}, "b");
    // The deadline has passed before the call, and each match of a single letter is trivial. Only
    // a look at the clock by replace() itself can give this status, not a limit on backtracking.
    MatchBudget budget;
    budget.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(m.replace(std::string(1000, 'a'), budget).status, MatchStatus::TimedOut);
}

// A new category goes after the last real link, or onto a new line at the end of the page if there
// is none. An unclosed comment hides everything after it, so the link must go before it. If the
// text there ends in "[", a line break comes first, or the brackets would run together as "[[[".
TEST(CategoryRules, ChangeOnlyRealLinks) {
    struct Case {
        Rule rule;
        const char* text;
        const char* want;
    };
    // Names are compared as the wiki does, so old_name finds " Old name ", while the prefix, the
    // blanks and the sort key stay as written. Renaming A to B on a page that already has B leaves
    // one link. A removed link takes its line break along only if it stood alone on the line. A
    // link with a leading colon only points to the category, so it stays.
    const Case cases[] = {
        {rule(RuleKind::CategoryRename, "旧分类", "新分类"),
         "正文\n[[分类:旧分类]]\n[[Category:旧分类|排序]]\n<!-- [[分类:旧分类]] -->\n"
         "<nowiki>[[分类:旧分类]]</nowiki><pre>[[分类:旧分类]]</pre>",
         "正文\n[[分类:新分类]]\n[[Category:新分类|排序]]\n<!-- [[分类:旧分类]] -->\n"
         "<nowiki>[[分类:旧分类]]</nowiki><pre>[[分类:旧分类]]</pre>"},
        {rule(RuleKind::CategoryRename, "old_name", "New"), "[[category: Old name ]]",
         "[[category: New ]]"},
        {rule(RuleKind::CategoryRename, "A", "B"), "[[分类:A]]\n[[分类:B]]", "[[分类:B]]"},
        {rule(RuleKind::CategoryRemove, "甲"), "文字\n[[分类:甲|k]]\n[[分类:乙]]\n",
         "文字\n[[分类:乙]]\n"},
        {rule(RuleKind::CategoryRemove, "甲"), "文字[[分类:甲]]文字", "文字文字"},
        {rule(RuleKind::CategoryRemove, "甲"), "<!--[[分类:甲]]-->[[:分类:甲]]",
         "<!--[[分类:甲]]-->[[:分类:甲]]"},
        {rule(RuleKind::CategoryAdd, "丙"), "文字\n[[分类:乙]]\n结尾",
         "文字\n[[分类:乙]]\n[[分类:丙]]\n结尾"},
        {rule(RuleKind::CategoryAdd, "丙", "键"), "文字", "文字\n[[分类:丙|键]]"},
        {rule(RuleKind::CategoryAdd, "丙"), "[[Category:丙]]", "[[Category:丙]]"},
        {rule(RuleKind::CategoryAdd, "丙"), "文字<!-- 未闭合", "文字[[分类:丙]]\n<!-- 未闭合"},
        {rule(RuleKind::CategoryAdd, "丙"), "文字[<!-- 未闭合", "文字[\n[[分类:丙]]\n<!-- 未闭合"},
        {rule(RuleKind::CategoryAdd, "丙"), "<nowiki>[[分类:乙]]</nowiki>\n",
         "<nowiki>[[分类:乙]]</nowiki>\n[[分类:丙]]"},
    };
    for (const Case& c : cases) {
        const PageOutcome out = run({c.rule}, c.text);
        // The text of the outcome is used only for a changed page. Otherwise the input stands, so
        // rows that expect no change need no separate check.
        const std::string got = out.verdict == PageVerdict::Changed ? out.text : c.text;
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(TemplateRules, ChangeOnlyTheCalls) {
    struct Case {
        Rule rule;
        const char* text;
        const char* want;
    };
    // Nested calls are renamed too, and a parameter must match by its full name, so 旧2 is not
    // touched when 旧 is renamed. Renaming "1" gives the first unnamed value a name. A new
    // parameter follows the layout of its call, on the same line or on one of its own. In the last
    // row the value being replaced contains another call of T; the outer change wins, and the
    // inner one must not be applied on top of it.
    const Case cases[] = {
        {rule(RuleKind::TemplateRename, "旧模板", "新模板"),
         "{{旧模板|a={{ 旧模板 "
         "|1}}}}<!--{{旧模板}}--><nowiki>{{旧模板}}</nowiki>{{Template:旧模板}}",
         "{{新模板|a={{ 新模板 "
         "|1}}}}<!--{{旧模板}}--><nowiki>{{旧模板}}</nowiki>{{Template:新模板}}"},
        {rule(RuleKind::TemplateRename, "info box", "Infobox"), "{{Info_box\n|x=1\n}}",
         "{{Infobox\n|x=1\n}}"},
        {rule(RuleKind::ParamRename, "T", "新", "旧"), "{{T| 旧 = 1 |旧2=2}} {{U|旧=3}}",
         "{{T| 新 = 1 |旧2=2}} {{U|旧=3}}"},
        {rule(RuleKind::ParamRename, "T", "name", "1"), "{{T|值|b=2}}", "{{T|name=值|b=2}}"},
        {rule(RuleKind::ParamRemove, "T", "", "b"), "{{T|a=1|b={{X|y}}|c=3}}", "{{T|a=1|c=3}}"},
        {rule(RuleKind::ParamRemove, "T", "", "c"), "{{T\n|a=1\n|c=3\n}}", "{{T\n|a=1\n}}"},
        {rule(RuleKind::ParamSet, "T", "新值", "a"), "{{T\n| a = 旧值\n| b = 2\n}}",
         "{{T\n| a = 新值\n| b = 2\n}}"},
        {rule(RuleKind::ParamSet, "T", "v", "z"), "{{T|a=1}} {{T\n|a=1\n}}",
         "{{T|a=1|z=v}} {{T\n|a=1\n|z=v\n}}"},
        {rule(RuleKind::ParamSet, "T", "v", "a"), "{{T|a=<!--x-->{{T|a=1}}}}", "{{T|a=v}}"},
    };
    for (const Case& c : cases) {
        const PageOutcome out = run({c.rule}, c.text);
        const std::string got = out.verdict == PageVerdict::Changed ? out.text : c.text;
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(RuleEngine, RulesRunInOrderAndUnchangedPagesSaySo) {
    const PageOutcome chained = run({replace_rule("甲", "乙"), replace_rule("乙", "丙")}, "甲乙");
    ASSERT_EQ(chained.verdict, PageVerdict::Changed);
    EXPECT_EQ(chained.text, "丙丙");
    // The counts are per rule: the first changes one character and gives 乙乙, in which the second
    // then finds two matches.
    EXPECT_EQ(chained.changes, (std::vector<long long>{1, 2}));

    Rule off = replace_rule("甲", "乙");
    off.enabled = false;
    // The enabled rule finds nothing, so Changed here could only come from the rule that is
    // switched off.
    EXPECT_EQ(run({off, replace_rule("无", "有")}, "甲").verdict, PageVerdict::Unchanged);
}

TEST(RuleEngine, SkipConditions) {
    Rule contains = rule(RuleKind::SkipContains, "{{保护}}");
    Rule not_contains = rule(RuleKind::SkipNotContains, "\\d{4}");
    not_contains.regex = true;
    struct Case {
        Rule skip;
        const char* text;
        const char* user;
        bool skipped;
    };
    // A redirect counts only at the start of the page, after optional blanks. For the bot
    // templates, the user name is compared without the part after "@", and with underscores equal
    // to blanks, so Zelvo_Bot@run is covered by "zelvo bot". An allow list that does not name the
    // user skips the page just like a deny list that does.
    const Case cases[] = {
        {contains, "a {{保护}} b", "Bot", true},
        {contains, "a b", "Bot", false},
        {not_contains, "1999 a", "Bot", false},
        {not_contains, "a", "Bot", true},
        {rule(RuleKind::SkipRedirect, ""), "#重定向 [[目标]]", "Bot", true},
        {rule(RuleKind::SkipRedirect, ""), "  #REDIRECT[[Target]]", "Bot", true},
        {rule(RuleKind::SkipRedirect, ""), "正文 #REDIRECT [[T]]", "Bot", false},
        {rule(RuleKind::SkipBots, ""), "{{nobots}} a", "Bot", true},
        {rule(RuleKind::SkipBots, ""), "{{bots|deny=all}} a", "Bot", true},
        {rule(RuleKind::SkipBots, ""), "{{bots|deny=Other, zelvo bot}} a", "Zelvo_Bot@run", true},
        {rule(RuleKind::SkipBots, ""), "{{bots|deny=Other}} a", "Zelvo Bot", false},
        {rule(RuleKind::SkipBots, ""), "{{bots|allow=none}} a", "Zelvo Bot", true},
        {rule(RuleKind::SkipBots, ""), "{{bots|allow=Zelvo Bot}} a", "Zelvo Bot", false},
        {rule(RuleKind::SkipBots, ""), "{{bots|allow=Other}} a", "Zelvo Bot", true},
        {rule(RuleKind::SkipBots, ""), "<!--{{nobots}}--> a", "Bot", false},
    };
    for (const Case& c : cases) {
        // The skip rule stands before a replacement, so a page that is not skipped still goes
        // through ordinary editing.
        const PageOutcome out = run({c.skip, replace_rule("a", "b")}, c.text, c.user);
        EXPECT_EQ(out.verdict == PageVerdict::Skipped, c.skipped) << c.text;
        if (c.skipped) {
            // Rules are numbered from 1, as in the messages shown to the user.
            EXPECT_EQ(out.rule, 1);
        }
    }
}

TEST(RuleEngine, EmptiedPageIsRefusedUnlessAllowed) {
    // (?s) lets the dot match line breaks as well, so this pattern takes in the whole page,
    // however many lines it has.
    Rule wipe = replace_rule("(?s).*", "", true);
    const PageOutcome refused = run({wipe}, "全部内容");
    EXPECT_EQ(refused.verdict, PageVerdict::Refused);
    EXPECT_EQ(refused.rule, 1);
    EXPECT_NE(refused.why.indexOf(QStringLiteral("清空")), -1);
    // The permission belongs to the single rule, so an engine has to be made again for it to take
    // effect; run() does that.
    wipe.allow_empty = true;
    const PageOutcome allowed = run({wipe}, "全部内容");
    EXPECT_EQ(allowed.verdict, PageVerdict::Changed);
    EXPECT_EQ(allowed.text, "");
}

TEST(RuleEngine, BacktrackingPageIsRefusedAndTheNextPageRuns) {
    auto engine = RuleEngine::make({replace_rule("(a+)+$", "x", true)});
    ASSERT_TRUE(engine);
    std::string big(1 << 20, 'a');
    big += '!';
    // No deadline is passed in, so the engine must set a limit for the page by itself.
    const PageOutcome slow = (*engine)->run(big, "Bot");
    EXPECT_EQ(slow.verdict, PageVerdict::Refused);
    EXPECT_NE(slow.why.indexOf(QStringLiteral("时间限制")), -1);
    // The same engine is used again to show that a refused page leaves nothing behind: the next
    // one gets its own time and is changed normally.
    EXPECT_EQ((*engine)->run("aaa", "Bot").text, "x");
}

TEST(RuleList, ValidationNamesTheRule) {
    Rule bad = replace_rule("(未闭合", "x", true);
    // The bad rule stands second, so the message must give its place in the list and its kind, not
    // just the error of the pattern.
    const auto made = RuleEngine::make({replace_rule("a", "b"), bad});
    ASSERT_FALSE(made);
    EXPECT_TRUE(
        made.error().startsWith(QStringLiteral("第 2 条规则（查找替换）：正则表达式无法使用：")))
        << made.error().toStdString();
    // An empty list cannot be run. A parameter rule also needs a parameter name, and a rename
    // needs a new name.
    EXPECT_FALSE(RuleEngine::make({}));
    EXPECT_FALSE(RuleEngine::make({rule(RuleKind::ParamSet, "T", "v", "")}));
    EXPECT_FALSE(RuleEngine::make({rule(RuleKind::CategoryRename, "A", "")}));
}

TEST(RuleList, JsonRoundTrip) {
    Rule a = replace_rule("(x)", "$1y", true);
    a.case_sensitive = false;
    a.multiline = true;
    a.allow_empty = true;
    Rule b = rule(RuleKind::ParamSet, "T", "v", "p");
    // enabled is on and allow_empty is off by default, so setting both the other way reveals a
    // field that is lost in writing or reading.
    b.enabled = false;
    const std::vector<Rule> rules{a, b, rule(RuleKind::SkipBots, "")};
    const auto back = rules_from_json(rules_to_json(rules));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, rules);
    // Blank text means that no rules are stored and gives an empty list, although
    // RuleEngine::make() would refuse to run one. JSON that is not an array, or that has an
    // unknown kind, is an error instead.
    EXPECT_TRUE(rules_from_json("  ")->empty());
    EXPECT_FALSE(rules_from_json("{}"));
    EXPECT_FALSE(rules_from_json("[{\"kind\":\"nope\"}]"));
}

}  // namespace
}  // namespace zelvo::replace
