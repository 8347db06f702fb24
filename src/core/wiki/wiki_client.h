#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

#include "app/clock.h"
#include "net/cookie_jar.h"
#include "wiki/account_level.h"
#include "wiki/api_worker.h"
#include "wiki/runner_link.h"
#include "wiki/worker_pool.h"

namespace zelvo {

// The client of one wiki of the farm. Queued operations put one work item on
// the work queue and return at once; the facade's own pool of ApiWorker
// workers carries them out. Callers wait with wait_threads() and take results with
// get_result().
//
// Threads: every operation but stop() is called by one thread at a time (the
// task runner, or the login dialog for the sign-in). stop() may be called
// from the interface thread while a run lasts.
class WikiClient {
public:
    // `cookies` is the signed-in user's jar (null for the sign-in);
    // `project` receives the log lines and progress steps of a run (null:
    // lines go to standard output). The base address comes from
    // ProgramSettings::current().
    explicit WikiClient(const QString& key, const QString& name = QString(),
                        CookieJarPtr cookies = nullptr, RunnerLink* project = nullptr);
    ~WikiClient();
    WikiClient(const WikiClient&) = delete;
    WikiClient& operator=(const WikiClient&) = delete;

    // ---- settings, each applied to workers started afterwards
    bool set_summary(const QString& summary);
    void set_sleep_time(int seconds);
    // A limit of 0 or less is refused: the previous limit stays.
    void set_timeout(int seconds);
    // Where lines, steps, counts and the renewal question go (workers
    // started afterwards).
    void set_project(RunnerLink* project) { runner_link_ = project; }
    // Tests replace the clock of retries and pauses.
    void set_clock(ClockPtr clock) { clock_ = clock ? std::move(clock) : real_clock(); }
    // Tests only: code run between the read an edit rests on and its write
    // (page title, attempt from 1), e.g. another account's edit of the page.
    void set_between_read_and_write(std::function<void(const std::string&, int)> hook) {
        between_read_and_write_ = std::move(hook);
    }

    // The run's journal and dry-run switch (workers started afterwards).
    void set_journal(std::shared_ptr<RunJournal> journal, bool dry_run) {
        journal_ = std::move(journal);
        dry_run_ = dry_run;
    }
    bool dry_run() const { return dry_run_; }
    const std::shared_ptr<RunJournal>& journal() const { return journal_; }
    // Asked before each write of the run whether it goes out (workers
    // started afterwards); null: all go out.
    void set_write_gate(std::shared_ptr<WriteGate> gate) { write_gate_ = std::move(gate); }

    // ---- pool control
    // Waits for the pool. When the wiki dropped the sign-in meanwhile, logs
    // the expiry line once and asks the project to renew it: after a renewal
    // the workers go on with the items not yet done; otherwise those items
    // are dropped and sign_in_expired() is true.
    void wait_threads();
    // Takes every result now on the result queue, in queue order.
    std::vector<Json> get_result() { return pool_.get_result(); }
    // Workers at most (applied as items are queued).
    void set_thread_number(int number) { pool_.set_thread_number(number); }
    int thread_number() const { return pool_.thread_number(); }
    // Names of the workers now in the pool (for diagnostics and tests).
    std::vector<QString> thread_names() { return pool_.thread_names(); }
    void reset();  // lowers the stop flag
    // Raises the stop flag, empties the work queue and stops every pooled
    // worker, all under the work queue's lock. Any thread.
    void stop();
    bool state_stop() const { return state_stop_.load(); }

