#include "wiki/page_batch_reader.h"

#include <chrono>
#include <deque>
#include <future>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include "wiki/api_worker.h"

namespace zelvo {

int ApiLimits::batch_size(const std::function<bool()>& ask) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size_ == 0) size_ = ask() ? kHigh : kLow;
    return size_;
}

bool ApiLimits::known() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_ != 0;
}

namespace {

using Json = nlohmann::ordered_json;

std::string text(const Json& v) { return field_text(v); }

// A flag of formatversion 2 (true) or 1 (an empty string) being present.
bool has_flag(const Json& page, const char* key) {
    const auto it = page.find(key);
    return it != page.end() && !(it->is_boolean() && !it->get<bool>());
}

// What an answer's page record says.
struct Record {
    PageRead page;
    bool has_content = false;
    bool known = false;  // listed by some answer
};

// Takes the main slot of a revision into `r`; false when the revision holds
// no readable content (held back for a continuation).
// The content is moved out of the answer, which is not looked at again.
bool take_revision(Json& rev, Record& r) {
    Json* slot = &rev;
    if (rev.contains("slots")) {
        Json& slots = rev.at("slots");
        if (!slots.is_object() || !slots.contains("main")) return false;
        slot = &slots.at("main");
    }
    if (has_flag(*slot, "texthidden") || has_flag(*slot, "textmissing") ||
        has_flag(rev, "texthidden")) {
        r.page.state = PageRead::State::Failed;
        r.page.why = "当前版本的内容已被隐藏";
        r.known = true;
        r.has_content = true;  // nothing more to wait for
        return true;
    }
    std::string content;
    const char* field = slot->contains("content") ? "content" : slot->contains("*") ? "*" : nullptr;
    if (!field) return false;
    Json& value = slot->at(field);
    if (value.is_string())
        content = std::move(value.get_ref<std::string&>());
    else
        content = text(value);
    r.page.content = std::move(content);
    r.page.state = PageRead::State::Found;
    if (rev.contains("revid")) r.page.revid = text(rev.at("revid"));
    if (rev.contains("timestamp")) r.page.timestamp = text(rev.at("timestamp"));
    if (rev.contains("sha1")) r.page.sha1 = text(rev.at("sha1"));
    if (slot->contains("contentmodel")) r.page.contentmodel = text(slot->at("contentmodel"));
    r.has_content = true;
    return true;
}

// A read of the page's state: the newest revision's fields, no text.
void take_state(const Json& rev, Record& r) {
    r.page.state = PageRead::State::Found;
    if (rev.contains("revid")) r.page.revid = text(rev.at("revid"));
    if (rev.contains("timestamp")) r.page.timestamp = text(rev.at("timestamp"));
    if (rev.contains("sha1")) r.page.sha1 = text(rev.at("sha1"));
    r.has_content = true;
}

std::string error_code(const Json& error) {
    return error.is_object() && error.contains("code") ? text(error.at("code")) : std::string();
}

int random_read_number() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(1, 1000000)(engine);
}

}  // namespace

PageBatchReader::PageBatchReader(ApiWorker& poster, int batch_size)
    : poster_(poster), shared_(std::make_shared<Shared>()) {
    shared_->batch_size = batch_size > 0 ? batch_size : ApiLimits::kLow;
}

PageBatchReader::PageBatchReader(ApiWorker& poster, std::shared_ptr<Shared> shared)
    : poster_(poster), shared_(std::move(shared)) {}

PageBatchReader::~PageBatchReader() = default;

bool PageBatchReader::halted() const {
    if (poster_.stop_requested_ || poster_.item_interrupted_) return true;
    // Another thread of this read may have seen the sign-in go.
    return poster_.session_halts();
}

std::size_t PageBatchReader::spread_size(std::size_t keys, int parallel, std::size_t batch) {
    if (parallel <= 1 || keys <= static_cast<std::size_t>(ApiLimits::kLow)) return batch;
    const std::size_t p = static_cast<std::size_t>(parallel);
    const std::size_t share = std::max<std::size_t>(ApiLimits::kLow, (keys + p - 1) / p);
    return std::min(batch, share);
}

