// The order "批量替换" through zelvowiki_cli on the local farm: a regular
// expression with groups over a category of 200 pages planned, applied and
// undone; skip conditions and {{bots}}; category and template rules that
// change nothing else of the page; a catastrophic pattern on a 1 MB page that
// skips that page and lets the run go on; "rules test" on one page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "journal/run_journal.h"
#include "journal/run_plan.h"
#include "replace/replace_rule.h"
#include "signed_in_cli.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

std::string S(const QString& s) { return s.toStdString(); }

// Titles, categories and templates carry the harness tag, so the exact counts in the summary lines
// cover only pages the test seeded itself. A test that replaces cli has to do so before it builds
// a name, since the tag changes with it.
class ReplaceFarm : public SignedInCli {
protected:
    QString page(const QString& name) const { return QStringLiteral("Rpl") + cli->tag() + name; }

    // A replace project over `mode`/`text` with `rules`; its id.
    QString project(int mode, const QString& text, const std::vector<replace::Rule>& rules,
                    CliJson extra = CliJson::object()) {
        CliJson keys = {{"replace_mode", mode},
                        {"replace_mode_text", S(text)},
                        {"replace_rules", replace::rules_to_json(rules)}};
        for (auto it = extra.begin(); it != extra.end(); ++it) keys[it.key()] = it.value();
        return cli->import_project(cli_project("批量替换", keys));
    }

    // Stays void because ASSERT_TRUE returns from its function without a value. A failure here
    // ends only this helper, not the test that called it.
    void seed(const std::map<QString, QString>& pages) {
        std::map<std::string, std::string> raw;
        for (const auto& [t, text] : pages) raw[S(t)] = S(text);
        std::string error;
        ASSERT_TRUE(FarmEnv::instance().seed_pages(raw, &error)) << error;
    }

    // Picks the journal whose file name sorts last, which is the latest run as long as the names
    // sort by time. The name without .jsonl is the id that undo takes; with no journal the result
    // is empty.
    QString last_run() const {
        QDir dir(RunJournal::folder(cli->base()));
        const QStringList names =
            dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QString() : QFileInfo(names.last()).completeBaseName();
    }

    QString text_of(const QString& title) const {
        return cli->page_text(title).value_or(QString());
    }
};

// What the arguments mean depends on the kind. For the parameter rules `find` is the template,
// `param` the parameter and `with` its new name or value: (t, "新", "旧") renames 旧 to 新 in calls of
// t. `regex` keeps the struct's default, so a pattern rule sets it afterwards.
replace::Rule rule(replace::RuleKind kind, std::string find, std::string with = {},
                   std::string param = {}) {
    replace::Rule r;
    r.kind = kind;
    r.find = std::move(find);
    r.replace = std::move(with);
    r.param = std::move(param);
    return r;
}

