/*
 * Converts between the loosely typed mapping kept in the settings and the exact set of values a
 * project stores. Opening lays the stored keys over the defaults and converts old orders; applying
 * builds a new mapping from the id, the common keys and the keys of the chosen order. KeyRule
 * tables drive both: the common one is here, the others come from the Order that order_named
 * finds. The order text must therefore be set before an order's keys are listed, reset or rebuilt.
 */
#include "project/project_record.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_settings.h"
#include "app/stored_keys.h"
#include "orders/order.h"
#include "orders/order_registry.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

// Null, an array or bare text becomes an empty object, so the key lookups below have a mapping to
// work on.
ProjectRecord::ProjectRecord(Json data)
    : data_(data.is_object() ? std::move(data) : Json::object()) {}

bool ProjectRecord::has(const char* key) const { return data_.contains(key); }

void ProjectRecord::remove(const char* key) { data_.erase(key); }

// A number comes back as its JSON text, so a stored 30 reads as "30"; a boolean or null reads as
// empty.
QString ProjectRecord::text(const char* key) const {
    auto it = data_.find(key);
    if (it == data_.end()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number()) return QString::fromStdString(it->dump());
    return QString();
}

bool ProjectRecord::flag(const char* key) const {
    auto it = data_.find(key);
    if (it == data_.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

long long ProjectRecord::integer(const char* key, long long fallback) const {
    auto it = data_.find(key);
    if (it == data_.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // 3.0 is read as 3, while 3.5 gives the fallback. The bound keeps the cast within long
        // long and below 2^53, up to which a double holds whole numbers exactly.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return static_cast<long long>(d);
        return fallback;
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        // Text such as " 42 " gives 42; "4x" or a number too long for long long falls through to
        // the fallback.
        if (auto v = parse_whole_number(QString::fromStdString(it->get<std::string>()))) return *v;
    }
    return fallback;
}

void ProjectRecord::set_text(const char* key, const QString& value) {
    data_[key] = value.toStdString();
}
void ProjectRecord::set_flag(const char* key, bool value) { data_[key] = value; }
void ProjectRecord::set_integer(const char* key, long long value) { data_[key] = value; }

std::optional<double> ProjectRecord::id() const {
    auto it = data_.find("id");
    if (it == data_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

void ProjectRecord::set_id(double id) { data_["id"] = id; }

// ---------------------------------------------------------------------------

KeyRule text_key(const char* key, const char* reset) {
    return {key, KeyKind::Text, reset, 0, 0, 0, 0};
}
KeyRule flag_key(const char* key, bool reset) {
    return {key, KeyKind::Flag, "", reset ? 1 : 0, 0, 0, 0};
}
KeyRule int_key(const char* key, long long reset, long long min, long long max, long long bad) {
    return {key, KeyKind::Integer, "", reset, min, max, bad};
}
KeyRule mode_key(const char* key, long long reset, long long max) {
    return int_key(key, reset, 0, max, reset);
}
// Reset and bad value can differ here: with a reset of 1, an absent key gives 1 but a stored 5
// gives 0.
KeyRule yes_no_key(const char* key, long long reset) { return int_key(key, reset, 0, 1, 0); }

namespace {

// The value a control would hold for this key of the record.
Json normalised_value(const ProjectRecord& record, const KeyRule& rule) {
    // Absent and unusable are separate cases: the first takes the reset value, the second takes
    // `bad`. A missing thread count becomes 10, a stored 50 becomes 1.
    if (!record.has(rule.key)) return reset_value(rule);
    switch (rule.kind) {
        case KeyKind::Text:
            return record.text(rule.key).toStdString();
        case KeyKind::Flag: {
            // The const operator[] needs the key to exist, which the has() test above ensures.
            // Text or null takes the reset here, where flag() alone would say false.
            const Json& v = record.json()[rule.key];
            if (v.is_boolean() || v.is_number()) return record.flag(rule.key);
            return rule.int_reset != 0;
        }
        case KeyKind::Integer:
            break;
    }
    // Marks "not readable as a whole number"; 0 or -1 could not serve, as a record may really hold
    // them.
    const long long sentinel = std::numeric_limits<long long>::min();
    long long v = record.integer(rule.key, sentinel);
    if (v == sentinel) return rule.bad;
    // Equal bounds switch the range test off: the time-out has 0 and 0, so 600 passes, and so does
    // -5, which error_check refuses later.
    if (rule.min != rule.max && (v < rule.min || v > rule.max)) return rule.bad;
    return v;
}

}  // namespace

Json reset_value(const KeyRule& rule) {
    switch (rule.kind) {
        case KeyKind::Text:
            return std::string(rule.text_reset);
        case KeyKind::Flag:
            return rule.int_reset != 0;
        case KeyKind::Integer:
            break;
    }
    return rule.int_reset;
}

// The sequence of this table is the sequence in the stored record, because an ordered JSON object
// appends new keys at its end.
const std::vector<KeyRule>& common_keys() {
    static const std::vector<KeyRule> keys = {
        text_key(record_key::kWikikey),
        text_key(record_key::kName),
        text_key(record_key::kDesc),
        text_key(record_key::kOrder),
        int_key(record_key::kThreadNum, 10, 1, 10, 1),
        int_key(record_key::kSleepTime, 1, 1, 10, 1),
        {"timeout", KeyKind::Integer, "", 30, 0, 0, 30},
        text_key(record_key::kSummary, "by Zelvo_Bot"),
        flag_key(record_key::kAutoClearLog, true),
        text_key(record_key::kResultsFile),
    };
    return keys;
}

std::vector<KeyRule> order_keys(const QString& order) {
    const Order* o = order_named(order);
    return o ? o->keys() : std::vector<KeyRule>{};
}

std::vector<KeyRule> stored_order_keys(const ProjectRecord& record) {
    const Order* o = order_named(record.order());
    if (!o) return {};
    const std::vector<KeyRule> all = o->keys();
    Json values = Json::object();
    // All values are filled in before the first stored_when call, so a switch may stand anywhere
    // in the table, and a switch the record lacks counts with its reset value.
    for (const KeyRule& s : all) values[s.key] = normalised_value(record, s);
    std::vector<KeyRule> out;
    for (const KeyRule& s : all)
        if (o->stored_when(s.key, values)) out.push_back(s);
    return out;
}

ProjectRecord new_project_record() {
    ProjectRecord r;
    for (const KeyRule& s : common_keys()) r.json()[s.key] = reset_value(s);
    return r;
}

void reset_order_keys(ProjectRecord& record) {
    for (const KeyRule& s : order_keys(record.order())) {
        // A kept key that the record lacks still takes its reset value. Keys of the former order
        // are not cleared here; rebuild_record leaves them out unless the new order lists them
        // too.
        if (kept_at_order_change(s.key) && record.has(s.key)) continue;
        record.json()[s.key] = reset_value(s);
    }
}

bool kept_at_order_change(const char* key) { return std::string(key) == record_key::kPagelist; }

bool migrate_legacy_order(ProjectRecord& record) {
    const QString order = record.order();
    if (order == QStringLiteral("读取数据")) {
        record.set_text(record_key::kOrder, QStringLiteral("批量操作页面"));
        return true;
    }
    if (order == QStringLiteral("更新Lua")) {
        record.set_text(record_key::kOrder, QStringLiteral("以文本更新"));
        // Each pair is the old key, then the key that receives its value.
        static const std::pair<const char*, const char*> copies[] = {
            {record_key::kLuaDir, record_key::kUploadDir},
            {record_key::kLuaSubdir, record_key::kTextSubdir},
            {record_key::kLuaSubpage, record_key::kTextSubpage},
            {record_key::kLuaCompare, record_key::kWikitextCompare},
            {record_key::kLuaWikitextPath, record_key::kWikitextPath},
        };
        for (const auto& c : copies)
            if (record.has(c.first)) record.json()[c.second] = record.json()[c.first];
        return true;
    }
    return false;
}

ProjectRecord open_project_record(const Json& stored) {
    // Stored values go in as they are, without normalising, and unknown keys come along. The
    // migration has to follow the overlay, since it reads the stored order text. A `stored` that
    // is no object gives a plain new project.
    ProjectRecord r = new_project_record();
    if (stored.is_object())
        for (auto it = stored.begin(); it != stored.end(); ++it) r.json()[it.key()] = it.value();
    migrate_legacy_order(r);
    return r;
}

ProjectRecord rebuild_record(const ProjectRecord& working) {
    ProjectRecord out;
    if (auto id = working.id()) out.set_id(*id);
    for (const KeyRule& s : common_keys()) out.json()[s.key] = normalised_value(working, s);
    // Has to follow the loop, which writes the wiki key in its original case. Overwriting a key
    // leaves its place in the ordered object unchanged.
    out.set_text(record_key::kWikikey, working.wikikey().toUpper());
    for (const KeyRule& s : stored_order_keys(working))
        out.json()[s.key] = normalised_value(working, s);
    return out;
}

std::optional<long long> parse_whole_number(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    // " +30 " gives 30. Twenty nines match the pattern but overflow, so toLongLong clears ok and
    // the result is nullopt.
    const long long v = m.captured(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace zelvo
