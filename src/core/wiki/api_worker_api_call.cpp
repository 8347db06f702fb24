// API calls: a work item's request sent through the request core, the
// wiki's answer read, each kind of trouble handed to the retry rules, an
// API error dealt with by the item's hook or reported.
#include <algorithm>
#include <map>

#include "text/bounded_json.h"
#include "text/qt_text.h"
#include "wiki/api_worker.h"
#include "wiki/csrf_token.h"
#include "wiki/retry_policy.h"

namespace zelvo {
namespace {

// Multipart field of a `params` value: a pair [null, value] or a plain value
// is a form field; a triple [file name, bytes, MIME type] is a file part.
MultipartField to_part(const std::string& name, const Json& value) {
    MultipartField f;
    f.name = name;
    // Only a triple with a string in its first slot is a file part. The pair [null, "5"] and the
    // plain value 5 both go out as the form field "5".
    if (value.is_array() && value.size() == 3 && value[0].is_string()) {
        f.is_file = true;
        f.filename = value[0].get<std::string>();
        const Json& bytes = value[1];
        if (bytes.is_binary()) {
            const auto& bin = bytes.get_binary();
            f.value.assign(bin.begin(), bin.end());
        } else {
            f.value = field_text(bytes);
        }
        f.content_type = field_text(value[2]);
    } else {
        f.value = field_text(value);
    }
    return f;
}

}  // namespace

// `shown` needs a %1 for the seconds. The empty text with 0 clears the notice even when the wait
// ended early.
bool ApiWorker::reported_wait(long long seconds, const QString& shown) {
    if (runner_link_) runner_link_->waiting(shown.arg(seconds), static_cast<int>(seconds));
    const bool waited = wait_seconds(static_cast<double>(seconds));
    if (runner_link_) runner_link_->waiting(QString(), 0);
    return waited;
}

// Tells whether an error code means the write has nothing left to do. It counts only when the gate
// left a result in if_done_already_; otherwise the same code is an ordinary error. A move is not
// listed, since "articleexists" does not show whose page is there: moved_already looks.
static bool done_already(const std::string& action, const std::string& code) {
    if (action == "delete") return code == "missingtitle";
    if (action == "undelete") return code == "cantundelete";
    if (action == "upload" || action == "filerevert") return code == "fileexists-no-change";
    return false;
}

// Reads through send() and not call_api, because result_ must go on holding the refusal: call_api
// takes the journal's answer_code from it. There is no retry; a failed read counts as not moved,
// and the error is then handled as usual.
bool ApiWorker::moved_already(const Json& params) {
    // A move found done: its new title there, its old one gone or a redirect.
    const std::string from = params.contains("from") ? field_text(params.at("from")) : "";
    const std::string to = params.contains("to") ? field_text(params.at("to")) : "";
    if (from.empty() || to.empty()) return false;
    HttpRequest read;
    read.url = api_url_;
    read.query = {{"action", "query"},
                  {"titles", from + "|" + to},
                  {"prop", "info"},
                  {"format", "json"},
                  {"formatversion", "2"}};
    const std::optional<HttpResponse> resp = send(std::move(read), StopRule::PageRead);
    if (!resp || resp->status != 200) return false;
    const Json answer = Json::parse(resp->body, nullptr, false);
    if (!answer.is_object() || !answer.contains("query") || !answer.at("query").is_object())
        return false;
    const Json& query = answer.at("query");
    // Maps a title in the answer back to the title asked for. If "foo" was normalized to "Foo",
    // asked["Foo"] is "foo", so the record of "Foo" is matched with the right end of the move.
    std::map<std::string, std::string> asked = {{from, from}, {to, to}};
    for (const Json& n : query.value("normalized", Json::array()))
        if (n.is_object()) asked[n.value("to", std::string())] = n.value("from", std::string());
    bool target_there = false, source_left = false;
    for (const Json& page : query.value("pages", Json::array())) {
        if (!page.is_object()) continue;
        const auto it = asked.find(page.value("title", std::string()));
        if (it == asked.end()) continue;
        // Compared with false and not read as a bool, so a flag given as true and one given as an
        // empty string both count as set.
        const bool missing = page.contains("missing") && page.at("missing") != false;
        const bool redirect = page.contains("redirect") && page.at("redirect") != false;
        if (it->second == to) target_there = !missing;
        if (it->second == from) source_left = missing || redirect;
    }
    return target_there && source_left;
}

// This list decides what call_api holds to the gate, the dry run and the journal, and what
// stamp_write signs. A writing action left out of it would be sent even in a dry run, without a
// journal entry.
bool ApiWorker::is_write_action(const std::string& action) {
    return action == "edit" || action == "upload" || action == "delete" || action == "undelete" ||
           action == "move" || action == "purge" || action == "filerevert";
}

// Puts the user assertion and the session's token into the item's own params and returns the token
// this attempt will carry. Without a session, a token already in the params stays. A purge gets
// only the assertion, and reads are left untouched.
std::string ApiWorker::stamp_write(WorkItem& item) {
    Json& params = item.params();
    const std::string action = WorkItem::api_action_of(params);
    if (!is_write_action(action)) return std::string();
    const bool files = item.kind() == WorkItem::RequestKind::Multipart;
    auto put = [&](const char* key, const std::string& value) {
        params[key] = files ? Json::array({nullptr, value}) : Json(value);
    };
    // The wiki then refuses to act for anyone but the signed-in user.
    put("assert", "user");
    if (action == "purge") return std::string();
    if (session_) put("token", session_->token());
    return params.contains("token") ? field_text(params.at("token")) : std::string();
}

// Used while a refused write is still in its attempts, so this nested call_api overwrites result_.
// A query is no write action and so passes by the gate and the journal. Failure of any kind gives
// an empty string.
std::string ApiWorker::fetch_token() {
    WorkItem request;
    request.set_kind(WorkItem::RequestKind::Form);
    request.data["params"] = {{"action", "query"}, {"meta", "tokens"}, {"type", "csrf"}};
    if (!call_api(request) || !result_) return std::string();
    const CsrfToken token = csrf_token_of(result_);
    return token.state == CsrfToken::State::Given ? token.value : std::string();
}

// `entry` is the journal entry of a write, or 0 for a request that is not journaled; `attempts`
// may be null only with entry 0. True means a 200 answer without an error, or an error the item's
// hook dealt with, so callers still look for their own key in result_.
bool ApiWorker::call_api_attempts(WorkItem& item, int n, long long entry, int* attempts) {
    RetryPolicy policy(*this, item.params_title(), n);
    for (;;) {
        if (stop_requested_) return false;
        if (session_halts()) return false;
        Json& params = item.params();
        if (!params.is_object()) params = Json::object();
        // Stamped anew on each pass, so that a retry after a refused token carries the session's
        // new one.
        const std::string sent_token = stamp_write(item);
        HttpRequest req = api_request(item);
        // The attempt is journaled before it is sent and counted only once that worked. If the
        // first line cannot be written, *attempts stays 0 and journal_result records "not_sent".
        if (entry && !journal_->sent(entry, *attempts + 1)) return journal_broken();
        if (entry) ++*attempts;
        std::optional<HttpResponse> resp = send(std::move(req), StopRule::Api);
        // After a stop, journal_result uses this to tell "unknown", where the wiki may have acted,
        // from "stopped".
        last_answer_lost_ = !resp;

        // An answer that came in spite of the stop is kept: it says what the
        // wiki did with the request.
        if (stop_requested_ && (!resp || resp->status != 200)) return false;
        if (!resp) return false;
        const long status = resp->status;
        RetryStep step;
        if (status == 429) {
            step = policy.too_many_requests(*resp);
        } else if (status == 503 && !resp->header("retry-after").empty()) {
            // Tested before the general branch: a 503 with a Retry-After header comes here, one
            // without it goes to server_error like 502 and 504.
            step = policy.unavailable_retry_after(*resp);
        } else if (status == 502 || status == 503 || status == 504) {
            step = policy.server_error(status, resp->reason);
        } else if (status >= 300 && status < 400) {
            step = policy.redirect(status, resp->header("location"));
        } else if (status == 403) {
            step = policy.forbidden();
        } else if (status == 200) {
            // A body that does not parse throws out of the loop; for a journaled write, call_api
            // records "failed" and passes the exception on.
            Json parsed = parse_bounded_json_or_throw(resp->body);
            result_ = std::move(parsed);
            // journal_result compares this with the count before the call: 7 then 8 means result_
            // was answered in this call, 7 then 7 that it is left from an earlier one.
            ++answers_;
            if (!result_->is_object() || !result_->contains("error")) return true;
            // A copy, because a hook's own requests replace result_ while handle_api_error may
            // still have to report this error.
            const Json error = result_->at("error");
            const std::string code = error.is_object() && error.contains("code")
                                         ? field_text(error.at("code"))
                                         : std::string();
            if (code == "maxlag") {
                step = policy.maxlag(*resp);
            } else if (code == "readonly") {
                step = policy.read_only(*resp);
            } else if (code.find("ratelimited") != std::string::npos) {
                step = policy.rate_limited();
            } else if (code.find("internal_api_error_DBConnectionError") != std::string::npos) {
                step = policy.database_error();
            } else if (session_ && code == "badtoken") {
                step = policy.bad_token(*session_, sent_token, [this] { return fetch_token(); });
                if (step != RetryStep::Retry) item_interrupted_ = true;
            } else if (session_ && is_session_lost_code(code)) {
                step = policy.session_expired(*session_);
                item_interrupted_ = true;
            } else if (entry && !if_done_already_.is_null() &&
                       (done_already(WorkItem::api_action_of(params), code) ||
                        (code == "articleexists" && WorkItem::api_action_of(params) == "move" &&
                         moved_already(params)))) {
                // The earlier run's request landed after the resume looked.
                return landed_before(item);
            } else {
                return handle_api_error(item, error);
            }
        } else {
            if (stop_requested_) return false;
            step = policy.unexpected_status(status);
        }
        if (step != RetryStep::Retry) return false;
    }
}

// Returns false so the operation does not take the error answer for its own success; call_api sees
// done_already_ and journals the result the gate prepared. item_done_before_ also lets upload
// remove its local file.
bool ApiWorker::landed_before(const WorkItem& item) {
    // The earlier run's request landed after the resume looked.
    done_already_ = true;
    item_skipped_ = true;
    item_done_before_ = true;
    const bool was = notice();
    set_notice(true);
    const std::string title = journal_text(write_plan(item), "title");
    log_message(QStringLiteral("[[%1]] 上次运行已完成，跳过。").arg(QString::fromStdString(title)));
    set_notice(was);
    return false;
}

// Writes format and maxlag into the item's own params, so a second pass finds maxlag there and
// leaves it, as it does a value the item brought along. write_plan leaves both out of the journal.
HttpRequest ApiWorker::api_request(WorkItem& item) const {
    Json& params = item.params();
    const WorkItem::RequestKind kind = item.kind();
    HttpRequest req;
    req.url = api_url_;
    // Under replication lag the wiki answers "maxlag" instead of adding load.
    const bool add_maxlag = maxlag_ > 0 && !params.contains("maxlag");
    if (kind == WorkItem::RequestKind::Multipart) {
        if (add_maxlag) params["maxlag"] = Json::array({nullptr, std::to_string(maxlag_)});
        params["format"] = Json::array({nullptr, "json"});
        req.method = HttpRequest::Method::Post;
        req.multipart = true;
        for (auto it = params.begin(); it != params.end(); ++it)
            req.parts.push_back(to_part(it.key(), it.value()));
    } else {
        if (add_maxlag) params["maxlag"] = maxlag_;
        params["format"] = "json";
        req.method = kind == WorkItem::RequestKind::Get ? HttpRequest::Method::Get
                                                        : HttpRequest::Method::Post;
        for (auto it = params.begin(); it != params.end(); ++it)
            req.query.emplace_back(it.key(), field_text(it.value()));
    }
    return req;
}

// The hook runs from a copy because it may replace item.onerror meanwhile, as move does on its
// silent repeat. If it returns true, the refused error is kept in handled_error_ for the journal;
// if it returns false, that first error is reported.
bool ApiWorker::handle_api_error(WorkItem& item, const Json& error) {
    bool dealt = false;
    if (item.onerror) {
        // The hook may send requests of its own, which replace `result`.
        WorkItem::ErrorHook hook = item.onerror;
        // `error` may live in the answer the hook's requests replace.
        Json refused = error;
        dealt = hook(item, refused);
        if (dealt) handled_error_ = std::move(refused);
    }
    if (!dealt) report_api_error(error, &item);
    return dealt;
}

// An error that is no object, or lacks a code or info, leaves those texts empty and is still
// logged.
void ApiWorker::report_api_error(const Json& error, const WorkItem* item) {
    std::string code, info;
    if (error.is_object()) {
        if (error.contains("code")) code = field_text(error.at("code"));
        if (error.contains("info")) info = field_text(error.at("info"));
    }
    const QString text = explained_error_text(code, info);
    if (item && item->has("title")) {
        log_error(QStringLiteral("发生错误！执行页面标题：[[%1]]，错误代号：%2，错误信息：%3")
                      .arg(item->own_title(), to_qstring(code), text));
    } else {
        log_error(
            QStringLiteral("发生错误！错误代号：%1，错误信息：%2").arg(to_qstring(code), text));
    }
}

}  // namespace zelvo