TEST_F(ReplaceFarm, RegexOverACategoryIsPlannedAppliedAndUndone) {
    // The privileged account's half-second pause: 200 pages are sent four times.
    cli = std::make_unique<CliHarness>(FarmEnv::instance());
    // The new harness starts with a fresh, empty base folder, so it signs in by itself here.
    ASSERT_TRUE(cli->login(FarmRole::Priv));
    const QString category = QStringLiteral("Rpl") + cli->tag() + QStringLiteral("类");
    std::map<QString, QString> pages;
    for (int i = 1; i <= 200; ++i)
        pages[page(QStringLiteral("/P%1").arg(i))] =
            QStringLiteral("第%1页：版本 1.%1\n[[分类:%2]]").arg(i).arg(category);
    seed(pages);
    // Page 7 holds "版本 1.7", so $1 is 1 and $2 is 7 and the text becomes "v7.1". The result no
    // longer contains 版本, so the same rule finds nothing on a second run, which the count of 200
    // unchanged pages below relies on.
    replace::Rule swap = rule(replace::RuleKind::Replace, "版本 (\\d+)\\.(\\d+)", "v$2.$1");
    swap.regex = true;
    const QString id = project(1, category, {swap});
    ASSERT_FALSE(id.isEmpty());

    // Planned: nothing sent, every page's new text in the plan for review.
    const QString plan_file = cli->path(QStringLiteral("plan.jsonl"));
    CliResult r = cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"),
                            QStringLiteral("--dry-run"), QStringLiteral("--plan"), plan_file});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计（模拟运行）：将写入 200，无改动 0，跳过 0，失败 0。")))
        << r.dump();
    EXPECT_EQ(text_of(page(QStringLiteral("/P7"))),
              QStringLiteral("第7页：版本 1.7\n[[分类:%1]]").arg(category));
    const Result<RunPlan> plan = read_plan_file(plan_file);
    ASSERT_TRUE(plan) << S(plan.error());
    ASSERT_EQ(plan->entries.size(), 200u);
    for (const PlanEntry& e : plan->entries) {
        ASSERT_TRUE(e.current_known) << e.title;
        const QString title = QString::fromStdString(e.title);
        // The tag is lower-case hex and "Rpl" has no capital P, so the last P is the one in "/P42"
        // and what follows it is the page number.
        const QString n = title.mid(title.lastIndexOf(QLatin1Char('P')) + 1);
        EXPECT_EQ(QString::fromStdString(e.text),
                  QStringLiteral("第%1页：v%1.1\n[[分类:%2]]").arg(n).arg(category));
        EXPECT_EQ(QString::fromStdString(e.current_text), pages[title]);
    }

    r = cli->run({QStringLiteral("apply"), plan_file, QStringLiteral("--yes")});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 200，无改动 0，跳过 0，失败 0。"))) << r.dump();
    EXPECT_EQ(text_of(page(QStringLiteral("/P42"))),
              QStringLiteral("第42页：v42.1\n[[分类:%1]]").arg(category));
    // Taken before the next run, which could leave a newer journal that sorts after this one.
    const QString applied = last_run();

    // A second run finds nothing left to change and sends nothing.
    r = cli->run_project(id);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 0，无改动 200，跳过 0，失败 0。"))) << r.dump();

    r = cli->run({QStringLiteral("undo"), applied});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    for (int i : {1, 42, 200})
        EXPECT_EQ(text_of(page(QStringLiteral("/P%1").arg(i))),
                  pages[page(QStringLiteral("/P%1").arg(i))]);
}

TEST_F(ReplaceFarm, SkipConditionsAndBotsKeepPagesAsTheyAre) {
    // The deny list has to name the account the run signs in with; with another name, as on the
    // 拒绝他人 page, the page is edited.
    const QString user = QString::fromStdString(FarmEnv::instance().account(FarmRole::Bot).user);
    const std::map<QString, QString> pages = {
        {page(QStringLiteral("跳/无机器人")), QStringLiteral("{{nobots}} 旧词")},
        {page(QStringLiteral("跳/拒绝")), QStringLiteral("{{bots|deny=%1}} 旧词").arg(user)},
        {page(QStringLiteral("跳/允许他人")), QStringLiteral("{{bots|allow=别人}} 旧词")},
        {page(QStringLiteral("跳/拒绝他人")), QStringLiteral("{{bots|deny=别人}} 旧词")},
        {page(QStringLiteral("跳/重定向")), QStringLiteral("#重定向 [[旧词]]")},
        {page(QStringLiteral("跳/保护")), QStringLiteral("旧词 {{保护}}")},
        {page(QStringLiteral("跳/普通")), QStringLiteral("旧词与旧词")},
        {page(QStringLiteral("跳/无关")), QStringLiteral("别的内容")},
    };
    seed(pages);
    // Five of the eight seeded pages meet a skip rule although they hold 旧词: nobots, deny with our
    // account, allow with another, the redirect and the one with {{保护}}. Two are changed and the
    // one without 旧词 counts as unchanged, which gives 2, 1 and 5 in the summary.
    const QString id =
        project(5, page(QStringLiteral("跳/")),
                {rule(replace::RuleKind::SkipBots, ""), rule(replace::RuleKind::SkipRedirect, ""),
                 rule(replace::RuleKind::SkipContains, "{{保护}}"),
                 rule(replace::RuleKind::Replace, "旧词", "新词")});
    ASSERT_FALSE(id.isEmpty());
    const CliResult r = cli->run_project(id);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 2，无改动 1，跳过 5，失败 0。"))) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("[[%1]] 无改动。").arg(page(QStringLiteral("跳/无关")))))
        << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("[[%1]] 跳过：第 2 条规则：页面是重定向。")
                          .arg(page(QStringLiteral("跳/重定向")))))
        << r.dump();
    for (const auto& [title, text] : pages) {
        // Tests for the whole ending 拒绝他人, because 允许他人 ends in 他人 as well and must stay as it is.
        const bool changed =
            title.endsWith(QStringLiteral("普通")) || title.endsWith(QStringLiteral("拒绝他人"));
        QString want = text;
        if (changed) want.replace(QStringLiteral("旧词"), QStringLiteral("新词"));
        EXPECT_EQ(text_of(title), want) << S(title);
    }
}

