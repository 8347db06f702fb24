/*
 * Keeps the projects in two parts of the settings JSON: an object of records under a key made from
 * the id, and an array of ids that gives the display order. Changes go straight into that JSON,
 * and writing the file is left to the caller. store(), copy() and remove() keep both parts in
 * step, while sweep() drops listed ids whose record is absent or does not fit. The lists for
 * display follow the order array and skip ids without a usable record.
 */
#include "project/project_list.h"

#include <algorithm>
#include <random>

#include "app/app_settings.h"
#include "app/stored_keys.h"

namespace zelvo {

namespace {
using Json = nlohmann::ordered_json;

// Never fails on odd data: an absent or null value gives an empty string, and a value that is no
// string gives its JSON text, so the number 5 becomes "5".
QString text_of(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

double default_draw() {
    // One engine per thread, seeded once, so concurrent draws need no lock.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    return uniform(engine);
}
}  // namespace

QString ProjectList::all_filter() { return QStringLiteral("全部"); }

ProjectList::ProjectList(Json& params, IdSource draw) : params_(params), draw_(std::move(draw)) {
    // Calling an empty std::function would throw in draw_id().
    if (!draw_) draw_ = default_draw;
    // The accessors below rely on an object and an array being there. A value of another type is
    // replaced by an empty one.
    if (!params_.contains(settings_key::kAlldata) || !params_[settings_key::kAlldata].is_object())
        params_[settings_key::kAlldata] = Json::object();
    if (!params_.contains(settings_key::kAlldataOrder) ||
        !params_[settings_key::kAlldataOrder].is_array())
        params_[settings_key::kAlldataOrder] = Json::array();
}

Json& ProjectList::alldata() { return params_[settings_key::kAlldata]; }
// The const forms use at() because operator[] on a const object must not be given an absent key.
const Json& ProjectList::alldata() const { return params_.at(settings_key::kAlldata); }
Json& ProjectList::order_json() { return params_[settings_key::kAlldataOrder]; }
const Json& ProjectList::order_json() const { return params_.at(settings_key::kAlldataOrder); }

std::optional<double> ProjectList::id_of(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// The pointer leads into alldata itself, whose entries can move: do not use it after a record has
// been added or erased.
const Json* ProjectList::record(double id) const {
    const Json& all = alldata();
    auto it = all.find(project_id_key(id).toStdString());
    if (it == all.end()) return nullptr;
    return &*it;
}

bool ProjectList::contains(double id) const { return record(id) != nullptr; }

std::vector<double> ProjectList::order() const {
    std::vector<double> out;
    for (const Json& v : order_json())
        if (auto id = id_of(v)) out.push_back(*id);
    return out;
}

int ProjectList::sweep() {
    // Builds a new array and swaps it in at the end, so nothing is erased from the array being
    // walked.
    Json kept = Json::array();
    int removed = 0;
    for (const Json& v : order_json()) {
        const auto id = id_of(v);
        if (!id) {
            ++removed;
            continue;
        }
        const Json* rec = record(*id);
        // The id inside the record must equal the listed one. An entry 0.25 whose record says 0.5
        // is dropped together with that record.
        const bool sound =
            rec && rec->is_object() && rec->contains("id") && id_of(rec->at("id")) == *id;
        if (!sound) {
            // rec may dangle from here on. Erasing a key that is not there does nothing.
            alldata().erase(project_id_key(*id).toStdString());
            ++removed;
            continue;
        }
        kept.push_back(*id);
    }
    order_json() = std::move(kept);
    return removed;
}

QStringList ProjectList::wiki_keys() const {
    QStringList keys;
    for (double id : order()) {
        const Json* rec = record(id);
        if (!rec || !rec->is_object()) continue;
        const QString key = text_of(*rec, "wikikey");
        if (!keys.contains(key)) keys << key;
    }
    return keys;
}

QString ProjectList::effective_filter(const QString& wanted) const {
    // Falls back when the last project of a wiki is gone, which would otherwise leave a filter
    // that shows nothing.
    if (wanted == all_filter() || wiki_keys().contains(wanted)) return wanted;
    return all_filter();
}

std::vector<double> ProjectList::shown_ids(const QString& filter) const {
    std::vector<double> out;
    const bool all = filter == all_filter();
    for (double id : order()) {
        const Json* rec = record(id);
        if (!rec || !rec->is_object()) continue;
        if (all || text_of(*rec, "wikikey") == filter) out.push_back(id);
    }
    return out;
}

QStringList ProjectList::filter_choices() const {
    QStringList keys = wiki_keys();
    // Character-code order, as the list always had it; not the locale's.
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a < b; });
    // Added after the sort, which would otherwise move it away from the front.
    keys.prepend(all_filter());
    return keys;
}

// Draws again until the value lies in [0, 1) and is not listed yet, so a supplied source has to
// vary its values.
double ProjectList::draw_id() const {
    const std::vector<double> taken = order();
    for (;;) {
        const double id = draw_();
        if (id < 0.0 || id >= 1.0) continue;
        if (std::find(taken.begin(), taken.end(), id) == taken.end()) return id;
    }
}

// Changes rec in place: a value that is no object becomes one, and a drawn id is written into it,
// so the caller's record carries its id afterwards. An id that is not a number counts as none.
double ProjectList::store(Json& rec) {
    if (!rec.is_object()) rec = Json::object();
    std::optional<double> id;
    if (rec.contains("id")) id = id_of(rec["id"]);
    if (!id) {
        id = draw_id();
        rec["id"] = *id;
    }
    const std::string key = project_id_key(*id).toStdString();
    // Has to be read before the assignment below, which creates the key.
    const bool known = alldata().contains(key);
    alldata()[key] = rec;
    if (!known) {
        order_json().push_back(*id);
    } else {
        // A record can be known to alldata while missing from the order
        // (a hand-edited file); it must still be listed.
        const std::vector<double> ids = order();
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) order_json().push_back(*id);
    }
    return *id;
}

std::optional<double> ProjectList::copy(double id) {
    const Json* rec = record(id);
    if (!rec) return std::nullopt;
    Json duplicate = *rec;
    const double fresh = draw_id();
    // The inner id must match the new key, or sweep() would discard the copy.
    duplicate["id"] = fresh;
    alldata()[project_id_key(fresh).toStdString()] = std::move(duplicate);
    order_json().push_back(fresh);
    return fresh;
}

bool ProjectList::remove(double id) {
    // Both parts are cleared even when only one knows the id, and either is enough to return true.
    bool found = alldata().erase(project_id_key(id).toStdString()) > 0;
    Json kept = Json::array();
    for (const Json& v : order_json()) {
        // Entries that are not numbers give no id, so they never match and are kept; a repeated id
        // is removed at each place.
        if (id_of(v) == id) {
            found = true;
            continue;
        }
        kept.push_back(v);
    }
    order_json() = std::move(kept);
    return found;
}

// Returns four texts even for a broken record, so a row keeps its number of columns.
QStringList ProjectList::row_texts(const Json& rec) {
    if (!rec.is_object()) return {QString(), QString(), QString(), QString()};
    return {text_of(rec, "wikikey"), text_of(rec, "name"), text_of(rec, "order"),
            text_of(rec, "desc")};
}

}  // namespace zelvo
