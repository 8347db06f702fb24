#pragma once
// A checked list of replace rules, ready to run on pages: the regular
// expressions compiled once, the page's work bounded in time.
//
//   auto engine = RuleEngine::make(rules);        // refused: why, with the rule's number
//   PageOutcome out = (*engine)->run(text, "账号名");
//   if (out.verdict == PageVerdict::Changed) send(out.text);
//
// Thread-safety: run() may be called from several threads at once.

#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "replace/replace_rule.h"
#include "text/result.h"

namespace zelvo::replace {

class RegexMatcher;

struct EngineLimits {
    // All rules on one page together; a page past it is skipped.
    std::chrono::milliseconds per_page{3000};
    // Steps of one regular-expression match call.
    unsigned long match_limit = 5'000'000;
};

enum class PageVerdict {
    Changed,    // text holds the new page
    Unchanged,  // the rules leave the page as it is
    Skipped,    // a skip condition holds (why says which)
    Refused,    // a rule ran past the time limit, failed, or would empty the page
};

struct PageOutcome {
    PageVerdict verdict = PageVerdict::Unchanged;
    std::string text;
    QString why;   // Skipped, Refused: in Chinese, without the title
    int rule = 0;  // Skipped, Refused: the rule's number from 1
    // Changes each rule made (matches replaced, links or calls changed),
    // by the rule's index; 0 for skip conditions and disabled rules.
    std::vector<long long> changes;
};

class RuleEngine {
public:
    // The enabled rules checked (check_rules) and compiled.
    static Result<std::shared_ptr<const RuleEngine>> make(std::vector<Rule> rules,
                                                          EngineLimits limits = {});
    ~RuleEngine();

    // `user`: the signed-in account, for {{bots}}.
    PageOutcome run(const std::string& text, const std::string& user) const;

    const std::vector<Rule>& rules() const { return rules_; }

    RuleEngine(const RuleEngine&) = delete;
    RuleEngine& operator=(const RuleEngine&) = delete;

private:
    RuleEngine() = default;
    std::vector<Rule> rules_;
    std::vector<std::unique_ptr<RegexMatcher>> matchers_;  // by rule; null for the others
    EngineLimits limits_;
};

}  // namespace zelvo::replace
