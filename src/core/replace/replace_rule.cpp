/*
 * Defines what each kind of replace rule is called and which fields it takes, and uses that to
 * store, load and check rule lists. kKinds ties a kind to its JSON word and display name, and
 * rule_kind_fields() gives the field labels, where an empty label means the kind does not use that
 * field. rules_to_json() and check_rules() both go by those labels. Loading checks the structure
 * and the kind; blank fields and bad patterns are found by check_rules(), so a list that loads may
 * still be refused there.
 */
#include "replace/replace_rule.h"

#include <nlohmann/json.hpp>

#include "replace/regex_matcher.h"

namespace zelvo::replace {

using Json = nlohmann::ordered_json;

namespace {

struct KindInfo {
    RuleKind kind;
    const char* word;
    const char* name;
};

// The words are the stored format: changing one makes lists saved with it fail to load. The row
// order is the order rule_kinds() returns, and the first row is the fallback of info().
const KindInfo kKinds[] = {
    {RuleKind::Replace, "replace", "查找替换"},
    {RuleKind::CategoryAdd, "category_add", "添加分类"},
    {RuleKind::CategoryRemove, "category_remove", "移除分类"},
    {RuleKind::CategoryRename, "category_rename", "重命名分类"},
    {RuleKind::TemplateRename, "template_rename", "重命名模板"},
    {RuleKind::ParamRename, "param_rename", "重命名模板参数"},
    {RuleKind::ParamRemove, "param_remove", "移除模板参数"},
    {RuleKind::ParamSet, "param_set", "设置模板参数"},
    {RuleKind::SkipContains, "skip_contains", "跳过：含有"},
    {RuleKind::SkipNotContains, "skip_not_contains", "跳过：不含"},
    {RuleKind::SkipRedirect, "skip_redirect", "跳过：重定向"},
    {RuleKind::SkipBots, "skip_bots", "跳过：{{bots}}拒绝"},
};

const KindInfo& info(RuleKind kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

// True for an empty string too. Only ASCII blanks count, so a full-width space is content.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// A field missing from this comparison would let two rules that differ in it pass as equal.
bool Rule::operator==(const Rule& o) const {
    return kind == o.kind && enabled == o.enabled && find == o.find && replace == o.replace &&
           param == o.param && regex == o.regex && case_sensitive == o.case_sensitive &&
           multiline == o.multiline && dot_all == o.dot_all && allow_empty == o.allow_empty;
}

// Built from the table on the first call and kept for the life of the program, so the returned
// reference stays valid.
const std::vector<RuleKind>& rule_kinds() {
    static const std::vector<RuleKind> all = [] {
        std::vector<RuleKind> v;
        for (const KindInfo& k : kKinds) v.push_back(k.kind);
        return v;
    }();
    return all;
}

const char* rule_kind_word(RuleKind kind) { return info(kind).word; }

QString rule_kind_name(RuleKind kind) { return QString::fromUtf8(info(kind).name); }

// The word must match exactly, case included. For an unknown word *kind is left as it was.
bool rule_kind_from_word(const std::string& word, RuleKind* kind) {
    for (const KindInfo& k : kKinds) {
        if (word == k.word) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// The values are the labels for find, replace and param, then whether the matching options (regex,
// case and so on) apply. A new kind needs a case here as well as a row in kKinds; without one it
// gets no fields, so its texts are neither saved nor checked.
RuleFields rule_kind_fields(RuleKind kind) {
    switch (kind) {
        case RuleKind::Replace:
            return {QStringLiteral("查找"), QStringLiteral("替换为"), QString(), true};
        case RuleKind::CategoryAdd:
            return {QStringLiteral("分类"), QStringLiteral("排序键"), QString(), false};
        case RuleKind::CategoryRemove:
            return {QStringLiteral("分类"), QString(), QString(), false};
        case RuleKind::CategoryRename:
            return {QStringLiteral("分类"), QStringLiteral("新名称"), QString(), false};
        case RuleKind::TemplateRename:
            return {QStringLiteral("模板"), QStringLiteral("新名称"), QString(), false};
        case RuleKind::ParamRename:
            return {QStringLiteral("模板"), QStringLiteral("新参数名"), QStringLiteral("参数"),
                    false};
        case RuleKind::ParamRemove:
            return {QStringLiteral("模板"), QString(), QStringLiteral("参数"), false};
        case RuleKind::ParamSet:
            return {QStringLiteral("模板"), QStringLiteral("值"), QStringLiteral("参数"), false};
        case RuleKind::SkipContains:
        case RuleKind::SkipNotContains:
            return {QStringLiteral("文本"), QString(), QString(), true};
        // These kinds test the page itself and take no input, so they get the empty labels below.
        case RuleKind::SkipRedirect:
        case RuleKind::SkipBots:
            break;
    }
    return {};
}

std::string rules_to_json(const std::vector<Rule>& rules) {
    Json list = Json::array();
    for (const Rule& r : rules) {
        Json o = Json::object();
        o["kind"] = rule_kind_word(r.kind);
        o["enabled"] = r.enabled;
        const RuleFields f = rule_kind_fields(r.kind);
        // Text in a field the kind does not use is not written, so it is gone after a save and
        // load.
        if (!f.find.isEmpty()) o["find"] = r.find;
        if (!f.replace.isEmpty()) o["replace"] = r.replace;
        if (!f.param.isEmpty()) o["param"] = r.param;
        if (f.options) {
            o["regex"] = r.regex;
            o["case"] = r.case_sensitive;
            // Both flags matter to regular expressions alone. For a literal rule they are left out
            // and read back as false.
            if (r.regex) {
                o["multiline"] = r.multiline;
                o["dotall"] = r.dot_all;
            }
        }
        // Written only when set, which fits the reader's default of false.
        if (r.allow_empty) o["allow_empty"] = true;
        list.push_back(std::move(o));
    }
    // dump() throws if a string is not valid UTF-8, so the rule texts must be valid by now.
    return list.dump();
}

Result<std::vector<Rule>> rules_from_json(const std::string& text) {
    // Blank input means no rules saved yet and gives an empty list, not a parse error.
    if (blank(text)) return std::vector<Rule>();
    // The false turns exceptions off: malformed JSON yields a discarded value, which is not an
    // array and so ends in the failure below.
    const Json list = Json::parse(text, nullptr, false);
    if (!list.is_array()) return Failure{QStringLiteral("替换规则无法读取：不是规则列表。")};
    std::vector<Rule> out;
    int number = 0;
    for (const Json& o : list) {
        // Counted from 1, as the messages show it to the user.
        ++number;
        const QString where = QStringLiteral("替换规则无法读取：第 %1 条规则").arg(number);
        if (!o.is_object()) return Failure{where + QStringLiteral("不是规则。")};
        Rule r;
        const std::string word = o.value("kind", std::string());
        // A missing kind reads as an empty word, which no row has. One unknown kind refuses the
        // whole list, so no rule is dropped silently.
        if (!rule_kind_from_word(word, &r.kind))
            return Failure{
                where + QStringLiteral("的类型“%1”无法识别。").arg(QString::fromStdString(word))};
        // A field that is absent or of another type reads as empty. Loading goes on, and
        // check_rules() reports it if the kind needs it.
        auto text_of = [&o](const char* key) {
            auto it = o.find(key);
            return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto flag_of = [&o](const char* key, bool fallback) {
            auto it = o.find(key);
            return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        r.enabled = flag_of("enabled", true);
        r.find = text_of("find");
        r.replace = text_of("replace");
        r.param = text_of("param");
        // The defaults apply to a list without these keys: literal text, case-sensitive. Note that
        // regex defaults to true in RegexOptions but to false here.
        r.regex = flag_of("regex", false);
        r.case_sensitive = flag_of("case", true);
        r.multiline = flag_of("multiline", false);
        r.dot_all = flag_of("dotall", false);
        r.allow_empty = flag_of("allow_empty", false);
        out.push_back(std::move(r));
    }
    return out;
}

// Stops at the first problem, so the user sees one message at a time.
Result<void> check_rules(const std::vector<Rule>& rules) {
    int number = 0;
    bool any = false;
    for (const Rule& r : rules) {
        ++number;
        // Disabled rules may be incomplete. They are still counted, so the number in a message is
        // the rule's place in the full list.
        if (!r.enabled) continue;
        any = true;
        const QString where =
            QStringLiteral("第 %1 条规则（%2）：").arg(number).arg(rule_kind_name(r.kind));
        const RuleFields f = rule_kind_fields(r.kind);
        if (!f.find.isEmpty() && blank(r.find))
            return Failure{where + QStringLiteral("“%1”未填写。").arg(f.find)};
        if (!f.param.isEmpty() && blank(r.param))
            return Failure{where + QStringLiteral("“%1”未填写。").arg(f.param)};
        // A rename needs a new name. For other kinds a blank replace text is accepted: a find and
        // replace rule then deletes its matches, and a category can be added without a sort key.
        const bool name_needed = r.kind == RuleKind::CategoryRename ||
                                 r.kind == RuleKind::TemplateRename ||
                                 r.kind == RuleKind::ParamRename;
        if (name_needed && blank(r.replace))
            return Failure{where + QStringLiteral("“%1”未填写。").arg(f.replace)};
        if (f.options && r.regex) {
            RegexOptions o;
            o.case_sensitive = r.case_sensitive;
            o.multiline = r.multiline;
            o.dot_all = r.dot_all;
            // Compiled just to learn whether it works, then discarded. The replacement is passed
            // for Replace alone, since a skip rule has none and leftover text with a bad group
            // such as "$9" would make it fail. Literal rules skip this step.
            const RegexMatcher m(r.find, o, r.kind == RuleKind::Replace ? r.replace : "");
            if (!m.valid())
                return Failure{where + QStringLiteral("正则表达式无法使用：%1。")
                                           .arg(QString::fromStdString(m.error()))};
        }
    }
    // Reached with an empty list as well as with one whose rules are all disabled.
    if (!any) return Failure{QStringLiteral("没有启用的替换规则，请检查。")};
    return {};
}

}  // namespace zelvo::replace
