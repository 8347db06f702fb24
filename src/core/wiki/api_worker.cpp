/*
 * Carries out queued work items, each by the operation registered under its action. For each item
 * it clears the per-item flags, dispatches through the table filled at construction, then reads
 * the flags the operation left. An item cut short by a lost sign-in goes back to the queue;
 * otherwise the runner, if there is one, gets the count and the progress step, and a pause
 * follows. The flags are plain members for the worker's own thread, while the stop flag is atomic
 * because other threads raise it.
 */
#include "wiki/api_worker.h"
#include "text/qt_text.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

#include "wiki/api_error_text.h"
#include "wiki/mirror_file.h"

namespace zelvo {
namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char above 0x7F may be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

RequestCore::Options request_options(const ApiWorker::Options& o, const std::string& api_url) {
    RequestCore::Options r;
    r.api_url = api_url;
    r.cookies = o.cookies;
    r.agent = o.agent;
    // Zero or a negative timeout means the default, not an endless wait; 45 stays 45.
    r.timeout = o.timeout > 0 ? o.timeout : static_cast<int>(kDefaultTimeoutSeconds);
    r.max_body_bytes = o.max_body_bytes;
    r.ca_bundle = o.ca_bundle;
    r.proxy = o.proxy;
    r.outage = o.outage;
    r.in_run = o.project != nullptr;
    return r;
}

}  // namespace

// Members are made in the order the class declares them, not the order written here. requests_ is
// declared last, so it gets the lower-cased api_url_ and a stop flag that exists already; moving
// it up in the class would break that. A negative maxlag becomes 0.
ApiWorker::ApiWorker(std::shared_ptr<WorkQueue> work_queue,
                     std::shared_ptr<ResultQueue> result_queue, Options o)
    : PoolWorker(std::move(work_queue), std::move(result_queue)),
      api_url_(lower(o.api_url)),
      runner_link_(o.project),
      permission_level_(o.permission_level),
      sleep_time_(o.sleep_time),
      maxlag_(std::max(0, o.maxlag)),
      clock_(o.clock ? o.clock : real_clock()),
      between_read_and_write_(o.between_read_and_write),
      session_(o.session),
      journal_(o.journal),
      dry_run_(o.dry_run),
      write_gate_(o.write_gate),
      limits_(o.limits ? o.limits : std::make_shared<ApiLimits>()),
      options_(o),
      requests_(request_options(o, api_url_), *this, stop_requested_) {
    // limits_ may be a new object when the options brought none. Putting it back lets helpers made
    // from options_ share one batch size.
    options_.limits = limits_;
    auto& ops = operations();
    // Keeps an operation's answer in last_ok_ for count_item. The assignment comes after the call,
    // so an operation that throws does not set it here.
    auto add = [&ops, this](const char* name, bool (ApiWorker::*fn)(WorkItem&)) {
        ops[name] = [this, fn](WorkItem& item) { last_ok_ = (this->*fn)(item); };
    };
    add("login", &ApiWorker::login);
    add("zelvouserinfo", &ApiWorker::zelvouserinfo);
    add("check_usergroups", &ApiWorker::check_usergroups);
    add("get_edit_token", &ApiWorker::get_edit_token);
    add("edit", &ApiWorker::edit);
    add("upload", &ApiWorker::upload);
    // exist() gives JSON, not a bool; an answer without an "error" field counts as failed, since
    // the default is true.
    ops["exist"] = [this](WorkItem& item) { last_ok_ = !exist(item).value("error", true); };
    add("delete", &ApiWorker::delete_page);
    add("undelete", &ApiWorker::undelete);
    add("filerevert", &ApiWorker::filerevert);
    // The second parameter of move() keeps its member pointer from fitting add(); here `silent`
    // stays false.
    ops["move"] = [this](WorkItem& item) { last_ok_ = move(item); };
    // The action keeps the name it had when the only rebuilt edit was the
    // template-slot merge: the catch-all line and the counts name it.
    add("merge_template_edit", &ApiWorker::rebuilt_edit);
    add("raw", &ApiWorker::raw);
    add("raw_by_list", &ApiWorker::raw_by_list);
    add("read_pages", &ApiWorker::read_pages);
    add("read_states", &ApiWorker::read_states);
    add("purge", &ApiWorker::purge);
    add("query", &ApiWorker::query);
    add("purge_blank_edit", &ApiWorker::purge_blank_edit);
    add("categorymembers", &ApiWorker::categorymembers);
    add("ask", &ApiWorker::ask);
    add("allpages", &ApiWorker::allpages);
    add("allredirects", &ApiWorker::allredirects);
    add("allnamespace", &ApiWorker::allnamespace);
}

