// Reads of many pages at once: the batched page read and the read by page ids.
#include <unordered_set>

#include "wiki/api_worker.h"
#include "wiki/mirror_file.h"
#include "wiki/page_batch_reader.h"

namespace zelvo {
namespace {

// Fetches many wiki pages through PageBatchReader and turns what comes back into queue records,
// log lines and progress steps. The three reads collect their keys, give up if session_halts()
// says so, size the reader with read_batch_size() and pass it a callback that takes one PageRead
// per call. read_pages hands each page to deliver_page at once and keeps its position in the item,
// so it can be resumed. read_states and raw_by_list gather their records into one value and queue
// it only after a complete read.
QString S(const std::string& s) { return QString::fromStdString(s); }

// Invalid and Failed both become "failed" here; read_states tests for Invalid first because it
// reports that state separately. purge_blank_edit and the rebuilt edit compare against these exact
// words, so changing one means changing them there too.
const char* state_word(PageRead::State s) {
    switch (s) {
        case PageRead::State::Found:
            return "found";
        case PageRead::State::Missing:
            return "missing";
        default:
            return "failed";
    }
}

}  // namespace

// The lambda is a probe handed to limits_: it asks the wiki for the account's rights and answers
// whether "apihighlimits" is among them. It goes through call_api, so when it runs it replaces
// result_ and can be interrupted like any other request.
int ApiWorker::read_batch_size() {
    return limits_->batch_size([this] {
        WorkItem rights;
        rights.data["type"] = "get";
        rights.data["params"] = {{"action", "query"}, {"meta", "userinfo"}, {"uiprop", "rights"}};
        const bool was = notice();
        // The probe is not something the user asked for, so its messages are muted. The catch
        // below lies inside this pair, so an answer lacking the expected fields still reaches the
        // line that restores the old setting.
        set_notice(false);
        bool high = false;
        try {
            if (call_api(rights) && result_) {
                const Json& list = result_->at("query").at("userinfo").at("rights");
                for (const Json& r : list)
                    if (r.is_string() && r.get<std::string>() == "apihighlimits") high = true;
            }
        } catch (const std::exception&) {
            high = false;  // an answer without the rights: the usual limits
        }
        set_notice(was);
        return high;
    });
}

// `wanted` is the page's entry in the item and `page` is what the reader found for it. The page is
// not const because its text may be moved out into the record.
void ApiWorker::deliver_page(const WorkItem& item, const Json& wanted, PageRead& page) {
    const QString title = S(field_text(wanted.at("title")));
    const bool was = notice();
    // An item may override the notice setting for its own pages; the previous value comes back
    // after the switch, before the next page is delivered.
    if (item.has("notice")) set_notice(item.flag("notice", was));
    ItemOutcome outcome = ItemOutcome::Failed;
    Json record = Json::object();
    record["title"] = title.toStdString();
    switch (page.state) {
        case PageRead::State::Found: {
            outcome = ItemOutcome::Done;
            // A dry run writes no file of the user's.
            const QString filepath = !dry_run_ && wanted.contains("filepath")
                                         ? S(field_text(wanted.at("filepath")))
                                         : QString();
            if (!filepath.isEmpty()) {
                const QString source = QString::fromStdString(page.content);
                const int r = save_file(filepath, source);
                // A result of 1 means the file was written and 2 that it already held this text.
                // The mirror copy is written only after 1, so an unchanged page leaves it alone.
                if (r == 1) {
                    const QString mirror = wanted.contains("wikitextpath")
                                               ? S(field_text(wanted.at("wikitextpath")))
                                               : QString();
                    if (!mirror.isEmpty()) save_file(mirror, source);
                    log_message(QStringLiteral("[[%1]] 源代码保存完成。").arg(title));
                } else if (r == 2) {
                    outcome = ItemOutcome::Unchanged;
                    log_message(QStringLiteral("[[%1]] 源代码未修改。").arg(title));
                }
            } else {
                log_message(QStringLiteral("[[%1]] 源代码读取完成。").arg(title));
            }
            if (item.flag("keep_revision", false)) {
                record["revid"] = page.revid;
                record["timestamp"] = page.timestamp;
                record["starttimestamp"] = page.starttimestamp;
            }
            // The move empties page.content, so this has to stay after the file writes that use
            // the text.
            if (item.flag("keep_text", false)) record["rawtext"] = std::move(page.content);
            break;
        }
        case PageRead::State::Missing:
            // A missing page still records its start time, since the rebuilt edit takes
            // starttimestamp from a read ahead whatever the page's state.
            if (item.flag("keep_revision", false)) record["starttimestamp"] = page.starttimestamp;
            log_message(QStringLiteral("[[%1]] 页面不存在。").arg(title));
            break;
        case PageRead::State::Invalid:
            log_error(
                QStringLiteral("[[%1]] 源代码读取出错：标题无效（%2）。").arg(title, S(page.why)));
            break;
        case PageRead::State::Failed:
            log_error(QStringLiteral("[[%1]] 源代码读取出错：%2。").arg(title, S(page.why)));
            break;
    }
    set_notice(was);
    if (item.flag("keep_states", false)) record["read"] = state_word(page.state);
    // The record starts with the title alone, so a size of 1 means nothing more was asked for or
    // found. With only keep_text set, a missing page queues nothing; with keep_states it has two
    // fields and is queued.
    if (record.size() > 1) result_queue_->put(std::move(record));
    if (runner_link_ && item.flag("items", true)) {
        runner_link_->progress_plus();
        runner_link_->count(outcome);
    }
}

// Returns true when there is nothing left to read or every page read in this run was found. A
// missing, invalid or failed page gives false, but the pages after it are still delivered.
bool ApiWorker::read_pages(WorkItem& item) {
    // "done" first: adding a key later would move the page list under `pages`.
    if (!item.has("done")) item.data["done"] = 0;
    if (!item.has("pages") || !item.data.at("pages").is_array()) return true;
    const Json& pages = item.data.at("pages");
    // A read cut short by a lost sign-in goes on after the pages it delivered.
    std::size_t at = item.data.at("done").get<std::size_t>();
    std::vector<std::string> keys;
    // The std::min keeps the unsigned subtraction from wrapping: with at = 7 and 5 pages it
    // reserves 5 - 5 = 0, where 5 - 7 would ask for an enormous size and throw.
    keys.reserve(pages.size() - std::min(at, pages.size()));
    for (std::size_t i = at; i < pages.size(); ++i)
        keys.push_back(field_text(pages[i].at("title")));
    if (keys.empty()) return true;
    if (session_halts()) return false;
    PageBatchReader reader(*this, read_batch_size());
    bool all_found = true;
    // Each page is paired with pages[at] by position, not by title, so this relies on the reader
    // calling back once per key in the order of `keys`.
    const bool complete = reader.read(keys, false, [&](PageRead& p) {
        if (p.state != PageRead::State::Found) all_found = false;
        deliver_page(item, pages[at], p);
        ++at;
        // Stored after the delivery, so a page counts only once it has been handed over. If 4 of
        // 10 pages arrive, done is 4 and the next run builds its keys from pages[4] on.
        item.data["done"] = at;
    });
    return complete && all_found;
}

bool ApiWorker::read_states(WorkItem& item) {
    std::vector<std::string> titles;
    if (item.has("titles") && item.data.at("titles").is_array())
        for (const Json& t : item.data.at("titles")) titles.push_back(field_text(t));
    if (titles.empty()) {
        result_queue_->put(Json::array());
        return true;
    }
    if (session_halts()) return false;
    PageBatchReader reader(*this, read_batch_size());
    // Both fields are required once there are titles, as at() throws when one is absent.
    reader.set_state_read(field_text(item.data.at("prop")), field_text(item.data.at("rvprop")));
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(titles.size());
    const bool complete = reader.read(titles, false, [&](PageRead& p) {
        Json rec = Json::object();
        rec["title"] = p.key;
        rec["read"] = p.state == PageRead::State::Invalid ? "invalid" : state_word(p.state);
        // The raw page record is attached only if the reader filled it in, so consumers must
        // expect entries without "page".
        if (!p.record.is_null()) rec["page"] = std::move(p.record);
        out.push_back(std::move(rec));
    });
    // A stop delivers nothing; a lost sign-in sends the whole item again once renewed.
    if (!complete) return false;
    result_queue_->put(std::move(out));
    return true;
}

bool ApiWorker::raw_by_list(WorkItem& item) {
    std::vector<std::string> ids;
    if (item.has("page_id_list") && item.data.at("page_id_list").is_array()) {
        for (const Json& id : item.data.at("page_id_list")) ids.push_back(field_text(id));
    }
    const std::size_t n = ids.size();
    if (n == 0) {
        result_queue_->put(Json::object());
        return true;
    }
    if (session_halts()) return false;
    const std::size_t size = static_cast<std::size_t>(read_batch_size());
    // The size probe may itself have been interrupted; leaving here keeps the progress maximum
    // from growing by batches that were not read.
    if (item_interrupted_) return false;
    // Rounds up: 101 ids at size 50 give 150 / 50 = 3 batches, and 100 ids give 149 / 50 = 2.
    const std::size_t batches = (n + size - 1) / size;
    if (runner_link_) runner_link_->progress_plus_max(static_cast<int>(batches));
    // An ordered object finds keys by a linear search; tens of thousands of
    // pages are appended through its vector with an index of our own.
    Json out = Json::object();
    std::unordered_set<std::string> out_keys;
    // Appending through the underlying container skips the object's own duplicate check, so
    // out_keys alone keeps the keys unique.
    auto& out_list = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    std::size_t delivered = 0;
    bool all_read = true;
    PageBatchReader reader(*this, static_cast<int>(size));
    reader.set_revision_fields("ids|timestamp|sha1|content");  // the records carry the SHA-1
    const bool complete = reader.read(ids, true, [&](PageRead& p) {
        ++delivered;
        if (p.state == PageRead::State::Found) {
            Json rec = Json::object();
            rec["pageid"] = p.pageid;
            rec["title"] = p.title;
            rec["revid"] = p.revid;
            rec["timestamp"] = p.timestamp;
            rec["sha1"] = p.sha1;
            rec["contentmodel"] = p.contentmodel;
            rec["content"] = std::move(p.content);
            const std::string key = p.pageid ? std::to_string(p.pageid) : p.key;
            // When two ids lead to the same page, the first record wins and the later one is
            // dropped.
            if (out_keys.insert(key).second) out_list.emplace_back(key, std::move(rec));
        } else if (p.state != PageRead::State::Missing) {
            // A page deleted since the listing is simply gone; any other
            // failure is named.
            all_read = false;
            log_error(QStringLiteral("页面ID %1 读取出错：%2。").arg(S(p.key), S(p.why)));
        }
        // One step per batch of the size the maximum was raised by.
        if (delivered % size == 0 || delivered == n) {
            log_message(QStringLiteral("已经获取 %1 个条目的数据...").arg(out.size()));
            if (runner_link_) runner_link_->progress_plus();
        }
    });
    // A stop delivers nothing; a lost sign-in sends the whole item again once renewed.
    if (!complete) return false;
    result_queue_->put(std::move(out));
    // Pages that failed make the result false, although the object with the pages that were read
    // has already been queued.
    return all_read;
}

}  // namespace zelvo
