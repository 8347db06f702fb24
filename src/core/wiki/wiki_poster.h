#pragma once
#include <QString>

#include <atomic>
#include <optional>

#include "app/clock.h"
#include "net/cookie_jar.h"
#include "net/http_transport.h"
#include "wiki/runner_link.h"
#include "wiki/session_state.h"
#include "wiki/threading_tovak.h"

namespace zelvo {

// The worker of the wiki client: carries out work items against one wiki's
// action API (dispatch, progress step and pause per item), with the shared
// request core (retries, cookies, error reporting). One easy handle per
// worker, kept alive across its requests.
//
// Thread-safety: everything but stop() belongs to the worker's own thread
// while it runs; result() and cookie_jar() may be read after join().
class WikiPoster : public ThreadTovak {
public:
    struct Options {
        std::string api_url;                  // lower-cased at construction
        CookieJarPtr cookies;                 // the facade's jar, may be null
        FieldList agent;                      // request headers
        RunnerLink* project = nullptr;        // the run's runner, null for one-shot workers
        int permission_level = 1;
        int sleep_time = 2;                   // seconds after each command
        int timeout = 30;                     // seconds per attempt
        ClockPtr clock;                       // real clock when null
        std::string ca_bundle;                // extra trusted CA file, may be empty
        // The facade's sign-in: the token writes are sent with, and whether
        // the wiki dropped it. Null: items carry their own token.
        std::shared_ptr<SessionState> session;
    };

    WikiPoster(std::shared_ptr<WorkQueue> que_in, std::shared_ptr<ResultQueue> que_out, Options options);
    ~WikiPoster() override;

    // Raises the stop flag: the current request's retries end and every later
    // item is skipped. Any thread.
    void stop() { _state_stop = true; }
    bool stopped() const { return _state_stop.load(); }

    // The last answer read: parsed JSON of the last 200 answer, or the text
    // (a JSON string) of the last page read; nullopt when none came.
    const std::optional<Json>& get_result() const { return result_; }
    // The jar the worker used last: the facade's, or its own when it started
    // with an empty one (sign-in).
    CookieJarPtr cookie_jar() const;

    // One command: dispatch with the catch-all line. Public for the facade's tests.
    void do_(WorkItem& item);

    // Request core; true on a 200 answer without an API error, or with one
    // that the item's hook dealt with. `result` then holds the answer.
    bool _call(WorkItem& item, int retry = 0);
    bool _call_error(WorkItem& item, const Json& error);
    void _error_code(const Json& error, const WorkItem* item = nullptr);

    std::optional<HttpResponse> _post(const std::string& address, const FieldList* query,
                                      const std::vector<MultipartField>* parts);
    std::optional<HttpResponse> _get(const std::string& address, const FieldList& query);
    std::optional<HttpResponse> _purely_get(const std::string& address);

    // Operations named by the items' `action`.
    bool login(WorkItem& item);
    bool zelvouserinfo(WorkItem& item);
    bool check_usergroups(WorkItem& item);
    bool get_edit_token(WorkItem& item);
    bool edit(WorkItem& item);
    bool upload(WorkItem& item);
    Json exist(WorkItem& item);
    bool delete_(WorkItem& item);
    bool undelete(WorkItem& item);
    bool move(WorkItem& item, bool silent = false);
    bool move_error(WorkItem& item, const Json& error);
    bool edit_tonly(WorkItem& item);
    bool raw(WorkItem& item);
    bool raw_by_list(WorkItem& item);
    bool purge(WorkItem& item);
    bool purge_blank_edit(WorkItem& item);
    bool categorymembers(WorkItem& item);
    bool ask(WorkItem& item);
    bool allpages(WorkItem& item);
    bool allredirects(WorkItem& item);
    bool allnamespace(WorkItem& item);

    // Mirror files (forwarded to mirror_file.h).
    static int save_file(const QString& path, const QString& text);

    // Text shown for an API error code (the table, else the cleaned `info`).
    static QString error_text(const std::string& code, const std::string& info);

protected:
    void _log_output(const QString& line) override;
    void _exec(WorkItem& item) override;
    bool _halted() const override { return session_ && session_->lost(); }

private:
    // The list-style listings share one loop.
    bool list_all(WorkItem& item, bool redirects);
    bool wait_seconds(double seconds);
    // Plain multipart fields as [null, value] pairs.
    static Json files_params(std::initializer_list<std::pair<const char*, std::string>> fields);
    void prepare_jar();
    bool answer_empty() const;
    // True (and the current item marked as not done) once the sign-in is
    // known to be lost: nothing more is sent.
    bool session_halts();
    // Stamps a write with assert=user and the shared token; gives the token sent.
    std::string stamp_write(WorkItem& item);
    std::string fetch_token();
    // How the item just carried out counts in the run's totals.
    void count_item(const WorkItem& item);

    std::string api_url_;
    CookieJarPtr shared_jar_;
    CookieJarPtr own_jar_;
    FieldList agent_;
    RunnerLink* h_project_ = nullptr;
    std::atomic_bool _state_stop{false};
    int _permission_level = 1;
    int _sleep_time = 2;
    int _timeout = 30;
    ClockPtr clock_;
    HttpTransport transport_;
    std::optional<Json> result_;
    bool last_edit_nochange_ = false;
    std::shared_ptr<SessionState> session_;
    // Per item, on the worker's thread: the operation's answer, and whether
    // the item ended unchanged, was skipped, or was cut short by a lost sign-in.
    bool last_ok_ = false;
    bool item_unchanged_ = false;
    bool item_skipped_ = false;
    bool item_interrupted_ = false;
    long last_read_status_ = 0;
    mutable std::mutex jar_mutex_;
};

}  // namespace zelvo
