#pragma once
// The rules of a replace run: an ordered list, stored in the project record
// as one JSON text (a list of objects), edited as a table in the window.
//
//   [{"kind": "replace", "find": "(\\d+)年", "replace": "$1 年", "regex": true},
//    {"kind": "category_rename", "find": "旧分类", "replace": "新分类"},
//    {"kind": "skip_bots"}]
//
// Keys of a rule object: "kind", "enabled" (default true), "find", "replace",
// "param", "regex", "case" (case-sensitive, default true), "multiline",
// "dotall", "allow_empty". What "find", "replace" and "param" mean depends on
// the kind (see rule_kind_fields).

#include <QString>

#include <string>
#include <vector>

#include "text/result.h"

namespace zelvo::replace {

enum class RuleKind {
    Replace,          // find -> replace, plain or regex
    CategoryAdd,      // find: the category; replace: the sort key (optional)
    CategoryRemove,   // find: the category
    CategoryRename,   // find -> replace, category names
    TemplateRename,   // find -> replace, template names
    ParamRename,      // find: template; param -> replace
    ParamRemove,      // find: template; param
    ParamSet,         // find: template; param = replace
    SkipContains,     // find, plain or regex: the page is skipped when found
    SkipNotContains,  // the page is skipped when not found
    SkipRedirect,     // the page is skipped when it is a redirect
    SkipBots,         // {{bots|deny=...}} / {{nobots}} keep the account out
};

struct Rule {
    RuleKind kind = RuleKind::Replace;
    bool enabled = true;
    std::string find;
    std::string replace;
    std::string param;
    bool regex = false;
    bool case_sensitive = true;
    bool multiline = false;
    bool dot_all = false;
    bool allow_empty = false;  // the rule may leave the page empty

    bool operator==(const Rule& o) const;
};

// Every kind in display order.
const std::vector<RuleKind>& rule_kinds();
// The stored word ("replace", "category_add", ...) and the shown name
// ("查找替换", "添加分类", ...).
const char* rule_kind_word(RuleKind kind);
QString rule_kind_name(RuleKind kind);
bool rule_kind_from_word(const std::string& word, RuleKind* kind);

// Which of find / replace / param a kind uses, and what the window calls them.
struct RuleFields {
    QString find;          // empty: not used
    QString replace;       // empty: not used
    QString param;         // empty: not used
    bool options = false;  // regex and case options apply
};
RuleFields rule_kind_fields(RuleKind kind);

// The stored JSON text of a list, and back. An empty or blank text is an
// empty list; a text that is no list of rule objects is refused with why.
std::string rules_to_json(const std::vector<Rule>& rules);
Result<std::vector<Rule>> rules_from_json(const std::string& text);

// Whether the list can run: every enabled rule has what its kind needs and
// every regular expression compiles. The refusal names the rule by its number
// from 1 and its kind: "第 2 条规则（查找替换）：……".
Result<void> check_rules(const std::vector<Rule>& rules);

}  // namespace zelvo::replace