bool PageBatchReader::read(const std::vector<std::string>& keys, bool by_id, const Sink& sink) {
    const int parallel = poster_.options_.read_parallel;
    // Fewer pages than the helpers' full batches: each takes an even share,
    // so that no answer waits behind another's continuation (700 pages of
    // 26 KB are one 8 MB answer and its continuation in one batch of 500,
    // but four answers of 4.6 MB read at the same time).
    const std::size_t size =
        spread_size(keys.size(), parallel, static_cast<std::size_t>(batch_size()));
    shared_->group_cap = size;
    if (parallel > 1 && keys.size() > size) return read_in_parallel(keys, by_id, sink, parallel);
    return read_in_order(keys, by_id, sink);
}

std::size_t PageBatchReader::group_size() const {
    return std::min(static_cast<std::size_t>(batch_size()), shared_->group_cap);
}

bool PageBatchReader::read_in_order(const std::vector<std::string>& keys, bool by_id,
                                    const Sink& sink) {
    std::size_t from = 0;
    while (from < keys.size()) {
        if (halted()) return false;
        const std::size_t to = std::min(keys.size(), from + group_size());
        std::vector<PageRead> pages = read_group(keys, from, to, by_id);
        if (halted()) return false;
        for (PageRead& p : pages) sink(p);
        from = to;
    }
    return true;
}

