#pragma once
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

#include "app/clock.h"
#include "journal/run_journal.h"
#include "journal/write_gate.h"
#include "net/cookie_jar.h"
#include "net/http_transport.h"
#include "wiki/account_level.h"
#include "wiki/outage_gate.h"
#include "wiki/page_batch_reader.h"
#include "wiki/request_core.h"
#include "wiki/retry_policy.h"
#include "wiki/runner_link.h"
#include "wiki/session_state.h"
#include "wiki/worker_pool.h"

namespace zelvo {

// The worker of the wiki client: carries out work items against one wiki's
// action API (dispatch, progress step and pause per item). Its
// layers:
//   request core   RequestCore (wiki/request_core.h): send() with its
//                  transport attempts, the cookie jar, the failure texts and
//                  the outage ride-out;
//   API calls      call_api's attempts: the answer read and each error class
//                  handed to RetryPolicy (api_worker_api_call.cpp);
//   write seam     call_api: journal, write gate and dry run around every
//                  write (api_worker_journal.cpp);
//   operations     one typed method per item `action`: sign-in and writes
//                  (api_worker_ops.cpp), edits resting on a read
//                  (api_worker_based_edit.cpp), edits rebuilt from the page
//                  by a task's EditRebuild (api_worker_rebuilt_edit.cpp),
//                  reads, purges and listings
//                  (api_worker_reads.cpp, api_worker_page_reads.cpp).
//
// Thread-safety: everything but stop() belongs to the worker's own thread
// while it runs; result() and cookie_jar() may be read after join().
class ApiWorker : public PoolWorker, private RetryHost {
public:
    struct Options {
        std::string api_url;            // lower-cased at construction
        CookieJarPtr cookies;           // the facade's jar, may be null
        FieldList agent;                // request headers
        RunnerLink* project = nullptr;  // the run's runner, null for one-shot workers
        int permission_level = kLevelBot;
        int sleep_time = 2;     // seconds after each command
        int timeout = 30;       // seconds per attempt
        ClockPtr clock;         // real clock when null
        std::string ca_bundle;  // extra trusted CA file, may be empty
        ProxySetting proxy;     // the program's proxy setting
        int maxlag = 5;         // seconds; added to every API request, 0 for none
        std::int64_t max_body_bytes = 64LL * 1024 * 1024;  // longest answer body accepted (decoded)
        // Tests only: runs between the read an edit rests on and its write
        // (title, attempt from 1), so another account can change the page
        // in between. Empty in the program.
        std::function<void(const std::string&, int)> between_read_and_write;
        // The facade's sign-in: the token writes are sent with, and whether
        // the wiki dropped it. Null: items carry their own token.
        std::shared_ptr<SessionState> session;
        // The run's journal: every write is put down before it is sent and
        // when its answer came. Null: no journal.
        std::shared_ptr<RunJournal> journal;
        // Reads as usual, but no write is sent: each becomes a "planned"
        // entry with status "dry" and a log line saying so.
        bool dry_run = false;
        // Asked before each write whether it goes out (a resumed run, a
        // retry of failures). Null: every write goes out.
        std::shared_ptr<WriteGate> write_gate;
        // The facade's batch size of page reads, asked once for all workers.
        // Null: each worker asks for itself.
        std::shared_ptr<ApiLimits> limits;
        // Batches of one batched read sent at once (the facade's thread
        // count); their pages are still handed on in order.
        int read_parallel = 1;
        // Shared by the workers of a run: requests without an answer pause
        // the run until the server is back. Null: no pause.
        std::shared_ptr<OutageGate> outage;
    };

    // A page's current revision as read for an edit that rests on it.
    struct PageRevision {
        enum class State { Found, Missing, Failed };
        State state = State::Failed;
        std::string text;            // the revision's source (Found)
        std::string basetimestamp;   // the revision's timestamp (Found)
        std::string baserevid;       // the revision's id (Found; may be empty)
        std::string starttimestamp;  // the wiki's clock at the read (Found, Missing)
    };

    // Waits that a server asks for do not use up an item's retries; this
    // bounds them (see RetryPolicy).
    static constexpr int kMaxServerWaits = RetryPolicy::kMaxServerWaits;

    ApiWorker(std::shared_ptr<WorkQueue> work_queue, std::shared_ptr<ResultQueue> result_queue,
              Options options);
    ~ApiWorker() override;