    // ---- sign-in and rights: synchronous, one worker each
    // The client login's answer (nullopt when none came). On status PASS the
    // sign-in's cookies become this facade's jar (see cookies()).
    // Refused without sending anything when the address is http:// and
    // allow_insecure_http is off (last_failure() then says why).
    std::optional<Json> login(const QString& user_name, const QString& password);
    // One step of a sign-in as the windows and the command line see it.
    struct SignIn {
        enum class State { Passed, NeedsCode, Failed };
        State state = State::Failed;
        // Failed: why, and what the user can do. NeedsCode: empty at the
        // first request for a code, else why the last code was refused.
        QString message;
    };
    // Signs in: a name "账号@机器人名" with its bot password through
    // action=login, any other through clientlogin. Passed: the sign-in's
    // cookies are this facade's jar. NeedsCode: the account uses two-step
    // verification; continue_sign_in() sends the code.
    SignIn sign_in(const QString& user_name, const QString& password);
    // The six-digit code of a sign-in that asked for it.
    SignIn continue_sign_in(const QString& code);
    // A name of the form "账号@机器人名" (MediaWiki names cannot hold "@").
    static bool is_bot_password_name(const QString& user_name) {
        return user_name.contains(QLatin1Char('@'));
    }
    // The rights the signed-in account holds on this wiki, as the last
    // check_usergroups() read them.
    const QStringList& rights() const { return rights_; }
    // Whether the last check_usergroups() answer listed the rights at all.
    bool rights_known() const { return rights_known_; }

    // Why the last sign-in or one-shot request got no answer, in Chinese;
    // empty when it got one.
    const QString& last_failure() const { return last_failure_; }
    // The farm's user-profile answer ({"profile": {"name", "id"}}), or nullopt.
    std::optional<Json> get_zelvouserinfo();
    // The account's level; a positive one becomes the facade's level.
    // kSignInExpired when the wiki answered for an anonymous visitor although
    // the facade holds a sign-in.
    AccountLevel check_usergroups();
    static constexpr AccountLevel kSignInExpired = kLevelSignInExpired;
    // A new sign-in's cookies for this facade (copied into the shared jar,
    // which keeps its identity); clears sign_in_expired().
    void adopt_cookies(const CookieJarPtr& jar);
    // True when a usable CSRF token was obtained (stored as edit_token(),
    // the one place every queued write takes its token from when sent).
    // false with sign_in_expired() when the wiki gave the anonymous token.
    bool get_edit_token();

    // ---- page writes (queued)
    void edit(const QString& title, const QString& text, const QString& filepath = QString(),
              const QString& summary = QString());
    void upload_image(const QString& image_name, const QByteArray& image, const QString& image_path,
                      const QString& image_type = QStringLiteral("png"), bool overwrite = false,
                      bool keepfile = false, const QString& text = QString());
    // The same upload, but the worker reads the image from image_path when it
    // carries the command out, so a queue of many images holds no image bytes.
    void upload_image_file(const QString& image_name, const QString& image_path,
                           const QString& image_type = QStringLiteral("png"),
                           bool overwrite = false, bool keepfile = false,
                           const QString& text = QString());
    void delete_page(const QString& title, const QString& reason = QString());
    void undelete(const QString& title, const QString& reason = QString());
    void move(const QString& title, const QString& new_title, const QString& summary = QString(),
              bool movetalk = false, bool movesubpages = false, bool noredirect = false,
              bool delete_target = false);
    // An edit of `title` rebuilt by `rebuild` from the page's current text,
    // resting on the revision it was rebuilt from; `text` is what the mirror
    // `filepath` gets once the page holds what the task wants. `base` is the
    // page as read ahead by read_pages (a result with "read", "rawtext" and
    // the revision); null: the page is read for the edit.
    void rebuilt_edit(const QString& title, const QString& text,
                      std::shared_ptr<const EditRebuild> rebuild,
                      const QString& filepath = QString(), const QString& summary = QString(),
                      const Json& base = Json());
    // An edit of an existing page resting on revision `baserevid`: any newer
    // revision makes it an edit conflict, never overwritten.
    void edit_on_revision(const QString& title, const QString& text, const QString& baserevid,
                          const QString& summary = QString());
    // Makes the file's version `archive_name` (its imageinfo archivename)
    // the current one again. `restored_sha1`, that version's SHA-1, goes
    // into the journal, so the revert itself can be checked and undone.
    void filerevert(const QString& file_name, const QString& archive_name,
                    const QString& comment = QString(),
                    const std::string& restored_sha1 = std::string());

