/*
 * Carries out queued work items against the wiki's API and reports how each one ended. execute()
 * clears the marks of the previous item, run_command() looks the operation up by its action name,
 * and the marks that operation leaves decide the count, the progress step and the pause. Requests
 * go down through three layers: call_api() holds back or journals writes, call_api_attempts()
 * judges the answers and repeats where waiting may help, and send() deals with requests that got
 * no answer. The latest parsed answer stays in result_ until the next one replaces it, so it must
 * be read before another request is made.
 */
#include "wiki/wiki_poster.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <stdexcept>

#include "text/bounded_json.h"
#include "wiki/mirror_file.h"

namespace zelvo {
namespace {

QString S(const std::string& s) { return QString::fromStdString(s); }
QString N(long long n) { return QString::number(n); }

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Multipart field of a `params` value: a pair [null, value] or a plain value
// is a form field; a triple [file name, bytes, MIME type] is a file part.
MultipartField to_part(const std::string& name, const Json& value) {
    MultipartField f;
    f.name = name;
    // Both the length and the type of the first element are tested: an array that starts with null
    // is a form field whatever follows.
    if (value.is_array() && value.size() == 3 && value[0].is_string()) {
        f.is_file = true;
        f.filename = value[0].get<std::string>();
        const Json& bytes = value[1];
        if (bytes.is_binary()) {
            const auto& bin = bytes.get_binary();
            // Copied by length, so zero bytes inside an image survive.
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

// Unset options get working defaults here: a timeout of 0 or less becomes the default one, a
// negative maxlag becomes 0, which switches the parameter off, and a missing clock or limits
// object is replaced by a new one. The session, journal, write gate, outage gate and runner link
// may stay null, and the code below tests for that before using them.
WikiPoster::WikiPoster(std::shared_ptr<WorkQueue> que_in, std::shared_ptr<ResultQueue> que_out,
                       Options o)
    : PoolWorker(std::move(que_in), std::move(que_out)),
      api_url_(lower(o.api_url)),
      shared_jar_(o.cookies),
      agent_(o.agent),
      runner_link_(o.project),
      permission_level_(o.permission_level),
      sleep_time_(o.sleep_time),
      timeout_(o.timeout > 0 ? o.timeout : static_cast<int>(kDefaultTimeoutSeconds)),
      maxlag_(std::max(0, o.maxlag)),
      max_body_bytes_(o.max_body_bytes),
      clock_(o.clock ? o.clock : real_clock()),
      between_read_and_write_(o.between_read_and_write),
      transport_(o.ca_bundle),
      session_(o.session),
      journal_(o.journal),
      dry_run_(o.dry_run),
      write_gate_(o.write_gate),
      limits_(o.limits ? o.limits : std::make_shared<ApiLimits>()),
      outage_(o.outage),
      options_(o) {
    // options_ was copied before the fallback for limits was chosen, so it may still hold null.
    // This makes both members name the same object.
    options_.limits = limits_;
    // The transport watches the same flag as wait_seconds(), so one stop request reaches both
    // transfers and pauses.
    transport_.set_stop_flag(&stop_requested_);
    transport_.set_proxy(o.proxy);
    auto& ops = operations();
    // Wraps an operation so that its return value lands in last_ok_, from which count_item() later
    // tells success from failure. The names given to add() must match the "action" values put into
    // the items.
    auto add = [&ops, this](const char* name, bool (WikiPoster::*fn)(WorkItem&)) {
        ops[name] = [this, fn](WorkItem& item) { last_ok_ = (this->*fn)(item); };
    };
    add("login", &WikiPoster::login);
    add("zelvouserinfo", &WikiPoster::zelvouserinfo);
    add("check_usergroups", &WikiPoster::check_usergroups);
    add("get_edit_token", &WikiPoster::get_edit_token);
    add("edit", &WikiPoster::edit);
    add("upload", &WikiPoster::upload);
    // exist() returns an object, not a bool. If it has no "error" key the default of true applies,
    // so an unclear answer counts as a failure.
    ops["exist"] = [this](WorkItem& item) { last_ok_ = !exist(item).value("error", true); };
    add("delete", &WikiPoster::delete_page);
    add("undelete", &WikiPoster::undelete);
    add("filerevert", &WikiPoster::filerevert);
    ops["move"] = [this](WorkItem& item) { last_ok_ = move(item); };
    add("merge_template_edit", &WikiPoster::merge_template_edit);
    add("raw", &WikiPoster::raw);
    add("raw_by_list", &WikiPoster::raw_by_list);
    add("read_pages", &WikiPoster::read_pages);
    add("read_states", &WikiPoster::read_states);
    add("purge", &WikiPoster::purge);
    add("query", &WikiPoster::query);
    add("purge_blank_edit", &WikiPoster::purge_blank_edit);
    add("categorymembers", &WikiPoster::categorymembers);
    add("ask", &WikiPoster::ask);
    add("allpages", &WikiPoster::allpages);
    add("allredirects", &WikiPoster::allredirects);
    add("allnamespace", &WikiPoster::allnamespace);
}

// The thread has to end here and not in the base class: it uses members of this class, which are
// already destroyed by the time the base destructor runs.
WikiPoster::~WikiPoster() { join(); }

// Once the worker has a jar of its own, that one is returned even if the shared jar has been
// filled since.
CookieJarPtr WikiPoster::cookie_jar() const {
    std::lock_guard<std::mutex> lock(jar_mutex_);
    return own_jar_ ? own_jar_ : shared_jar_;
}

// jar_mutex_ guards the failure text and kind as well as the jar, since send() writes them while
// another thread may ask. The text is empty again as soon as a request is answered.
QString WikiPoster::last_failure() const {
    std::lock_guard<std::mutex> lock(jar_mutex_);
    return last_failure_;
}

NetFailure WikiPoster::last_failure_kind() const {
    std::lock_guard<std::mutex> lock(jar_mutex_);
    return last_failure_kind_;
}

// Inside a run the line goes to the run's log; without a run link, such as for a lone sign-in, it
// goes to the console.
void WikiPoster::write_log_line(const QString& line) {
    if (runner_link_) {
        runner_link_->log(line);
    } else {
        write_console_line(line);
    }
}

// Returns false when a stop cut the wait short, which callers use to give up. The time is cut to
// whole milliseconds, so 0.5 gives 500, and a wait of zero or less returns true at once without
// looking at the stop flag.
bool WikiPoster::wait_seconds(double seconds) {
    const auto ms = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    if (ms.count() <= 0) return true;
    return clock_->sleep_for(ms, &stop_requested_);
}

void WikiPoster::execute(WorkItem& item) {
    // These marks are members, so without the reset an item would inherit the outcome of the one
    // before it. Success has to be earned: last_ok_ starts false.
    last_ok_ = false;
    item_unchanged_ = false;
    item_skipped_ = false;
    item_done_before_ = false;
    item_interrupted_ = false;
    item_dry_ = false;
    run_command(item);
    if (item_interrupted_) {
        // Not done: it waits at the head of the queue for a renewed sign-in.
        item.onerror = nullptr;
        // The item is moved away here, so this branch must return before the counting and pacing
        // below, which read it. After a stop it is not put back.
        if (!stop_requested_) work_queue_->put_front(std::move(item));
        return;
    }
    // A stopped item is not counted, because its false last_ok_ would show up as a failure that
    // never happened.
    if (runner_link_ && !stop_requested_) count_item(item);
    if (runner_link_ && item.flag("update_progress", true)) runner_link_->progress_plus();
    if (item.flag("nosleep", false)) return;
    // At permission level 311 a sleep time of 1 becomes half a second; with any other sleep time
    // that level waits as long as the rest.
    if (permission_level_ == 311 && sleep_time_ == 1) {
        wait_seconds(0.5);
    } else {
        wait_seconds(sleep_time_);
    }
}

// Keeps exceptions of an operation from reaching the worker's loop. An operation that throws never
// gets to the assignment of last_ok_ in its table entry, so it stays false and the item counts as
// failed.
void WikiPoster::run_command(WorkItem& item) {
    if (stop_requested_) return;
    const std::string action = item.action();
    QString failure;
    try {
        auto it = operations().find(action);
        // Thrown instead of logged here, so that an unknown action takes the same way to the log
        // line below as any other failure.
        if (it == operations().end()) throw std::runtime_error("调用的方法不存在");
        it->second(item);
        return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }
    log_message(QStringLiteral("指令执行出错。指令类型：%1，标题：[%2]（%3）")
                    .arg(S(action), item.title(), failure));
}

// ------------------------------------------------------------------ senders

void WikiPoster::prepare_jar() {
    // Runs before each attempt, because the shared jar may be filled between two of them. The
    // choice of an own jar is final, though: the worker does not go back to the shared one.
    std::lock_guard<std::mutex> lock(jar_mutex_);
    if (own_jar_) return;
    // A worker that meets an empty jar keeps the answers' cookies to itself,
    // so an anonymous session never leaks into the signed-in user's jar.
    if (!shared_jar_ || shared_jar_->empty()) {
        own_jar_ = std::make_shared<CookieJar>();
        transport_.set_cookie_jar(own_jar_);
    } else if (transport_.cookie_jar() != shared_jar_) {
        // Reached when the shared jar holds cookies and the transport is not using it yet; on
        // later calls the comparison makes this a no-op.
        transport_.set_cookie_jar(shared_jar_);
    }
}

namespace {
QString failure_text(const HttpResponse& r) {
    // For TooLarge this is not an error message but the size limit, such as "64 MiB", which send()
    // puts there to complete the sentence below.
    const QString text = QString::fromUtf8(r.error.c_str());
    switch (r.failure) {
        case NetFailure::Timeout:
            return QStringLiteral("操作超时：%1").arg(text);
        case NetFailure::Certificate:
            return QStringLiteral("证书验证失败：%1").arg(text);
        case NetFailure::Resolve:
            return QStringLiteral("无法解析主机：%1").arg(text);
        case NetFailure::Connect:
            return QStringLiteral("连接被拒绝：%1").arg(text);
        case NetFailure::Proxy:
            return QStringLiteral(
                       "代理服务器%1无法使用：%2（请检查zelvowiki.ini中[net] "
                       "proxy的设置，以及代理服务器是否在运行）")
                .arg(QString::fromStdString(r.proxy), text);
        case NetFailure::TooLarge:
            return QStringLiteral("服务器的回应超过%1的上限，已中止接收").arg(text);
        case NetFailure::Stopped:
            return QStringLiteral("已停止");
        default:
            return QStringLiteral("连接中断：%1").arg(text);
    }
}
}  // namespace

// Returns the answer whatever its HTTP status, or nullopt when none came. The rules treat a stop
// differently: PageRead will not start after one, but a read already begun may go on to further
// attempts, while Api starts regardless and gives up after the first failed attempt or during the
// wait.
std::optional<HttpResponse> WikiPoster::send(HttpRequest req, StopRule rule) {
    if (rule == StopRule::PageRead && stop_requested_) return std::nullopt;
    const bool stop_ends_attempts = rule == StopRule::Api;
    req.headers = agent_;
    req.timeout_seconds = timeout_;
    req.max_body_bytes = max_body_bytes_;
    // Text and kind are set under one lock, so they describe the same attempt. Success writes an
    // empty text and None, which clears an earlier failure.
    auto remember = [this](const QString& why, NetFailure kind) {
        std::lock_guard<std::mutex> lock(jar_mutex_);
        last_failure_ = why;
        last_failure_kind_ = kind;
    };
    // `k` is the number of the current attempt; the fifth failure ends the request unless an
    // outage was waited out.
    for (int k = 1;; ++k) {
        prepare_jar();
        HttpResponse r = transport_.perform(req);
        if (r.ok) {
            remember(QString(), NetFailure::None);
            if (outage_) outage_->answered();
            return r;
        }
        if (r.failure == NetFailure::TooLarge) {
            const std::int64_t mib = 1024 * 1024;
            // A limit of 67108864 bytes divides evenly and is shown as "64 MiB"; one of 1500000
            // does not and is shown in bytes.
            r.error = max_body_bytes_ % mib == 0 ? std::to_string(max_body_bytes_ / mib) + " MiB"
                                                 : std::to_string(max_body_bytes_) + "字节";
        }
        const QString why = failure_text(r);
        remember(why, r.failure);
        // A stop is the user's wish and not a fault, so this leaves before anything is logged.
        if (r.failure == NetFailure::Stopped || (stop_ends_attempts && stop_requested_))
            return std::nullopt;
        // The same certificate or the same oversized answer would come again.
        if (r.failure == NetFailure::Certificate || r.failure == NetFailure::TooLarge) {
            log_error(QStringLiteral("%1，该请求不再重试。").arg(why));
            return std::nullopt;
        }
        const bool timeout = r.failure == NetFailure::Timeout;
        // Several requests of the run in a row without an answer: the server
        // is down, and the run waits for it rather than using up its items.
        const bool pausing = outage_ && runner_link_;
        // down() sends the request into the outage wait after its first failure already, when the
        // outage is known. gave_up() is asked only once the fifth attempt has failed, so one short
        // hiccup does not make the run pause.
        if (pausing && (outage_->down() || (k >= 5 && outage_->gave_up()))) {
            bool waited = false;
            if (!ride_out_outage(&waited)) return std::nullopt;
            if (waited) {
                // The loop raises `k` to 1 before the next attempt, so a request that waited out
                // an outage has all five attempts again. If there was no wait, the normal count
                // goes on.
                k = 0;
                continue;
            }
        }
        if (k >= 5) {
            if (timeout) {
                log_message(QStringLiteral("连续操作超时%1次，操作失败！").arg(5));
            } else {
                log_error(QStringLiteral("%1。连续失败%2次，操作失败！").arg(why).arg(5));
            }
            return std::nullopt;
        }
        if (timeout) {
            log_message(QStringLiteral("操作超时，正在重试（第%1次）...").arg(k));
        } else {
            log_message(QStringLiteral("%1，正在重试（第%2次）...").arg(why).arg(k));
        }
        // A server that is restarting needs a moment: retrying at once would
        // use up the attempts within a second. A run's items wait longer (a
        // 20-second restart costs none of them); a sign-in or rights check,
        // which someone waits for, as long as after a 503.
        const int wait = runner_link_ ? OutageGate::retry_wait(k) : std::min(k / 3 + 1, 5);
        // Outside a run the four waits come to 1, 1, 2 and 2 seconds, from k / 3 + 1. A stop ends
        // the wait under either rule, but only an Api request gives up because of it; a page read
        // makes its next attempt.
        if (!wait_seconds(wait) && stop_ends_attempts) return std::nullopt;
    }
}

// Returns false when the request should be given up. `waited` tells send() whether there really
// was a wait, since only then may the attempts start again from one.
bool WikiPoster::ride_out_outage(bool* waited) {
    // The probe uses the transport directly. Going through send() would lead back into this outage
    // handling and overwrite the failure being reported.
    auto probe = [this] {
        prepare_jar();
        HttpRequest req;
        req.url = api_url_;
        req.headers = agent_;
        req.timeout_seconds = timeout_;
        req.max_body_bytes = max_body_bytes_;
        req.query = {{"action", "query"}, {"meta", "siteinfo"}, {"format", "json"}};
        return transport_.perform(req).ok;
    };
    auto pause = [this](int seconds) { return wait_seconds(seconds); };
    auto log = [this](const QString& line) { log_message(line); };
    return outage_->ride_out(probe, pause, stop_requested_, log, waited);
}

namespace {
// Retry-After in whole seconds: a number, or an HTTP date; 0 when absent or
// unreadable.
long long retry_after_seconds(const HttpResponse& r) {
    // An answer of "120" gives 120, and a date 90 seconds ahead gives 90. A number too large for
    // long long counts as unreadable, so it gives 0.
    const std::string v = r.header("retry-after");
    if (v.empty()) return 0;
    if (std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) {
        try {
            return std::stoll(v);
        } catch (const std::exception&) {
            return 0;
        }
    }
    const time_t when = curl_getdate(v.c_str(), nullptr);
    // curl_getdate returns -1 for text it cannot read as a date.
    if (when < 0) return 0;
    const long long left = static_cast<long long>(when - std::time(nullptr));
    // A date already past means no wait, never a negative one.
    return left > 0 ? left : 0;
}
}  // namespace

// `shown` needs a %1 for the seconds. The empty text with 0 afterwards takes the notice down
// again, also when a stop ended the wait early.
bool WikiPoster::reported_wait(long long seconds, const QString& shown) {
    if (runner_link_) runner_link_->waiting(shown.arg(seconds), static_cast<int>(seconds));
    const bool waited = wait_seconds(static_cast<double>(seconds));
    if (runner_link_) runner_link_->waiting(QString(), 0);
    return waited;
}

// `count` is the number of this wait, starting at 1. False means either that kMaxServerWaits is
// used up or that a stop cut the wait; in both cases the caller drops the request.
bool WikiPoster::server_wait(const HttpResponse& resp, int count, const QString& why,
                             const QString& title, const QString& shown) {
    if (count > kMaxServerWaits) {
        const QString where =
            title.isEmpty() ? QString() : QStringLiteral("操作[[%1]]时").arg(title);
        log_error(QStringLiteral("%1%2，已等待%3次仍未恢复，该请求跳过。")
                      .arg(where, why)
                      .arg(kMaxServerWaits));
        return false;
    }
    long long backoff = kFirstServerWait;
    // The wait doubles each time: the first is kFirstServerWait, the second twice that, the third
    // four times. The loop ends once the longest wait is reached, so a high count cannot overflow,
    // and the min below trims the last doubling if it went past.
    for (int i = 1; i < count && backoff < kLongestServerWait; ++i) backoff *= 2;
    backoff = std::min<long long>(backoff, kLongestServerWait);
    // Never sooner than the server asked, even past the usual longest wait.
    const long long wait = std::max(backoff, retry_after_seconds(resp));
    const QString where = title.isEmpty() ? QString() : QStringLiteral("操作[[%1]]时").arg(title);
    log_message(
        QStringLiteral("%1%2，%3秒后重试（第%4次等待）...").arg(where, why, N(wait), N(count)));
    return reported_wait(wait, shown);
}

// ------------------------------------------------------------------ counts

namespace {
// Writes and page reads are the items of a run; listings count only when
// they fail, since a failed listing leaves the run's work incomplete. A
// batched read counts each of its pages itself.
bool counted_item(const std::string& action) {
    // The names are those the constructor registers. An action in neither this list nor the next,
    // such as "login" or "query", does not enter the totals at all.
    static const char* const items[] = {
        "edit",  "upload",           "delete", "undelete",  "move", "merge_template_edit",
        "purge", "purge_blank_edit", "raw",    "filerevert"};
    for (const char* a : items)
        if (action == a) return true;
    return false;
}
bool counted_listing(const std::string& action) {
    static const char* const listings[] = {"categorymembers", "ask",          "allpages",
                                           "allredirects",    "allnamespace", "raw_by_list"};
    for (const char* a : listings)
        if (action == a) return true;
    return false;
}
}  // namespace

void WikiPoster::count_item(const WorkItem& item) {
    const std::string action = item.action();
    if (counted_listing(action)) {
        // A listing that succeeds adds nothing here, so the totals keep counting pages.
        if (!last_ok_) runner_link_->count(ItemOutcome::Failed);
        return;
    }
    if (!counted_item(action)) return;
    if (action == "purge") {
        // The run's totals count pages, not requests: a purge counts each
        // page it names, and a purge after the run's own pages only when it
        // failed.
        const ItemOutcome outcome = item_dry_ && !item_skipped_ ? ItemOutcome::Planned
                                    : item_skipped_             ? ItemOutcome::Skipped
                                    : !last_ok_                 ? ItemOutcome::Failed
                                                                : ItemOutcome::Done;
        // A purge marked as not counted is silent when planned, skipped or done, so pages the run
        // has already counted are not counted twice.
        if (!item.flag("counted", true) && outcome != ItemOutcome::Failed) return;
        // The cast only gives access to params(), which is called on a non-const item; nothing is
        // changed here.
        const Json& params = const_cast<WorkItem&>(item).params();
        const std::string titles =
            params.is_object() && params.contains("titles") ? field_text(params.at("titles")) : "";
        // Titles are joined by "|", so "A|B|C" has two bars and counts as three pages. Text
        // without a bar, even empty text, counts as one.
        const int pages = static_cast<int>(std::count(titles.begin(), titles.end(), '|')) + 1;
        for (int i = 0; i < pages; ++i) runner_link_->count(outcome);
        return;
    }
    // The order of these tests matters. A planned write and a skipped one both come back from
    // call_api() as false, so they have to be recognised before last_ok_ is read or they would
    // count as failures. An item both dry and skipped counts as skipped.
    if (item_dry_ && !item_skipped_) {
        runner_link_->count(ItemOutcome::Planned);
    } else if (item_skipped_) {
        runner_link_->count(ItemOutcome::Skipped);
    } else if (!last_ok_) {
        runner_link_->count(ItemOutcome::Failed);
    } else if (item_unchanged_ && action != "purge_blank_edit") {
        // A blank edit that changed nothing is what the purge is for.
        runner_link_->count(ItemOutcome::Unchanged);
    } else {
        runner_link_->count(ItemOutcome::Done);
    }
}

// ------------------------------------------------------------ session

bool WikiPoster::session_halts() {
    // Besides answering, this marks the item as interrupted, which makes execute() put it back on
    // the queue instead of counting it. Without a session object nothing halts.
    if (!session_ || !session_->lost()) return false;
    item_interrupted_ = true;
    return true;
}

namespace {
// Gives an empty string when there is no action, which is_write_action() then treats as a read.
std::string action_of(const Json& params) {
    return params.is_object() && params.contains("action") ? field_text(params.at("action"))
                                                           : std::string();
}
}  // namespace

// The wiki's answer to a write that was carried out already.
static bool done_already(const std::string& action, const std::string& code) {
    // Each code says that the wiki is already in the state the write was to bring about. It does
    // not say who did it, so call_api_attempts() consults this only when if_done_already_ is set.
    if (action == "delete") return code == "missingtitle";
    if (action == "undelete") return code == "cantundelete";
    if (action == "upload" || action == "filerevert") return code == "fileexists-no-change";
    return false;
}

bool WikiPoster::moved_already(const Json& params) {
    // A move found done: its new title there, its old one gone or a redirect.
    const std::string from = params.contains("from") ? field_text(params.at("from")) : "";
    // Without both titles there is nothing to compare, and the move counts as not done.
    const std::string to = params.contains("to") ? field_text(params.at("to")) : "";
    if (from.empty() || to.empty()) return false;
    HttpRequest read;
    read.url = api_url_;
    read.query = {{"action", "query"},
                  {"titles", from + "|" + to},
                  {"prop", "info"},
                  {"format", "json"},
                  {"formatversion", "2"}};
    // Sent directly and not through call_api(), so result_ still holds the refusal of the move,
    // whose code call_api() writes to the journal afterwards.
    const std::optional<HttpResponse> resp = send(std::move(read), StopRule::PageRead);
    if (!resp || resp->status != 200) return false;
    // Parsing without exceptions: a broken body gives a value that is not an object, and the next
    // test turns that into false.
    const Json answer = Json::parse(resp->body, nullptr, false);
    if (!answer.is_object() || !answer.contains("query") || !answer.at("query").is_object())
        return false;
    const Json& query = answer.at("query");
    // Maps each title in the answer back to the title as asked, because the wiki may normalise it.
    // If "foo_bar" was asked and "Foo bar" comes back, the entry for "Foo bar" holds "foo_bar",
    // and the page is still recognised as the old or new title.
    std::map<std::string, std::string> asked = {{from, from}, {to, to}};
    for (const Json& n : query.value("normalized", Json::array()))
        if (n.is_object()) asked[n.value("to", std::string())] = n.value("from", std::string());
    // Both start false, so a page absent from the answer leaves the move unconfirmed. Claiming a
    // move that did not happen would lose it, while doubting one only leaves the error to be
    // reported.
    bool target_there = false, source_left = false;
    for (const Json& page : query.value("pages", Json::array())) {
        if (!page.is_object()) continue;
        const auto it = asked.find(page.value("title", std::string()));
        if (it == asked.end()) continue;
        const bool missing = page.contains("missing") && page.at("missing") != false;
        const bool redirect = page.contains("redirect") && page.at("redirect") != false;
        if (it->second == to) target_there = !missing;
        if (it->second == from) source_left = missing || redirect;
    }
    return target_there && source_left;
}

// This list decides which requests pass the write gate, the dry run and the journal in call_api()
// and get the user check in stamp_write(). An API action that changes the wiki and is not named
// here goes out as if it were a read.
bool WikiPoster::is_write_action(const std::string& action) {
    return action == "edit" || action == "upload" || action == "delete" || action == "undelete" ||
           action == "move" || action == "purge" || action == "filerevert";
}

// Returns the token that goes out with this attempt, so that a "badtoken" answer can be matched to
// the token it refused. The result is empty for reads and purges.
std::string WikiPoster::stamp_write(WorkItem& item) {
    Json& params = item.params();
    const std::string action = action_of(params);
    if (!is_write_action(action)) return std::string();
    const bool files = item.type() == "files";
    auto put = [&](const char* key, const std::string& value) {
        // Multipart parameters are pairs of null and value, the others plain values; the two forms
        // must not be mixed within one request.
        params[key] = files ? Json::array({nullptr, value}) : Json(value);
    };
    // The wiki then refuses to act for anyone but the signed-in user.
    put("assert", "user");
    // A purge needs no token, so it carries the user check alone.
    if (action == "purge") return std::string();
    // Set again on each attempt and not once per item, so a repeat after a refresh goes out with
    // the new token.
    if (session_) put("token", session_->token());
    return params.contains("token") ? field_text(params.at("token")) : std::string();
}

std::string WikiPoster::fetch_token() {
    WorkItem request;
    request.data["type"] = "params";
    request.data["params"] = {{"action", "query"}, {"meta", "tokens"}, {"type", "csrf"}};
    // As a "query" this is no write action, so it passes by the gate and the journal even when
    // called in the middle of a write. It does replace result_, so callers must have copied what
    // they need from it.
    if (!call_api(request) || !result_) return std::string();
    try {
        const std::string token =
            result_->at("query").at("tokens").at("csrftoken").get<std::string>();
        // The wiki gives the bare "+\" to anyone who is not signed in. Treating it as no token
        // keeps an anonymous session from passing for a renewed one.
        return token == "+\\" ? std::string() : token;
    } catch (const std::exception&) {
        return std::string();
    }
}

// ------------------------------------------------------------- request core

bool WikiPoster::call_api(WorkItem& item, int n) {
    // The one seam of writes: a dry run stops them here, a journal records
    // them around their attempts.
    if (!journal_ && !dry_run_ && !write_gate_) return call_api_attempts(item, n, 0, nullptr);
    // From here to the action test, whatever is not a write goes straight to the attempts, with
    // entry 0 standing for "not journaled".
    if (!item.params().is_object()) return call_api_attempts(item, n, 0, nullptr);
    const std::string action = action_of(item.params());
    if (!is_write_action(action)) return call_api_attempts(item, n, 0, nullptr);
    // Nothing goes out once stopped or halted; the attempts say so as usual.
    if (stop_requested_ || halted()) return call_api_attempts(item, n, 0, nullptr);
    // Checked before each write: once the journal cannot be trusted to hold a line, no further
    // write may go out.
    if (journal_ && !journal_->intact()) return journal_broken();
    // Cleared before the gate runs, so that a line left over from an earlier write cannot mark
    // this one as done.
    if_done_already_ = nullptr;
    done_already_ = false;
    // The gate comes before the dry run, so a write it holds back is not listed as planned either.
    if (write_gate_ && gate_holds_back(item)) return false;
    if (dry_run_) {
        plan_dry_write(item);
        return false;
    }
    if (!journal_) return call_api_attempts(item, n, 0, nullptr);
    // The plan is written before anything is sent, and its number ties the later "sent" and result
    // lines to it. The second check of intact() catches a failure of this very line.
    const long long entry = journal_->planned(write_plan(item));
    if (!journal_->intact()) return journal_broken();
    // answers_ grows with each parsed answer, so comparing it afterwards shows whether any answer
    // arrived during these attempts.
    const std::uint64_t answers_before = answers_;
    // Counted here, not in a member: an error hook may send writes of its own.
    int attempts = 0;
    bool ok = false;
    // The error a hook dealt with belongs to this request, not to the
    // writes the hook sent (each of which has its own).
    const Json outer_handled = std::exchange(handled_error_, Json());
    try {
        ok = call_api_attempts(item, n, entry, &attempts);
    } catch (const std::exception& e) {
        handled_error_ = outer_handled;
        // The request went out; its answer could not be read.
        journal_->result(
            entry,
            RunJournal::Json{{"status", "failed"}, {"info", e.what()}, {"attempts", attempts}});
        // Passed on after journaling, so that run_command() logs the failure and the item stays
        // unsuccessful.
        throw;
    }
    if (done_already_) {
        // The prepared line replaces the usual result, with the wiki's code and the number of
        // attempts added. The return is still false because this request changed nothing;
        // item_skipped_ is what keeps it from counting as failed.
        RunJournal::Json line = if_done_already_;
        line["answer_code"] = result_ ? field_text(result_->at("error").at("code")) : std::string();
        line["attempts"] = attempts;
        journal_->result(entry, std::move(line));
        return false;
    }
    journal_result(entry, action, ok, answers_before, attempts);
    handled_error_ = outer_handled;
    return ok;
}

bool WikiPoster::call_api_attempts(WorkItem& item, int n, long long entry, int* attempts) {
    // Waits the server asked for, counted apart from the item's retries `n`.
    int server_waits = 0;
    bool token_refreshed = false;
    for (;;) {
        // Each wait below comes back here through `continue`, so this one test covers a stop
        // during any of them, and their return values can be ignored.
        if (stop_requested_) return false;
        if (session_halts()) return false;
        Json& params = item.params();
        // From here on `params` refers to the item's own parameters, so what is added to them is
        // still there on the next attempt.
        if (!params.is_object()) params = Json::object();
        std::string type = item.type();
        // Three types are told apart: "files" is a multipart POST, "get" a GET, and all others an
        // ordinary POST.
        if (type.empty()) type = "params";
        const std::string sent_token = stamp_write(item);

        HttpRequest req;
        req.url = api_url_;
        // Under replication lag the wiki answers "maxlag" instead of adding load.
        const bool add_maxlag = maxlag_ > 0 && !params.contains("maxlag");
        // "maxlag" is added only when the parameters lack it, so a caller's own value stays, and
        // so does the one set on the first attempt. "format" is overwritten each time, because the
        // answer is parsed as JSON.
        if (type == "files") {
            if (add_maxlag) params["maxlag"] = Json::array({nullptr, std::to_string(maxlag_)});
            params["format"] = Json::array({nullptr, "json"});
            req.method = HttpRequest::Method::Post;
            req.multipart = true;
            for (auto it = params.begin(); it != params.end(); ++it)
                req.parts.push_back(to_part(it.key(), it.value()));
        } else {
            if (add_maxlag) params["maxlag"] = maxlag_;
            params["format"] = "json";
            req.method = type == "get" ? HttpRequest::Method::Get : HttpRequest::Method::Post;
            for (auto it = params.begin(); it != params.end(); ++it)
                req.query.emplace_back(it.key(), field_text(it.value()));
        }
        // The journal line comes before the request. If the program ends in between, the journal
        // shows a write that may have gone out, never the reverse. The attempt is counted only
        // once its line has been accepted.
        if (entry && !journal_->sent(entry, *attempts + 1)) return journal_broken();
        if (entry) ++*attempts;
        std::optional<HttpResponse> resp = send(std::move(req), StopRule::Api);
        // Records that the request may have reached the wiki without its answer coming back, which
        // is different from a refusal.
        last_answer_lost_ = !resp;

        // An answer that came in spite of the stop is kept: it says what the
        // wiki did with the request.
        if (stop_requested_ && (!resp || resp->status != 200)) return false;
        if (!resp) return false;
        const long status = resp->status;

        // A 503 counts as a wait the server asked for only if it names a time. Without Retry-After
        // it gets the short retries below.
        if (status == 429 || (status == 503 && !resp->header("retry-after").empty())) {
            const QString why = status == 429
                                    ? QStringLiteral("429，服务器要求降低请求频率")
                                    : QStringLiteral("503，服务器暂时不可用并要求稍后再试");
            const QString shown = status == 429 ? QStringLiteral("请求过多，%1 秒后重试")
                                                : QStringLiteral("服务器暂时不可用，%1 秒后重试");
            if (!server_wait(*resp, ++server_waits, why, item.params_title(), shown)) return false;
            continue;
        }
        if (status == 502 || status == 503 || status == 504) {
            ++n;
            // The waits grow slowly: 1 second for the first two, 2 from the third, 3 from the
            // sixth, and 5 from the twelfth on. The repeats go on until another answer comes, none
            // comes, or the worker is stopped. They raise the same `n` that the limits of five
            // further down compare with.
            const int wait = std::min(n / 3 + 1, 5);
            QString reason = QString::fromUtf8(resp->reason.c_str());
            if (reason.isEmpty()) reason = QString::fromStdString(standard_reason(status));
            log_message(QStringLiteral("%1，请求出错：%2。%3秒后进行第%4次重试...")
                            .arg(N(status), reason, N(wait), N(n)));
            wait_seconds(wait);
            continue;
        }
        if (status >= 300 && status < 400) {
            // A redirect of the API address (to another host, or from https
            // to http) is never followed: the request would carry the session.
            const QString title = item.params_title();
            const QString where =
                title.isEmpty() ? QString() : QStringLiteral("操作[[%1]]时").arg(title);
            log_error(QStringLiteral("%1服务器要求跳转（%2）到%"
                                     "3，为安全起见不跟随跳转，该请求跳过。请检查维基地址设置。")
                          .arg(where, N(status), QString::fromStdString(resp->header("location"))));
            return false;
        }
        // Repeating would give the same refusal, so the request ends at once.
        if (status == 403) {
            log_message(QStringLiteral("403，请求出错。请联系Zelvo进行检查"));
            return false;
        }
        if (status == 200) {
            // Parsed into a local first: if the body is not acceptable JSON this throws, and
            // result_ still holds the previous answer. call_api() journals that exception for a
            // write.
            Json parsed = parse_bounded_json_or_throw(resp->body);
            result_ = std::move(parsed);
            ++answers_;
            // The API reports errors with status 200, so only the missing "error" key means
            // success. An answer that is not an object, such as a list, counts as success too.
            if (!result_->is_object() || !result_->contains("error")) return true;
            // A copy, because a token fetch or an error hook further down replaces result_ while
            // the error is still needed.
            const Json error = result_->at("error");
            const std::string code = error.is_object() && error.contains("code")
                                         ? field_text(error.at("code"))
                                         : std::string();
            // Both are states of the server and not faults of the item, so they use up
            // server_waits and leave `n` alone.
            if (code == "maxlag" || code == "readonly") {
                const QString why =
                    code == "maxlag"
                        ? QStringLiteral("维基数据库同步延迟过高（maxlag），服务器要求稍后再试")
                        : QStringLiteral("维基暂时处于只读状态");
                const QString shown = code == "maxlag"
                                          ? QStringLiteral("服务器延迟 %1 秒（maxlag）")
                                          : QStringLiteral("维基暂时只读，%1 秒后重试");
                if (!server_wait(*resp, ++server_waits, why, item.params_title(), shown))
                    return false;
                continue;
            }
            if (code.find("ratelimited") != std::string::npos) {
                // Starting from n = 0 the request is repeated five times, and the sixth such
                // answer gives up. The code is searched for within the text, so longer codes that
                // contain it match too.
                if (n < 5) {
                    log_message(QStringLiteral("超过限定的操作频率，10秒后重试..."));
                    ++n;
                    reported_wait(10, QStringLiteral("请求过多，%1 秒后重试"));
                    continue;
                }
                return false;
            }
            if (code.find("internal_api_error_DBConnectionError") != std::string::npos) {
                if (n < 5) {
                    log_message(QStringLiteral("数据库连接错误，5秒后重试..."));
                    ++n;
                    wait_seconds(5);
                    continue;
                }
                return false;
            }
            if (session_ && (code == "badtoken" || is_session_lost_code(code))) {
                // One fresh token, fetched once for every worker, may cure a
                // stale one; anything else means the wiki dropped the sign-in.
                if (code == "badtoken" && !token_refreshed) {
                    // The flag allows one refresh for each call, so a second "badtoken" counts as
                    // a lost sign-in and the loop cannot go round forever.
                    token_refreshed = true;
                    // Passing the token that was refused lets the session tell a stale one from
                    // one that another worker has renewed meanwhile. On success the loop starts
                    // over and stamp_write() puts the new token in.
                    if (session_->refresh_token(sent_token, [this] { return fetch_token(); }))
                        continue;
                }
                // Shared through the session, so the other workers stop at session_halts() before
                // their next request. This item goes back to the queue instead of counting as
                // failed.
                session_->mark_lost();
                item_interrupted_ = true;
                return false;
            }
            if (entry && !if_done_already_.is_null() &&
                (done_already(action_of(params), code) ||
                 (code == "articleexists" && action_of(params) == "move" &&
                  moved_already(params)))) {
                // The earlier run's request landed after the resume looked.
                done_already_ = true;
                item_skipped_ = true;
                item_done_before_ = true;
                // Notices are switched on for this one line and then set back, so the skip is
                // reported even for an item that otherwise runs quietly.
                const bool was = notice();
                set_notice(true);
                const std::string title = journal_text(write_plan(item), "title");
                log_message(QStringLiteral("[[%1]] 上次运行已完成，跳过。")
                                .arg(QString::fromStdString(title)));
                set_notice(was);
                return false;
            }
            // The result is true if the item's error hook dealt with the error, so the request
            // then counts as successful.
            return handle_api_error(item, error);
        }

        // All other statuses end up here, such as 404 or 500. They are repeated while `n` is below
        // five, and earlier retries of other kinds count towards that.
        const QString title = item.params_title();
        if (stop_requested_) return false;
        if (n < 5) {
            if (title.isEmpty()) {
                log_error(QStringLiteral("连接错误（%1）。5秒后重试...").arg(status));
            } else {
                log_error(QStringLiteral("操作[[%1]]时连接错误（%2）。5秒后重试...")
                              .arg(title, N(status)));
            }
            ++n;
            wait_seconds(5);
            continue;
        }
        if (title.isEmpty()) {
            log_error(QStringLiteral("连接错误（%1）。出错5次，该请求跳过。").arg(status));
        } else {
            log_error(QStringLiteral("操作[[%1]]时连接错误（%2）。出错5次，该请求跳过。")
                          .arg(title, N(status)));
        }
        return false;
    }
}

// Several workers may find the journal broken at once. Only the one that claims the report logs it
// and halts the run; the others just return false, so their writes are not sent.
bool WikiPoster::journal_broken() {
    if (journal_->claim_failure_report()) {
        log_error(
            QStringLiteral("运行记录无法写入（磁盘已满或运行记录文件不可写），为免发出没有记录的修"
                           "改，运行停止。"));
        if (runner_link_) runner_link_->halt_run();
    }
    return false;
}

bool WikiPoster::handle_api_error(WorkItem& item, const Json& error) {
    bool dealt = false;
    if (item.onerror) {
        // The hook may send requests of its own, which replace `result`.
        WorkItem::ErrorHook hook = item.onerror;
        // `error` may live in the answer the hook's requests replace.
        Json refused = error;
        // The hook gets the item and may change it or send requests of its own. Its true result
        // means the error is settled.
        dealt = hook(item, refused);
        // Set only after the hook has returned, since writes sent by the hook use the same member
        // for their own errors.
        if (dealt) handled_error_ = std::move(refused);
    }
    // An error the hook settled is not logged, so the user does not see a failure that has been
    // cured.
    if (!dealt) report_api_error(error, &item);
    return dealt;
}

// For a code in the table the fixed text replaces the wiki's own `info`; for any other code the
// `info` is used.
QString WikiPoster::error_text(const std::string& code, const std::string& info) {
    static const std::map<std::string, const char*> table = {
        {"unknownerror",
         "Unknown error: This usually means something crazy like a rare race condition occurred. "
         "If you get this "
         "error, retry your request until it succeeds or returns a more informative error message"},
        {"unknownerror-nocode", "Unknown error"},
        {"unsupportednamespace", "Pages in the Special namespace can't be edited"},
        {"protectednamespace-interface", "You're not allowed to edit interface messages"},
        {"protectednamespace", "You're not allowed to edit pages in the \"namespace\" namespace"},
        {"customcssjsprotected", "You're not allowed to edit custom CSS and JavaScript pages"},
        {"cascadeprotected",
         "The page you're trying to edit is protected because it's included in a cascade-protected "
         "page"},
        {"protectedpage", "The \"right\" right is required to edit this page"},
        {"permissiondenied", "权限不足"},
        {"confirmemail", "You must confirm your e-mail address before you can edit"},
        {"blocked", "You have been blocked from editing"},
        {"autoblocked",
         "Your IP address has been blocked automatically, because it was used by a blocked user"},
        {"ratelimited", "超过操作限制，请稍后再试。"},
        {"readonly", "The wiki is currently in read-only mode"},
        {"badtoken", "编辑令牌无效，登录状态可能已失效。"},
        {"notloggedin", "登录状态已失效，请重新登录。"},
        {"missingtitle", "请求的页面不存在"},
        {"mustbeposted", "Type of your HTTP request message must be POST"},
        {"hookaborted",
         "The modification you tried to make was aborted by an extension "
         "hook（Lua代码存在错误，请将代码放到编辑器中检查）"},
        {"nosuchpageid", "There is no page with ID id"},
        {"nosuchrevid", "There is no revision with ID id"},
        {"nosuchrcid", "There is no change with rcid \"id\""},
        {"nosuchuser", "The user you specified doesn't exist"},
        {"invalidtitle", "Bad title \"title\""},
        {"invaliduser", "Invalid username \"username\""},
        {"assertbotfailed", "登录状态已失效，或账号没有机器人权限。"},
        {"assertuserfailed", "登录状态已失效，请重新登录。"},
        {"readapidenied", "You need read permission to use this module"},
        {"noapiwrite",
         "Editing of this wiki through the API is disabled. Make sure the $wgEnableWriteAPI=true; "
         "statement is "
         "included in the wiki's LocalSettings.php file"},
        {"internal-error", "网络连接错误。"},
        {"cantundelete", "无法恢复删除（可能页面并未被删除）。"},
    };
    auto it = table.find(code);
    if (it != table.end()) return QString::fromUtf8(it->second);
    QString text = QString::fromStdString(info);
    // MediaWiki sets these two curved brackets around the key of a message it has no text for.
    // Without them only the key is left.
    text.remove(QChar(0x29FC));
    text.remove(QChar(0x29FD));
    // The wiki's Lua check names the line at fault.
    if (code.rfind("scribunto-lua-error", 0) == 0)
        return QStringLiteral("模块的Lua代码有错误，页面未保存（%1）。请修正代码后重新推送。")
            .arg(text);
    return text;
}

QString WikiPoster::explained_error_text(const std::string& code, const std::string& info) {
    // The codes a user meets most, said in Chinese first; the wiki's own
    // words follow, since they carry the details (the limit, the right).
    static const std::map<std::string, const char*> said = {
        {"contenttoobig", "页面内容超过了维基允许的最大长度。"},
        {"filetoobig", "文件超过了维基允许的最大大小。"},
        {"file-too-large", "文件超过了维基允许的最大大小。"},
        {"invalidtitle", "标题无效（含有不允许的字符，或格式不对）。"},
        {"protectedpage", "页面受保护，账号没有编辑它的权限。"},
        {"cascadeprotected", "页面受保护，账号没有编辑它的权限。"},
        {"protectedtitle", "该标题受保护，账号没有创建它的权限。"},
        {"protectednamespace", "该命名空间受保护，账号没有编辑其中页面的权限。"},
        {"protectednamespace-interface", "界面消息受保护，账号没有编辑它的权限。"},
        {"customcssjsprotected", "页面受保护，账号没有编辑它的权限。"},
        {"ratelimited", "超过操作限制，请稍后再试。"},
    };
    // Worked out before the lookup because it serves twice: as the whole answer for a code not in
    // the list above, and as the original wording when the wiki sent none.
    const QString text = error_text(code, info);
    auto it = said.find(code);
    if (it == said.end()) return text;
    QString original = QString::fromStdString(info);
    original.remove(QChar(0x29FC));
    original.remove(QChar(0x29FD));
    if (original.trimmed().isEmpty()) original = text;
    const QString chinese = QString::fromUtf8(it->second);
    // Avoids saying the same thing twice. "ratelimited" without info takes its original from
    // error_text(), which is the same sentence, so it is shown once.
    if (original == chinese) return chinese;
    return QStringLiteral("%1原文：%2").arg(chinese, original);
}

void WikiPoster::report_api_error(const Json& error, const WorkItem* item) {
    // An error that is not an object leaves both empty, and the line is still logged, with blanks
    // in those places.
    std::string code, info;
    if (error.is_object()) {
        if (error.contains("code")) code = field_text(error.at("code"));
        if (error.contains("info")) info = field_text(error.at("info"));
    }
    const QString text = explained_error_text(code, info);
    // `item` may be null, for errors that belong to no work item. An item without a title gets the
    // shorter line too.
    if (item && item->has("title")) {
        log_error(QStringLiteral("发生错误！执行页面标题：[[%1]]，错误代号：%2，错误信息：%3")
                      .arg(item->own_title(), S(code), text));
    } else {
        log_error(QStringLiteral("发生错误！错误代号：%1，错误信息：%2").arg(S(code), text));
    }
}

bool WikiPoster::answer_empty() const {
    // No answer so far counts as empty, as do null and an object or array without members. An
    // answer holding only an "error" is not empty, so this does not tell success from failure.
    if (!result_) return true;
    const Json& a = *result_;
    return a.is_null() || ((a.is_object() || a.is_array() || a.is_string()) && a.empty());
}

}  // namespace zelvo