    // Raises the stop flag: the current request's retries end and every later
    // item is skipped. Any thread.
    void stop() { stop_requested_ = true; }
    bool stopped() const { return stop_requested_.load(); }

    // The last answer read: parsed JSON of the last 200 answer, or the text
    // (a JSON string) of the last page read; nullopt when none came.
    const std::optional<Json>& get_result() const { return result_; }
    // The jar the worker used last: the facade's, or its own when it started
    // with an empty one (sign-in).
    CookieJarPtr cookie_jar() const;
    // Why the last request got no answer (in Chinese, with libcurl's text);
    // empty when it got one. Read after join().
    QString last_failure() const;
    NetFailure last_failure_kind() const;

    // One command: dispatch with the catch-all line. Public for the facade's tests.
    void run_command(WorkItem& item);

    // An API call (write seam around it); true on a 200 answer without an API error, or with one
    // that the item's hook dealt with. `result` then holds the answer.
    bool call_api(WorkItem& item, int retry = 0);
    bool handle_api_error(WorkItem& item, const Json& error);
    void report_api_error(const Json& error, const WorkItem* item = nullptr);

    // How a stop ends a request's attempts (see RequestCore).
    using StopRule = RequestCore::StopRule;
    // The one sending path (RequestCore::send): up to five attempts.
    std::optional<HttpResponse> send(HttpRequest request, StopRule rule) {
        return requests_.send(std::move(request), rule);
    }
    // Whether the wiki shows the move of `params` done (an earlier run's
    // request that landed after the resume looked).
    bool moved_already(const Json& params);

    // Operations named by the items' `action`.
    bool login(WorkItem& item);
    bool zelvouserinfo(WorkItem& item);
    bool check_usergroups(WorkItem& item);
    bool get_edit_token(WorkItem& item);
    bool edit(WorkItem& item);
    // The current revision of one page, with the timestamps an edit resting
    // on it sends; reports failures like any request.
    PageRevision read_revision(const std::string& title);
    bool upload(WorkItem& item);
    Json exist(WorkItem& item);
    bool delete_page(WorkItem& item);
    bool undelete(WorkItem& item);
    bool filerevert(WorkItem& item);
    bool move(WorkItem& item, bool silent = false);
    bool move_error(WorkItem& item, const Json& error);
    // An edit rebuilt from the page's current text (the read-ahead `base`,
    // else a fresh read) by the item's EditRebuild, resting on that read; on
    // an edit conflict rebuilt once more from a fresh read. The mirror gets
    // the item's `text` once the page holds what the task wants.
    bool rebuilt_edit(WorkItem& item);
    bool raw(WorkItem& item);
    bool raw_by_list(WorkItem& item);
    // Many pages in batches, each page handled as a page read would be.
    bool read_pages(WorkItem& item);
    // The state of many pages in batches (no text): one result.
    bool read_states(WorkItem& item);
    // The index.php address of a page's raw source.
    std::string raw_address(const std::string& title, int cache_buster) const;
    // Pages per batched read on this wiki (asked once per facade).
    int read_batch_size();
    bool purge(WorkItem& item);
    bool query(WorkItem& item);
    bool purge_blank_edit(WorkItem& item);
    bool categorymembers(WorkItem& item);
    bool ask(WorkItem& item);
    bool allpages(WorkItem& item);
    bool allredirects(WorkItem& item);
    bool allnamespace(WorkItem& item);

    // The actions of API requests that change the wiki.
    static bool is_write_action(const std::string& action);
    // What the journal keeps of a write before it is sent: its fields
    // without the token, texts and files as SHA-1 and length.
    static RunJournal::Json write_plan(const WorkItem& item);

