/*
 * Turns a list of edit rules into an engine and applies it to one page at a time. The list is
 * checked first, then gets one matcher slot per rule, so run() walks rules_ and matchers_ by the
 * same index. A run makes two passes under one deadline: the skip conditions judge the original
 * text, then the editing rules work in list order, each on the result of the one before. The
 * edited text is a local copy, handed out only when it differs from the original.
 */
#include "replace/rule_engine.h"

#include "replace/page_edits.h"
#include "replace/regex_matcher.h"

namespace zelvo::replace {

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Splits the kinds between the two passes of run(). The skip kinds are listed by name, so a new
// kind counts as an editing one until it is added here.
bool transforms(RuleKind k) {
    return k != RuleKind::SkipContains && k != RuleKind::SkipNotContains &&
           k != RuleKind::SkipRedirect && k != RuleKind::SkipBots;
}

}  // namespace

// Defined here because the header only declares RegexMatcher, and destroying the unique_ptrs needs
// the complete type.
RuleEngine::~RuleEngine() = default;

Result<std::shared_ptr<const RuleEngine>> RuleEngine::make(std::vector<Rule> rules,
                                                           EngineLimits limits) {
    if (Result<void> checked = check_rules(rules); !checked) return Failure{checked.error()};
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<RuleEngine> engine(new RuleEngine);
    engine->limits_ = limits;
    for (const Rule& r : rules) {
        std::unique_ptr<RegexMatcher> m;
        // run() uses the matcher of an enabled Replace, SkipContains or SkipNotContains rule
        // without a null check, so rule_kind_fields must report options for these kinds.
        if (r.enabled && rule_kind_fields(r.kind).options) {
            RegexOptions o;
            o.regex = r.regex;
            o.case_sensitive = r.case_sensitive;
            o.multiline = r.multiline;
            o.dot_all = r.dot_all;
            m = std::make_unique<RegexMatcher>(r.find, o,
                                               r.kind == RuleKind::Replace ? r.replace : "");
        }
        // Pushed even when null, to keep the indexes in step with the rules.
        engine->matchers_.push_back(std::move(m));
    }
    engine->rules_ = std::move(rules);
    return std::shared_ptr<const RuleEngine>(std::move(engine));
}

PageOutcome RuleEngine::run(const std::string& original, const std::string& user) const {
    PageOutcome out;
    out.changes.assign(rules_.size(), 0);
    MatchBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + limits_.per_page;
    budget.match_limit = limits_.match_limit;
    const QString seconds = QString::number(limits_.per_page.count() / 1000.0);
    auto refuse = [&out](std::size_t i, QString why) {
        out.verdict = PageVerdict::Refused;
        out.rule = static_cast<int>(i) + 1;
        out.why = std::move(why);
        out.text.clear();
        return out;
    };
    auto too_long = [&](std::size_t i) {
        return refuse(i,
                      QStringLiteral("第 %1 条规则超过时间限制（%2 秒）").arg(i + 1).arg(seconds));
    };

    // The skip conditions look at the page as it was read.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        // A condition listed after a Replace still sees the text from before that replacement, and
        // the first condition that holds decides.
        const Rule& r = rules_[i];
        if (!r.enabled || transforms(r.kind)) continue;
        QString why;
        if (r.kind == RuleKind::SkipRedirect) {
            if (is_redirect(original)) why = QStringLiteral("页面是重定向");
        } else if (r.kind == RuleKind::SkipBots) {
            if (bots_deny(original, user))
                why = QStringLiteral("页面以{{bots}}/{{nobots}}拒绝本账号");
        } else {
            bool found = false;
            const MatchStatus s = matchers_[i]->contains(original, budget, &found);
            if (s == MatchStatus::TimedOut) return too_long(i);
            // A failed match must not pass for "not found": that would skip the page under
            // SkipNotContains and let it be edited under SkipContains.
            if (s == MatchStatus::Failed)
                return refuse(i, QStringLiteral("第 %1 条规则无法匹配").arg(i + 1));
            if (found && r.kind == RuleKind::SkipContains)
                why = QStringLiteral("页面含有“%1”").arg(QString::fromStdString(r.find));
            if (!found && r.kind == RuleKind::SkipNotContains)
                why = QStringLiteral("页面不含“%1”").arg(QString::fromStdString(r.find));
        }
        if (!why.isEmpty()) {
            out.verdict = PageVerdict::Skipped;
            out.rule = static_cast<int>(i) + 1;
            out.why = QStringLiteral("第 %1 条规则：%2").arg(i + 1).arg(why);
            return out;
        }
    }

    std::string text = original;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule& r = rules_[i];
        if (!r.enabled || !transforms(r.kind)) continue;
        // The category, template and parameter edits take no budget, so the time is also checked
        // between rules.
        if (std::chrono::steady_clock::now() > budget.deadline) return too_long(i);
        const bool was_blank = blank(text);
        long long n = 0;
        switch (r.kind) {
            case RuleKind::Replace: {
                ReplaceResult rr = matchers_[i]->replace(text, budget);
                if (rr.status == MatchStatus::TimedOut) return too_long(i);
                if (rr.status == MatchStatus::Failed)
                    return refuse(i, QStringLiteral("第 %1 条规则无法匹配：%2")
                                         .arg(i + 1)
                                         .arg(QString::fromStdString(rr.why)));
                n = rr.count;
                if (n > 0) text = std::move(rr.text);
                break;
            }
            case RuleKind::CategoryAdd:
                n = add_category(text, r.find, r.replace);
                break;
            case RuleKind::CategoryRemove:
                n = remove_category(text, r.find);
                break;
            case RuleKind::CategoryRename:
                n = rename_category(text, r.find, r.replace);
                break;
            case RuleKind::TemplateRename:
                n = rename_template(text, r.find, r.replace);
                break;
            case RuleKind::ParamRename:
                n = rename_parameter(text, r.find, r.param, r.replace);
                break;
            case RuleKind::ParamRemove:
                n = remove_parameter(text, r.find, r.param);
                break;
            case RuleKind::ParamSet:
                n = set_parameter(text, r.find, r.param, r.replace);
                break;
            default:
                break;
        }
        out.changes[i] = n;
        // Only the rule that turns a non-blank page blank is refused, even if a later rule would
        // add text. For example, replacing "abc" with nothing on the page "abc" gives n = 1 and a
        // blank text.
        if (n > 0 && !was_blank && blank(text) && !r.allow_empty)
            return refuse(i, QStringLiteral("第 %1 条规则会清空页面，该规则未允许清空").arg(i + 1));
    }
    // The texts decide, not the counts: "a" to "b" followed by "b" to "a" can count changes in
    // both rules and still end Unchanged.
    if (text == original) {
        out.verdict = PageVerdict::Unchanged;
        return out;
    }
    out.verdict = PageVerdict::Changed;
    out.text = std::move(text);
    return out;
}

}  // namespace zelvo::replace