// The thread has to end while this class's members still exist, since the operations use them; the
// base destructor would run too late.
ApiWorker::~ApiWorker() { join(); }

CookieJarPtr ApiWorker::cookie_jar() const { return requests_.cookie_jar(); }

QString ApiWorker::last_failure() const { return requests_.last_failure(); }

NetFailure ApiWorker::last_failure_kind() const { return requests_.last_failure_kind(); }

void ApiWorker::write_log_line(const QString& line) {
    if (runner_link_) {
        runner_link_->log(line);
    } else {
        write_console_line(line);
    }
}

bool ApiWorker::wait_seconds(double seconds) {
    // Cut to whole milliseconds: 0.5 gives 500, while 0.0004 gives 0 and returns true at once, as
    // a negative value does.
    const auto ms = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    if (ms.count() <= 0) return true;
    return clock_->sleep_for(ms, &stop_requested_);
}

void ApiWorker::execute(WorkItem& item) {
    // Cleared before each item, as a leftover item_skipped_ would count this one as skipped.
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
        // The item is moved away, so nothing may touch it afterwards. The return also keeps it out
        // of the counts and the progress until it is carried out again. After a stop it is not put
        // back.
        if (!stop_requested_) work_queue_->put_front(std::move(item));
        return;
    }
    // An item passed over because of a stop still has last_ok_ false and would be counted as
    // failed; the progress step below is taken all the same.
    if (runner_link_ && !stop_requested_) count_item(item);
    if (runner_link_ && item.flag("update_progress", true)) runner_link_->progress_plus();
    if (item.flag("nosleep", false)) return;
    // A pause of 1 becomes half a second for a privileged bot; a pause of 2 stays 2 at every
    // level.
    if (permission_level_ == kLevelPrivilegedBot && sleep_time_ == 1) {
        wait_seconds(0.5);
    } else {
        wait_seconds(sleep_time_);
    }
}

// Exceptions end here as a log line, so one bad item does not take the worker's thread down.
void ApiWorker::run_command(WorkItem& item) {
    if (stop_requested_) return;
    const std::string action = item.action();
    QString failure;
    try {
        auto it = operations().find(action);
        // Thrown inside the try, so an unknown action is logged the same way as a failing
        // operation.
        if (it == operations().end()) throw std::runtime_error("调用的方法不存在");
        it->second(item);
        return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }
    // One arg() call for all three texts: with chained calls, a title containing %3 would have the
    // failure text put into it.
    log_message(QStringLiteral("指令执行出错。指令类型：%1，标题：[%2]（%3）")
                    .arg(to_qstring(action), item.title(), failure));
}

// ------------------------------------------------------------------ counts

namespace {
// Writes and page reads are the items of a run; listings count only when
// they fail, since a failed listing leaves the run's work incomplete. A
// batched read counts each of its pages itself.
bool counted_item(const std::string& action) {
    // These names must match the keys of the operations table. An action in neither list, such as
    // "login", is not counted by count_item even when it fails.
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

// Needs a runner, which execute checks first. When several flags are set, skipped wins over
// planned, planned over failed, and failed over unchanged.
void ApiWorker::count_item(const WorkItem& item) {
    const std::string action = item.action();
    if (counted_listing(action)) {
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
        if (!item.flag("counted", true) && outcome != ItemOutcome::Failed) return;
        const Json& params = const_cast<WorkItem&>(item).params();
        const std::string titles =
            params.is_object() && params.contains("titles") ? field_text(params.at("titles")) : "";
        // Titles are joined by bars, so "A|B|C" has two bars and counts as three pages. Missing
        // titles give an empty string, which counts as one.
        const int pages = static_cast<int>(std::count(titles.begin(), titles.end(), '|')) + 1;
        for (int i = 0; i < pages; ++i) runner_link_->count(outcome);
        return;
    }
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

bool ApiWorker::session_halts() {
    // Without a shared session nothing halts. The mark set below is what makes execute put the
    // item back instead of counting it.
    if (!session_ || !session_->lost()) return false;
    item_interrupted_ = true;
    return true;
}

QString ApiWorker::error_text(const std::string& code, const std::string& info) {
    return api_error_text(code, info);
}

QString ApiWorker::explained_error_text(const std::string& code, const std::string& info) {
    return explained_api_error_text(code, info);
}

bool ApiWorker::answer_empty() const {
    if (!result_) return true;
    const Json& a = *result_;
    // null, {}, [] and "" are empty; a number or a boolean is not, even 0 or false.
    return a.is_null() || ((a.is_object() || a.is_array() || a.is_string()) && a.empty());
}

}  // namespace zelvo