    // A write built elsewhere (a reviewed plan being applied): `item` names
    // the worker's operation ("edit", "upload", "delete", "undelete",
    // "move", "purge") and carries the request in "params", as the
    // operations above build it; its error hook may deal with the wiki's
    // error first. Sent, journaled and gated like every other write.
    void submit_write(WorkItem item);

    // ---- reads and purges (queued)
    // Result {"title", "rawtext"} per page read.
    void raw(const QString& title, const QString& filepath = QString(),
             const QString& wikitextpath = QString(), bool notice = true);
    // One result: page id (as text) -> record with "pageid", "title",
    // "revid", "timestamp", "sha1", "contentmodel" and "content", read in
    // batches; pages that do not exist (deleted since) are left out.
    void raw_by_id_list(const std::vector<long long>& page_ids);

    // A page of read_pages: its title as the caller has it, and where its
    // source is saved (as raw() saves it; empty: not saved).
    struct PageToRead {
        QString title;
        QString filepath;
        QString wikitextpath;
    };
    struct ReadPagesOptions {
        bool keep_text = false;    // a {"title", "rawtext"} result per page found
        bool keep_states = false;  // a {"title", "read": found|missing|failed} result per page
        // Each page is an item of the run: one progress step and one count.
        bool items = true;
        bool notice = true;  // the pages' ordinary lines are shown
        // Results also carry "revid", "timestamp" and "starttimestamp": what
        // an edit resting on the read sends back.
        bool keep_revision = false;
    };
    // Reads the current source of many pages in batches (one worker, one
    // request per batch) and handles each page as raw() would: its own
    // line, saved files, result, progress step and count, in the order
    // given. Results (when asked) carry "rawtext" and "read" together.
    void read_pages(const std::vector<PageToRead>& pages, const ReadPagesOptions& options);
    // The state of many pages, read in batches like read_pages but without
    // their text: `prop` (e.g. "info|revisions") with the newest revision's
    // `rvprop` fields. One result, in the order given: a list of {"title"
    // (as given), "read": found|missing|invalid|failed, "page" (the wiki's
    // page record, when found or missing)}. No result when stopped.
    void read_page_states(const std::vector<std::string>& titles, const std::string& prop,
                          const std::string& rvprop);
    // Titles joined by "|". A counted purge adds its pages to the run's
    // totals; an uncounted one (a side step after the run's own pages) only
    // its failures.
    void purge(const QString& titles, bool counted = true);
    // One API read (GET; format and the rest are added): one result, the
    // parsed answer, or null when none came.
    void query(const Json& params);
    // `read_state`: the page was read ahead by read_pages (its "read"
    // result); the purge then edits without reading it again.
    void purge_blank_edit(const QString& title, const QString& filepath = QString(),
                          const QString& wikitextpath = QString(),
                          const QString& read_state = QString());

    // ---- listings (queued; one result each)
    void categorymembers(const QString& category);  // list of {pageid, ns, title, timestamp}
    void smw_query(const QString& query);           // page name -> record
    void allpage(long long namespace_id);           // list of {pageid, ns, title}
    void allredirects(long long namespace_id);      // list of {fromid, ns, title (the target)}
    // Waits for the pool; namespace id -> local name (empty when none came).
    std::map<long long, QString> allnamespace();

