/*
 * The result starts as a copy of the disk's document, and this process's changes are then applied
 * to it in groups: running-process keys, the sign-in pair, the remaining top-level keys, and last
 * the projects with their order. A change is found by comparing mine with base key by key, where a
 * missing key counts as a value of its own. None of the three inputs is modified.
 */
#include "app/settings_merge.h"
#include "app/stored_keys.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zelvo {

namespace {

using Json = nlohmann::ordered_json;

// A static object, so that object_at can return a reference that outlives the call.
const Json& empty_object() {
    static const Json e = Json::object();
    return e;
}
const Json& empty_array() {
    static const Json e = Json::array();
    return e;
}

const Json* member(const Json& doc, const std::string& key) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

// Two missing members are equal, but a missing member differs from one that holds null, so a
// deletion is seen as a change.
bool same(const Json* a, const Json* b) {
    if (!a || !b) return a == b;
    return *a == *b;
}

bool changed(const Json& base, const Json& mine, const std::string& key) {
    return !same(member(base, key), member(mine, key));
}

// Sets out[key] to mine's value, or removes it when mine has none.
void take_mine(Json& out, const Json& mine, const std::string& key) {
    if (const Json* v = member(mine, key))
        out[key] = *v;
    else
        out.erase(key);
}

const Json& object_at(const Json& doc, const char* key) {
    const Json* v = member(doc, key);
    return v && v->is_object() ? *v : empty_object();
}
const Json& array_at(const Json& doc, const char* key) {
    const Json* v = member(doc, key);
    return v && v->is_array() ? *v : empty_array();
}

// JSON numbers compare by value whatever their stored type, so an id of 3 matches 3.0.
bool listed(const Json& list, const Json& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Takes the keys of both documents, each once. Keys found in only one of them matter: one missing
// from mine is a deletion, one missing from base an addition.
std::vector<std::string> keys_of(const Json& a, const Json& b) {
    std::vector<std::string> keys;
    for (const Json* doc : {&a, &b}) {
        if (!doc->is_object()) continue;
        for (auto it = doc->begin(); it != doc->end(); ++it)
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
                keys.push_back(it.key());
    }
    return keys;
}

void merge_projects(const Json& base, const Json& mine, Json& out) {
    if (!changed(base, mine, settings_key::kAlldata) &&
        !changed(base, mine, settings_key::kAlldataOrder))
        return;
    const Json& base_data = object_at(base, settings_key::kAlldata);
    const Json& mine_data = object_at(mine, settings_key::kAlldata);
    // A copy of the disk's records, so those untouched here survive; out itself changes only at
    // the end.
    Json data = object_at(out, settings_key::kAlldata);
    for (const std::string& key : keys_of(base_data, mine_data)) {
        const Json* b = member(base_data, key);
        const Json* m = member(mine_data, key);
        if (same(b, m)) continue;
        if (m)
            data[key] = *m;
        else
            data.erase(key);
    }

    const Json& base_order = array_at(base, settings_key::kAlldataOrder);
    const Json& mine_order = array_at(mine, settings_key::kAlldataOrder);
    Json order = Json::array();
    // With base [1,2], mine [1,3] and disk [2,4,1], this loop drops 2 and leaves [4,1]; the next
    // one appends 3, giving [4,1,3].
    for (const Json& id : array_at(out, settings_key::kAlldataOrder)) {
        const bool removed_here = listed(base_order, id) && !listed(mine_order, id);
        if (!removed_here) order.push_back(id);
    }
    for (const Json& id : mine_order)
        if (!listed(base_order, id) && !listed(order, id)) order.push_back(id);
    // A record kept here that was dropped from the disk's order (changed
    // here, deleted there) must still be listed.
    for (const Json& id : mine_order) {
        if (listed(order, id) || !id.is_number()) continue;
        // Records are looked up under the id written as a floating-point number, so id 7 becomes
        // the key "7.0". If 7 was edited here but deleted on disk, the loop above skips it because
        // base lists it, and it is appended here.
        const std::string key = Json(id.get<double>()).dump();
        if (data.contains(key) && mine_data.contains(key) &&
            !same(member(base_data, key), member(mine_data, key)))
            order.push_back(id);
    }
    out[settings_key::kAlldata] = std::move(data);
    out[settings_key::kAlldataOrder] = std::move(order);
}

}  // namespace

Json merge_settings(const Json& base, const Json& mine, const Json& theirs) {
    Json out = theirs.is_object() ? theirs : Json::object();
    // A key that mine lacks keeps the disk's value; it is not erased.
    for (const char* key :
         {settings_key::kBasePath, settings_key::kConfigPath, settings_key::kNeedLogin})
        if (const Json* v = member(mine, key)) out[key] = *v;
    // If only userinfo changed, autologin is taken from mine as well, so the two never come from
    // different sign-ins.
    if (changed(base, mine, settings_key::kAutologin) ||
        changed(base, mine, settings_key::kUserinfo)) {
        take_mine(out, mine, settings_key::kAutologin);
        take_mine(out, mine, settings_key::kUserinfo);
    }
    static const std::vector<std::string> handled = {
        settings_key::kBasePath,    settings_key::kConfigPath, settings_key::kNeedLogin,
        settings_key::kAutologin,   settings_key::kUserinfo,   settings_key::kAlldata,
        settings_key::kAlldataOrder};
    for (const std::string& key : keys_of(mine, base)) {
        // Without this skip a changed alldata would be copied over whole, and records added by
        // another process would be lost before merge_projects could keep them.
        if (std::find(handled.begin(), handled.end(), key) != handled.end()) continue;
        if (changed(base, mine, key)) take_mine(out, mine, key);
    }
    merge_projects(base, mine, out);
    return out;
}

}  // namespace zelvo
