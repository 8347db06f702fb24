#pragma once
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include "app/stored_keys.h"

namespace zelvo {

// A project: a flat mapping from key to plain value (text, boolean, whole
// number, and the id, a real number in [0, 1)). The mapping is kept as an
// ordered JSON object so that it goes into config.dat as it is; the typed
// accessors below read a key leniently (a key that is absent or of another
// kind gives empty text, false or 0), the way the dialog shows a record.
class ProjectRecord {
public:
    using Json = nlohmann::ordered_json;

    ProjectRecord() = default;
    explicit ProjectRecord(Json data);

    Json& json() { return data_; }
    const Json& json() const { return data_; }

    bool has(const char* key) const;
    void remove(const char* key);

    QString text(const char* key) const;
    bool flag(const char* key) const;
    // A whole number; fallback when absent or not readable as one.
    long long integer(const char* key, long long fallback = 0) const;

    void set_text(const char* key, const QString& value);
    void set_flag(const char* key, bool value);
    void set_integer(const char* key, long long value);

    std::optional<double> id() const;
    void set_id(double id);

    // The common keys, as shorthand.
    QString wikikey() const { return text(record_key::kWikikey); }
    QString name() const { return text(record_key::kName); }
    QString order() const { return text(record_key::kOrder); }

    bool operator==(const ProjectRecord& o) const { return data_ == o.data_; }

private:
    Json data_ = Json::object();
};

// The kind of value a key holds.
enum class KeyKind { Text, Flag, Integer };

// One key of a record: its kind, the value it takes for a new project or at
// an order change (the reset value), and for integer keys the range of
// values the dialog can show (a value outside it is stored as the reset).
struct KeyRule {
    const char* key;
    KeyKind kind;
    const char* text_reset;  // Text
    long long int_reset;     // Flag (0/1) and Integer
    long long min = 0;
    long long max = 0;  // min == max: any whole number
    long long bad = 0;  // what a value outside min..max becomes
};

// Rules for the key tables of the orders (orders/).
KeyRule text_key(const char* key, const char* reset = "");
KeyRule flag_key(const char* key, bool reset);
KeyRule int_key(const char* key, long long reset, long long min, long long max, long long bad);
// A choice among radio buttons: an unknown value shows the reset choice.
KeyRule mode_key(const char* key, long long reset, long long max);
// A yes/no pair stored as 1/0: every value but 1 shows "否".
KeyRule yes_no_key(const char* key, long long reset);

// The common keys in stored order (id not included).
const std::vector<KeyRule>& common_keys();

// Every key an order may store, in stored order, whether or not its switch
// is on (the order's keys()); empty for the placeholder and unknown names.
std::vector<KeyRule> order_keys(const QString& order);

// The keys that a stored record of this order holds, given its switches
// (keys the order stores only while their switch is on are left out when
// it is off).
std::vector<KeyRule> stored_order_keys(const ProjectRecord& record);

// A new project: the common keys at their defaults, no id.
ProjectRecord new_project_record();

// The value a key takes for a new project or at an order change.
ProjectRecord::Json reset_value(const KeyRule& rule);

// Sets the current order's keys to their reset values (what choosing an
// order in the dialog does to its page). `pagelist` keeps its value.
void reset_order_keys(ProjectRecord& record);

// A key that keeps its value when the order changes instead of taking its
// reset value (the refresh list of the text order).
bool kept_at_order_change(const char* key);

// Converts records of legacy orders in place: "读取数据" becomes
// "批量操作页面"; "更新Lua" becomes "以文本更新" with its lua_* settings copied
// to the text order's keys (a missing legacy key leaves the target key as it
// is). Returns true when the record was changed.
bool migrate_legacy_order(ProjectRecord& record);

// The working copy the dialog edits: the common defaults with every key of
// the stored record laid over them, then the legacy migration.
ProjectRecord open_project_record(const nlohmann::ordered_json& stored);

// The record that Apply stores: the id (if any), the common keys, then the
// current order's keys only (an "only when" key only when its switch is on).
// Everything else is dropped. Values are normalised as the dialog's controls
// would hold them: the wiki key upper-cased, a thread count or pause outside
// 1..10 becomes 1, a time-out that is not a whole decimal number becomes 30,
// a mode with no matching choice takes its reset value, and a key the
// working record lacks takes its reset value.
ProjectRecord rebuild_record(const ProjectRecord& working);

// Reads a time-out field: a whole decimal number with optional blanks around
// it and an optional sign; nullopt otherwise.
std::optional<long long> parse_whole_number(const QString& text);

}  // namespace zelvo
