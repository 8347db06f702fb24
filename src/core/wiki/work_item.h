#pragma once
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

using Json = nlohmann::ordered_json;
class EditRebuild;

// One queued API command: the mapping of its keys (`action`, `type`,
// `params`, `title`, ...) and, beside it, the error hook that a command may
// install while it runs. Created by a facade operation, taken by exactly one
// worker, dropped after the command.
//
// In `params`, a field of a multipart ("files") request is a pair
// [null, value] for a plain field or a triple [file name, bytes, MIME type]
// for a file part (the bytes as a JSON binary or a string); plain values are
// accepted in every request kind.
struct WorkItem {
    // How the item's request goes out; kept under its `type` key as
    // "params", "files" or "get" (the form plans and queued items share).
    enum class RequestKind {
        Form,       // "params" (or none): a POST of url-encoded fields
        Multipart,  // "files": a multipart POST, fields as pairs or file triples
        Get,        // "get": the fields in the query string
    };

    // (item, error mapping) -> true when the hook dealt with the API error.
    using ErrorHook = std::function<bool(WorkItem&, const Json&)>;

    Json data = Json::object();
    ErrorHook onerror;
    // How an edit rebuilt from the page's current text is made (null for
    // every other item).
    std::shared_ptr<const EditRebuild> rebuild;

    WorkItem() = default;
    explicit WorkItem(Json d) : data(std::move(d)) {}
    // An item for the worker's operation `action` whose request has `params`.
    static WorkItem request(const char* action, RequestKind kind, Json params);

    bool has(const char* key) const { return data.is_object() && data.contains(key); }
    std::string action() const { return str("action"); }
    std::string type() const { return str("type"); }
    RequestKind kind() const;
    void set_kind(RequestKind kind);
    // Text of a key; "" when it is absent or not text.
    std::string str(const char* key) const;
    QString qstr(const char* key) const { return QString::fromStdString(str(key)); }
    // A boolean key; `fallback` when it is absent or not a boolean.
    bool flag(const char* key, bool fallback) const;
    Json& params() { return data["params"]; }
    // The API action of a request's fields (`params` -> `action`); "" when none.
    static std::string api_action_of(const Json& params);
    const Json* params_ptr() const;

    // The item's own `title` (the second element when it is a pair); "" when absent.
    QString own_title() const;
    // The item's `title`, else `params` -> `title`, else "".
    QString title() const;
    // `params` -> `title` only (the form the connection-error lines use).
    QString params_title() const;
};

// The text of a field value: plain text or number, or the second element of a pair.
std::string field_text(const Json& value);
// field_text as a QString.
inline QString field_qtext(const Json& value) { return QString::fromStdString(field_text(value)); }
// A plain field of a multipart request: the pair [null, value].
inline Json multipart_value(const std::string& value) { return Json::array({nullptr, value}); }

// Thread-safe FIFO of work items. Its mutex is also the pool's lock: taking
// an item, a worker deciding to end, starting workers and stopping all happen
// under it.
class WorkQueue {
public:
    std::mutex& mutex() { return mutex_; }
    void put(WorkItem item);
    size_t size();
    // The caller holds mutex().
    bool take_locked(WorkItem* out);
    // Puts an item back to be taken next (an item that could not be done).
    void put_front(WorkItem item);
    void clear_locked() { items_.clear(); }
    size_t size_locked() const { return items_.size(); }

private:
    std::mutex mutex_;
    std::deque<WorkItem> items_;
};

// Thread-safe FIFO of results (a mapping or a list each).
class ResultQueue {
public:
    void put(Json value);
    // Everything on the queue now, in queue order.
    std::vector<Json> take_all();

private:
    std::mutex mutex_;
    std::deque<Json> items_;
};

}  // namespace zelvo