    // Text shown for an API error code (the table, else the cleaned `info`).
    static QString error_text(const std::string& code, const std::string& info);
    // What the error line says: for the common codes a Chinese sentence,
    // then "原文：" and the wiki's own text; otherwise error_text.
    static QString explained_error_text(const std::string& code, const std::string& info);

protected:
    void write_log_line(const QString& line) override;
    void execute(WorkItem& item) override;
    bool halted() const override { return session_ && session_->lost(); }

private:
    friend class PageBatchReader;
    // A page of a batched read: its lines, files, result, step and count.
    void deliver_page(const WorkItem& item, const Json& wanted, PageRead& page);
    // The list-style listings share one loop.
    bool list_all(WorkItem& item, bool redirects);
    bool wait_seconds(double seconds);
    // Waits `seconds`, telling the runner why (`shown`, with %1 for the seconds).
    bool reported_wait(long long seconds, const QString& shown);
    // Plain multipart fields as [null, value] pairs.
    static Json files_params(std::initializer_list<std::pair<const char*, std::string>> fields);
    bool answer_empty() const;
    // An edit resting on `read`: it fails with `*conflict` set when the page
    // changed (or came into being) after the read; no error line then.
    bool edit_resting_on(WorkItem& item, const PageRevision& read, bool* conflict);
    void between_read_and_write(const std::string& title, int attempt);
    // True (and the current item marked as not done) once the sign-in is
    // known to be lost: nothing more is sent.
    bool session_halts();
    // Stamps a write with assert=user and the shared token; gives the token sent.
    std::string stamp_write(WorkItem& item);
    std::string fetch_token();
    // How the item just carried out counts in the run's totals.
    void count_item(const WorkItem& item);
    // The retry rules act through the worker's log and clock.
    void retry_message(const QString& line) override { log_message(line); }
    void retry_error(const QString& line) override { log_error(line); }
    bool retry_wait(double seconds) override { return wait_seconds(seconds); }
    bool retry_wait_reported(long long seconds, const QString& shown) override {
        return reported_wait(seconds, shown);
    }
    // The item's request as sent: its fields with format and maxlag added.
    HttpRequest api_request(WorkItem& item) const;
    // A resumed write whose earlier request had landed after all: skipped.
    bool landed_before(const WorkItem& item);
    // call_api's attempts; `entry` is the journal entry of a write (0: none,
    // `attempts` may then be null), whose rounds of sending `*attempts` counts.
    bool call_api_attempts(WorkItem& item, int n, long long entry, int* attempts);
    // A write under a dry run: journaled and logged, not sent.
    void plan_dry_write(WorkItem& item);
    // The journal's result line for a write's entry after call_api_attempts.
    void journal_result(long long entry, const std::string& action, bool ok,
                        std::uint64_t answers_before, int attempts);
    // The journal lost a line: the write is not sent and the run is
    // stopped (said once per run). Gives false.
    bool journal_broken();
    // The write gate's say on a write; true when it is not to be sent (then
    // logged, journaled as the gate asked and counted as skipped).
    bool gate_holds_back(WorkItem& item);
    // The page's current revision without handing it to the task.
    PageRevision fetch_revision(const std::string& title);

    std::string api_url_;
    RunnerLink* runner_link_ = nullptr;
    std::atomic_bool stop_requested_{false};
    int permission_level_ = kLevelBot;
    int sleep_time_ = 2;
    int maxlag_ = 5;
    ClockPtr clock_;
    std::function<void(const std::string&, int)> between_read_and_write_;
    std::optional<Json> result_;
    bool last_edit_nochange_ = false;
    std::shared_ptr<SessionState> session_;
    std::shared_ptr<RunJournal> journal_;
    bool dry_run_ = false;
    std::shared_ptr<WriteGate> write_gate_;
    std::shared_ptr<ApiLimits> limits_;
    // What this worker was made with: helpers of a batched read get the same.
    Options options_;
    // Answers parsed so far (tells a fresh answer from the last one kept).
    std::uint64_t answers_ = 0;
    // The last request went out and no answer came back (cut off, timed out).
    bool last_answer_lost_ = false;
    // The API error an item's hook dealt with during the journaled write
    // under way (null: none).
    Json handled_error_;
    // The read an edit in progress rests on (edit_resting_on), for the journal.
    const PageRevision* resting_read_ = nullptr;
    // Per item, on the worker's thread: the operation's answer, and whether
    // the item ended unchanged, was skipped, or was cut short by a lost sign-in.
    bool last_ok_ = false;
    bool item_unchanged_ = false;
    bool item_skipped_ = false;
    // The write gate found the item's write done by an earlier run.
    bool item_done_before_ = false;
    // The write being sent was sent before without an answer: the result
    // line for an answer that says it is done already (null otherwise).
    RunJournal::Json if_done_already_;
    bool done_already_ = false;
    bool item_interrupted_ = false;
    // The item's write was planned under a dry run, not sent.
    bool item_dry_ = false;
    // Made last: it logs and waits through the worker and reads its stop flag.
    RequestCore requests_;
};

}  // namespace zelvo