TEST_F(ReplaceFarm, ACategoryWithItsSubcategories) {
    const QString root = QStringLiteral("Rpl") + cli->tag() + QStringLiteral("根");
    const QString sub = QStringLiteral("Rpl") + cli->tag() + QStringLiteral("子");
    const QString direct = page(QStringLiteral("类/直属")),
                  nested = page(QStringLiteral("类/子类中"));
    // The subcategory's page is itself a member of the root category and holds no 旧词, so it is the
    // one unchanged page in both runs below.
    seed({{direct, QStringLiteral("旧词[[分类:%1]]").arg(root)},
          {nested, QStringLiteral("旧词[[分类:%1]]").arg(sub)},
          {QStringLiteral("分类:") + sub, QStringLiteral("子分类[[分类:%1]]").arg(root)}});
    const std::vector<replace::Rule> rules{rule(replace::RuleKind::Replace, "旧词", "新词")};
    const QString flat = project(1, root, rules);
    // A dry run leaves 旧词 on the direct page, so the deep run still has two pages to change:
    // direct and nested.
    CliResult r = cli->run(
        {QStringLiteral("run"), flat, QStringLiteral("--yes"), QStringLiteral("--dry-run")});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计（模拟运行）：将写入 1，无改动 1，跳过 0，失败 0。")))
        << r.dump();
    const QString deep = project(1, root, rules, {{"replace_subcats", true}});
    r = cli->run_project(deep);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 2，无改动 1，跳过 0，失败 0。"))) << r.dump();
    EXPECT_EQ(text_of(nested), QStringLiteral("新词[[分类:%1]]").arg(sub));
}

TEST_F(ReplaceFarm, CategoryAndTemplateRulesChangeNothingElse) {
    const QString tmpl = QStringLiteral("Rpt") + cli->tag();
    const QString a = page(QStringLiteral("构/甲")), b = page(QStringLiteral("构/乙"));
    // The calls and categories in the comment, nowiki and pre must survive letter for letter,
    // while the same wikitext outside them is changed. The inner call in 删 goes away with the
    // parameter that holds it.
    const QString a_text = QStringLiteral(
                               "<!-- {{%1|旧=注释}} [[分类:旧类]] -->\n"
                               "{{%1\n| 旧 = 1\n| 删 = {{%1|删=内层}}\n| 改 = 原值\n}}\n"
                               "<nowiki>{{%1|旧=x}} [[分类:旧类]]</nowiki>\n"
                               "<pre>[[分类:旧类]]</pre>\n"
                               "[[分类:旧类|排序]]\n[[分类:留下]]")
                               .arg(tmpl);
    // %1 is the old template name, kept in the comment and nowiki, and %2 the new one. The renamed
    // category keeps its sort key, and the added one goes on a line after the last category.
    const QString a_want = QStringLiteral(
                               "<!-- {{%1|旧=注释}} [[分类:旧类]] -->\n"
                               "{{%2\n| 新 = 1\n| 改 = 新值\n}}\n"
                               "<nowiki>{{%1|旧=x}} [[分类:旧类]]</nowiki>\n"
                               "<pre>[[分类:旧类]]</pre>\n"
                               "[[分类:新类|排序]]\n[[分类:留下]]\n[[分类:加上]]")
                               .arg(tmpl, tmpl + QStringLiteral("新"));
    // Here one call sits in another's parameter, inside #if. Both are renamed and both gain 改,
    // which neither had; only the inner one has 旧 to rename. The spaces around the outer name
    // stay.
    const QString b_text = QStringLiteral("前文{{ %1 |x={{#if:1|{{%1|旧=2}}}}}}后文").arg(tmpl);
    const QString b_want =
        QStringLiteral("前文{{ %1 |x={{#if:1|{{%1|新=2|改=新值}}}}|改=新值}}后文\n[[分类:加上]]")
            .arg(tmpl + QStringLiteral("新"));
    seed({{a, a_text}, {b, b_text}});
    const std::string t = S(tmpl);
    // The parameter rules look for calls by the old name t, so they are listed before the rule
    // that renames the template.
    const QString id = project(4, tmpl,
                               {rule(replace::RuleKind::ParamRename, t, "新", "旧"),
                                rule(replace::RuleKind::ParamRemove, t, "", "删"),
                                rule(replace::RuleKind::ParamSet, t, "新值", "改"),
                                rule(replace::RuleKind::TemplateRename, t, t + "新"),
                                rule(replace::RuleKind::CategoryRename, "旧类", "新类"),
                                rule(replace::RuleKind::CategoryAdd, "加上")});
    ASSERT_FALSE(id.isEmpty());
    const CliResult r = cli->run_project(id);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 2，无改动 0，跳过 0，失败 0。"))) << r.dump();
    EXPECT_EQ(S(text_of(a)), S(a_want));
    EXPECT_EQ(S(text_of(b)), S(b_want));

    // What the rules would make of a page, without sending.
    const CliResult test = cli->run({QStringLiteral("rules"), QStringLiteral("test"), id, a});
    EXPECT_EQ(test.code, 0) << test.dump();
    // The page already went through the run: its live call has the new name, 旧类 is gone and 加上 is
    // present, so the same rules must leave it alone and not add the category twice.
    EXPECT_TRUE(test.has(QStringLiteral("[[%1]] 无改动。").arg(a))) << test.dump();
}

