/*
 * Holds the request items that workers pass around and the two queues that carry them and their
 * results. An item is a Json object, and its accessors turn loosely typed fields into text, flags
 * or a request kind, with a fallback where the type does not fit. field_text flattens one value
 * and underlies the title and action lookups. Both queues guard their contents with a mutex, so
 * threads can share them.
 */
#include "wiki/work_item.h"

namespace zelvo {

std::string field_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // [null, "abc"] is the multipart form of a field and reads as abc; without this test the dump
    // below would give the array's own text.
    if (value.is_array() && value.size() == 2 && value[0].is_null()) return field_text(value[1]);
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    if (value.is_null()) return std::string();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "";
    return value.dump();
}

// Strict where field_text is lenient: a stored number 5 gives an empty string here, not "5".
std::string WorkItem::str(const char* key) const {
    if (!has(key)) return std::string();
    const Json& v = data.at(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool WorkItem::flag(const char* key, bool fallback) const {
    if (!has(key)) return fallback;
    const Json& v = data.at(key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

WorkItem WorkItem::request(const char* action, RequestKind kind, Json params) {
    WorkItem item;
    item.data["action"] = action;
    item.set_kind(kind);
    item.data["params"] = std::move(params);
    return item;
}

// A type other than files or get counts as a form.
WorkItem::RequestKind WorkItem::kind() const {
    const std::string t = type();
    if (t == "files") return RequestKind::Multipart;
    if (t == "get") return RequestKind::Get;
    return RequestKind::Form;
}

void WorkItem::set_kind(RequestKind kind) {
    switch (kind) {
        case RequestKind::Form:
            data["type"] = "params";
            return;
        case RequestKind::Multipart:
            data["type"] = "files";
            return;
        case RequestKind::Get:
            data["type"] = "get";
            return;
    }
}

std::string WorkItem::api_action_of(const Json& params) {
    return params.is_object() && params.contains("action") ? field_text(params.at("action"))
                                                           : std::string();
}

const Json* WorkItem::params_ptr() const {
    if (!has("params")) return nullptr;
    const Json& p = data.at("params");
    return p.is_object() ? &p : nullptr;
}

QString WorkItem::own_title() const {
    if (!has("title")) return QString();
    return QString::fromStdString(field_text(data.at("title")));
}

QString WorkItem::params_title() const {
    const Json* p = params_ptr();
    if (!p || !p->contains("title")) return QString();
    return QString::fromStdString(field_text(p->at("title")));
}

QString WorkItem::title() const {
    if (has("title")) return own_title();
    return params_title();
}

void WorkQueue::put(WorkItem item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
}

void WorkQueue::put_front(WorkItem item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_front(std::move(item));
}

size_t WorkQueue::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

// The caller must already hold mutex_, as nothing is locked here; an empty queue leaves out
// untouched.
bool WorkQueue::take_locked(WorkItem* out) {
    if (items_.empty()) return false;
    *out = std::move(items_.front());
    items_.pop_front();
    return true;
}

void ResultQueue::put(Json value) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(value));
}

// Moves and clears under one lock, so a value put meanwhile waits for the next call instead of
// being lost.
std::vector<Json> ResultQueue::take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> out(std::make_move_iterator(items_.begin()),
                          std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
}

}  // namespace zelvo
