#include "wiki/work_item.h"

namespace zelvo {

std::string field_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() && value.size() == 2 && value[0].is_null()) return field_text(value[1]);
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    if (value.is_null()) return std::string();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "";
    return value.dump();
}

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

std::vector<Json> ResultQueue::take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> out(std::make_move_iterator(items_.begin()),
                          std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
}

}  // namespace zelvo