TEST_F(ReplaceFarm, BacktrackingOnAMegabytePageSkipsItAndTheRunGoesOn) {
    const QString big = page(QStringLiteral("回溯/大")), small = page(QStringLiteral("回溯/小"));
    // 1 << 20 is 1,048,576 letters. The final "!" keeps $ from matching after them, so (a+)+ has
    // to try other ways of splitting the letters into groups, and their number doubles with each
    // letter. On the small page "aaa" the pattern matches at once and gives "x".
    seed({{big, QString(1 << 20, QLatin1Char('a')) + QStringLiteral("!")},
          {small, QStringLiteral("aaa")}});
    const QString list = cli->path(QStringLiteral("titles.txt"));
    write_bytes(list, (big + QStringLiteral("\n") + small).toUtf8());
    replace::Rule slow = rule(replace::RuleKind::Replace, "(a+)+$", "x");
    slow.regex = true;
    const QString id = project(3, list, {slow});
    ASSERT_FALSE(id.isEmpty());

    const CliResult test = cli->run({QStringLiteral("rules"), QStringLiteral("test"), id, small});
    EXPECT_EQ(test.code, 0) << test.dump();
    EXPECT_TRUE(test.has(QStringLiteral("+1: x"))) << test.dump();

    const CliResult r = cli->run_project(id, QString(), 120000);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    // A rule that runs out of time counts the page as skipped, not failed, so the run still ends
    // with kRunDone.
    EXPECT_TRUE(r.has(QStringLiteral("[[%1]] 第 1 条规则超过时间限制").arg(big))) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 1，无改动 0，跳过 1，失败 0。"))) << r.dump();
    EXPECT_EQ(text_of(small), QStringLiteral("x"));
}

TEST_F(ReplaceFarm, ABadRuleIsRefusedBeforeTheRun) {
    // The unclosed group makes the pattern invalid. The SkipBots rule before it puts the bad one
    // at number 2, as the message must say.
    replace::Rule bad = rule(replace::RuleKind::Replace, "(未闭合", "x");
    bad.regex = true;
    // Built by hand and not through project(), because import_project() returns only an id and
    // drops the output that holds the message.
    const CliJson keys = {
        {"replace_mode", 5},
        {"replace_mode_text", "Rpl"},
        {"replace_rules", replace::rules_to_json({rule(replace::RuleKind::SkipBots, ""), bad})}};
    const CliResult r =
        cli->run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
                 QByteArray::fromStdString(cli_project("批量替换", keys).dump()));
    EXPECT_NE(r.code, 0) << r.dump();
    EXPECT_TRUE(QString(r.out + r.err)
                    .contains(QStringLiteral("第 2 条规则（查找替换）：正则表达式无法使用")))
        << r.dump();
}

}  // namespace