    // ---- state
    const QString& key() const { return key_; }
    const QString& url() const { return url_; }
    const QString& api_url() const { return api_url_; }
    CookieJarPtr cookies() const { return cookies_; }
    QString edit_token() const { return QString::fromStdString(session_->token()); }
    // The wiki dropped the sign-in and it was not renewed: the run is over.
    bool sign_in_expired() const { return expired_.load(); }
    const QString& summary() const { return summary_; }
    int permission_level() const { return permission_level_; }
    int sleep_time() const { return sleep_time_; }
    int timeout() const { return timeout_; }

private:
    // The facade's workers, made with its settings of the moment; their
    // lines go where the facade's go.
    class Pool : public WorkerPool {
    public:
        explicit Pool(WikiClient& owner) : owner_(owner) {}
        void name(const QString& name, const QString& title) {
            pool_name_ = name;
            log_title_ = title;
        }
        using WorkerPool::ensure_worker;
        using WorkerPool::log_message;
        using WorkerPool::queue_item;
        WorkQueue& work_queue() { return *work_queue_; }
        const std::shared_ptr<WorkQueue>& work_queue_ptr() const { return work_queue_; }
        const std::shared_ptr<ResultQueue>& result_queue_ptr() const { return result_queue_; }
        // Guarded by work_queue().mutex().
        std::vector<std::shared_ptr<PoolWorker>>& workers() { return workers_; }

    protected:
        std::shared_ptr<PoolWorker> make_worker() override { return owner_.make_worker(); }
        void write_log_line(const QString& line) override { owner_.write_log_line(line); }

    private:
        WikiClient& owner_;
    };

    void write_log_line(const QString& line);
    void log_message(const QString& message) { pool_.log_message(message); }
    void queue_item(WorkItem item) { pool_.queue_item(std::move(item)); }
    void queue_page_action(const char* action, const QString& title, const QString& reason);
    std::shared_ptr<PoolWorker> make_worker();
    // Runs one item on a worker outside the pool and returns its last answer.
    std::optional<Json> one_shot(WorkItem item, CookieJarPtr* jar_used = nullptr);
    ApiWorker::Options worker_options() const;
    // Reads a clientlogin answer (PASS, UI, FAIL, RESTART, REDIRECT).
    SignIn client_login_step(const std::optional<Json>& answer, const CookieJarPtr& jar);
    SignIn no_answer_step() const;
    // New cookies for the lost sign-in, then a new token; true when usable.
    bool renew(const CookieJarPtr& jar);

    QString key_;
    QString url_;
    QString api_url_;
    FieldList user_agent_;
    CookieJarPtr cookies_;
    RunnerLink* runner_link_ = nullptr;
    std::shared_ptr<SessionState> session_ = std::make_shared<SessionState>();
    std::shared_ptr<OutageGate> outage_ = std::make_shared<OutageGate>();
    std::atomic_bool expired_{false};
    QString summary_ = QStringLiteral("by Kestrin_Bot");
    int permission_level_ = kLevelBot;
    QStringList high_rights_groups_;
    int sleep_time_ = 1;
    int timeout_ = 30;
    std::atomic_bool state_stop_{false};
    ClockPtr clock_ = real_clock();
    std::function<void(const std::string&, int)> between_read_and_write_;
    std::shared_ptr<RunJournal> journal_;
    bool dry_run_ = false;
    std::shared_ptr<WriteGate> write_gate_;
    std::shared_ptr<ApiLimits> limits_ = std::make_shared<ApiLimits>();
    std::string ca_bundle_;
    ProxySetting proxy_;
    std::string login_return_url_;
    int maxlag_ = 5;
    std::int64_t max_body_bytes_ = 64LL * 1024 * 1024;
    bool allow_insecure_http_ = false;
    QString last_failure_;
    NetFailure last_failure_kind_ = NetFailure::None;
    QStringList rights_;
    bool rights_known_ = false;
    // The half-done sign-in between sign_in() and continue_sign_in().
    CookieJarPtr pending_jar_;
    // The jar of the last login() request, whatever its answer.
    CookieJarPtr last_jar_;
    // The worker of a one-shot command while it runs, so that stop() reaches it.
    std::shared_ptr<ApiWorker> one_shot_worker_;
    // Last: its workers end before the rest of the facade goes.
    Pool pool_{*this};
};

}  // namespace zelvo