bool PageBatchReader::read_in_parallel(const std::vector<std::string>& keys, bool by_id,
                                       const Sink& sink, int parallel) {
    // Helpers made like this worker, never started as workers: each reads
    // the batches given to it on a thread of its own.
    struct Helper {
        std::unique_ptr<ApiWorker> poster;
        std::unique_ptr<PageBatchReader> reader;
    };
    ApiWorker::Options o = poster_.options_;
    o.read_parallel = 1;
    std::vector<Helper> helpers;
    for (int i = 0; i < parallel; ++i) {
        Helper h;
        h.poster = std::make_unique<ApiWorker>(poster_.work_queue_, poster_.result_queue_, o);
        h.poster->set_name(poster_.name());
        h.poster->set_notice(poster_.notice());
        h.reader.reset(new PageBatchReader(*h.poster, shared_));
        helpers.push_back(std::move(h));
    }
    struct Batch {
        std::size_t helper;
        std::future<std::vector<PageRead>> pages;
    };
    std::deque<Batch> in_flight;
    std::size_t from = 0;
    auto launch = [&](std::size_t h) {
        const std::size_t to = std::min(keys.size(), from + group_size());
        PageBatchReader* reader = helpers[h].reader.get();
        const std::size_t start = from;
        in_flight.push_back({h, std::async(std::launch::async, [reader, &keys, start, to, by_id] {
                                 return reader->read_group(keys, start, to, by_id);
                             })});
        from = to;
    };
    auto stop_all = [&] {
        for (Helper& h : helpers) h.poster->stop();
    };
    for (std::size_t h = 0; h < helpers.size() && from < keys.size(); ++h) launch(h);
    bool complete = true;
    while (!in_flight.empty()) {
        Batch& b = in_flight.front();
        // A stop reaches the helpers' transfers at once.
        while (b.pages.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (halted()) stop_all();
        std::vector<PageRead> pages = b.pages.get();
        ApiWorker& helper = *helpers[b.helper].poster;
        if (!complete || halted() || helper.stopped() || helper.item_interrupted_) {
            // Nothing after a page that was not read is handed on.
            complete = false;
            stop_all();
            in_flight.pop_front();
            continue;
        }
        // The helper reads its next batch while these pages are handed on.
        const std::size_t free = b.helper;
        in_flight.pop_front();
        if (from < keys.size()) launch(free);
        for (PageRead& p : pages) sink(p);
    }
    return complete && !halted();
}

std::vector<PageRead> PageBatchReader::read_group(const std::vector<std::string>& keys,
                                                  std::size_t from, std::size_t to, bool by_id) {
    std::vector<PageRead> out;
    if (from >= to || halted()) return out;
    std::string joined;
    for (std::size_t i = from; i < to; ++i) {
        if (!joined.empty()) joined += '|';
        joined += keys[i];
    }
    auto pair = [](const std::string& v) { return Json::array({nullptr, v}); };
    // A POST body: hundreds of titles do not fit in an address.
    WorkItem request;
    request.data["type"] = "files";
    request.data["params"] = {{"action", pair("query")},
                              {"prop", pair(shared_->prop)},
                              {"rvprop", pair(shared_->rvprop)},
                              {"rvslots", pair("main")},
                              {"curtimestamp", pair("1")},
                              {"formatversion", pair("2")},
                              {by_id ? "pageids" : "titles", pair(joined)}};
    const Json base = request.data["params"];
    const bool with_content = shared_->rvprop.find("content") != std::string::npos;
    bool too_many = false;
    request.onerror = [&too_many](WorkItem&, const Json& error) {
        too_many = error_code(error) == "toomanyvalues";
        return too_many;
    };

    std::unordered_map<std::string, std::string> normalized;
    std::unordered_map<std::string, Record> records;  // by title, or by page id
    std::string now;
    bool failed = false;
    QString why;
    for (int round = 0;; ++round) {
        too_many = false;
        bool ok = false;
        try {
            ok = poster_.call_api(request);
        } catch (const std::exception&) {
            // An answer that is not JSON (cut short on its way): the pages
            // it should have brought are read again in smaller batches.
            if (halted()) return {};
            break;
        }
        if (halted()) return {};
        if (too_many) break;
        if (!ok) {
            failed = true;
            if (why.isEmpty()) {
                why = poster_.last_failure();
                if (why.isEmpty()) why = QStringLiteral("请求失败");
            }
            break;
        }
        // Read in place: an answer holds up to the wiki's result limit.
        Json& answer = *poster_.result_;
        if (answer.contains("curtimestamp")) now = text(answer.at("curtimestamp"));
        Json empty_query = Json::object();
        Json& query = answer.contains("query") ? answer.at("query") : empty_query;
        if (query.contains("normalized")) {
            for (const Json& n : query.at("normalized"))
                if (n.contains("from") && n.contains("to"))
                    normalized[text(n.at("from"))] = text(n.at("to"));
        }
        if (query.contains("interwiki") && !by_id) {
            for (const Json& iw : query.at("interwiki")) {
                if (!iw.contains("title")) continue;
                Record& r = records[text(iw.at("title"))];
                r.known = true;
                r.has_content = true;
                r.page.title = text(iw.at("title"));
                r.page.state = PageRead::State::Invalid;
                r.page.why = "指向其他维基的标题";
            }
        }
        int gained = 0;
        if (query.contains("pages")) {
            Json& pages = query.at("pages");
            for (auto it = pages.begin(); it != pages.end(); ++it) {
                Json& p = it.value();
                if (!p.is_object()) continue;
                const std::string title = p.contains("title") ? text(p.at("title")) : "";
                const std::string id = p.contains("pageid") ? text(p.at("pageid")) : "";
                Record& r = records[by_id ? id : title];
                r.known = true;
                r.page.title = title;
                if (p.contains("pageid")) r.page.pageid = std::stoll(id);
                if (has_flag(p, "invalid")) {
                    r.page.state = PageRead::State::Invalid;
                    r.page.why = p.contains("invalidreason") ? text(p.at("invalidreason"))
                                                             : std::string("标题无效");
                    r.has_content = true;
                } else if (has_flag(p, "special")) {
                    r.page.state = PageRead::State::Invalid;
                    r.page.why = "特殊页面没有源代码";
                    r.has_content = true;
                } else if (has_flag(p, "missing")) {
                    r.page.state = PageRead::State::Missing;
                    r.has_content = true;
                } else if (!r.has_content && p.contains("revisions") &&
                           p.at("revisions").is_array() && !p.at("revisions").empty()) {
                    if (!with_content) {
                        take_state(p.at("revisions").at(0), r);
                        ++gained;
                    } else if (take_revision(p.at("revisions").at(0), r)) {
                        ++gained;
                    }
                }
                if (shared_->keep_records && r.has_content && r.page.record.is_null())
                    r.page.record = std::move(p);
            }
        }
        // The continuation's fields, before the answer goes.
        Json next = Json();
        if (answer.contains("continue") && answer.at("continue").is_object())
            next = std::move(answer.at("continue"));
        poster_.result_.reset();
        if (next.is_null()) break;
        // An answer that brought nothing new would bring nothing new again
        // (a page alone larger than the wiki's result limit).
        if (round > 0 && gained == 0) break;
        Json params = base;
        for (auto it = next.begin(); it != next.end(); ++it)
            params[it.key()] = pair(text(it.value()));
        request.data["params"] = std::move(params);
    }

    const std::size_t n = to - from;
    if (too_many) {
        if (n == 1) {
            PageRead p;
            p.key = keys[from];
            p.why = "维基拒绝了这次读取（toomanyvalues）";
            out.push_back(std::move(p));
            return out;
        }
        const int lower = std::max<int>(1, static_cast<int>(n / 2));
        int now_size = shared_->batch_size.load();
        while (lower < now_size && !shared_->batch_size.compare_exchange_weak(now_size, lower)) {
        }
        if (!shared_->told_limit.exchange(true)) {
            poster_.log_message(
                QStringLiteral("维基限制了每次读取的页面数，改为每次读取 %1 个页面。")
                    .arg(batch_size()));
        }
        // The rest in batches of the new size (which may shrink again).
        for (std::size_t at = from; at < to;) {
            const std::size_t end = std::min(to, at + static_cast<std::size_t>(batch_size()));
            std::vector<PageRead> part = read_group(keys, at, end, by_id);
            if (halted()) return {};
            for (PageRead& p : part) out.push_back(std::move(p));
            at = end;
        }
        return out;
    }

    // Each key's record, and the keys whose content has not come yet.
    out.resize(n);
    std::vector<std::string> looks(n);
    std::unordered_map<std::string, int> uses;
    for (std::size_t i = 0; i < n; ++i) {
        std::string look = keys[from + i];
        if (!by_id) {
            // A normalisation may be followed by another (an alias, then case).
            for (int step = 0; step < 3; ++step) {
                auto nit = normalized.find(look);
                if (nit == normalized.end()) break;
                look = nit->second;
            }
        }
        ++uses[look];
        looks[i] = std::move(look);
    }
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < n; ++i) {
        PageRead& p = out[i];
        const std::string& key = keys[from + i];
        const std::string& look = looks[i];
        auto rit = records.find(look);
        // A request that failed part-way keeps the pages it brought.
        if (failed && (rit == records.end() || !rit->second.has_content)) {
            p.key = key;
            p.state = PageRead::State::Failed;
            p.why = why.toStdString();
            continue;
        }
        if (rit == records.end() || !rit->second.known) {
            pending.push_back(i);
            p.key = key;
            continue;
        }
        if (!rit->second.has_content) {
            pending.push_back(i);
            p.key = key;
            p.title = rit->second.page.title;
            p.pageid = rit->second.page.pageid;
            continue;
        }
        // Moved at its last use: a title named twice gets the page twice.
        if (--uses[look] == 0)
            p = std::move(rit->second.page);
        else
            p = rit->second.page;
        p.key = key;
        p.starttimestamp = now;
    }
    if (pending.empty()) return out;

    if (n == 1) {
        if (!by_id && with_content) {
            out[0] = read_raw(keys[from]);
        } else {
            out[0].state = PageRead::State::Failed;
            out[0].why = "回应中没有页面内容";
        }
        return out;
    }
    // The pages still without content, again in smaller batches.
    std::vector<std::string> again;
    for (std::size_t i : pending) again.push_back(keys[from + i]);
    const std::size_t half = (again.size() + 1) / 2;
    std::vector<PageRead> first =
        read_group(again, 0, again.size() == n ? half : again.size(), by_id);
    if (halted()) return {};
    if (again.size() == n) {
        std::vector<PageRead> second = read_group(again, half, again.size(), by_id);
        if (halted()) return {};
        for (PageRead& p : second) first.push_back(std::move(p));
    }
    for (std::size_t k = 0; k < pending.size() && k < first.size(); ++k)
        out[pending[k]] = std::move(first[k]);
    return out;
}

PageRead PageBatchReader::read_raw(const std::string& title) {
    PageRead p;
    p.key = title;
    p.title = title;
    HttpRequest read;
    read.url = poster_.raw_address(title, random_read_number());
    std::optional<HttpResponse> resp = poster_.send(std::move(read), ApiWorker::StopRule::PageRead);
    if (!resp) {
        p.why = poster_.last_failure().toStdString();
        if (p.why.empty()) p.why = "没有收到服务器的响应";
        return p;
    }
    if (resp->status == 200) {
        p.state = PageRead::State::Found;
        p.content = std::move(resp->body);
    } else if (resp->status == 404) {
        p.state = PageRead::State::Missing;
    } else {
        p.why = std::to_string(resp->status);
    }
    return p;
}

}  // namespace zelvo
