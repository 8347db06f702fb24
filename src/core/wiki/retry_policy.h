#pragma once
#include <QString>

#include <functional>
#include <string>

#include "net/http_transport.h"

namespace zelvo {

class SessionState;

// What the retry rules let a request do next.
enum class RetryStep {
    Retry,        // send it again
    GiveUp,       // the request fails (the rule said why in the log)
    Interrupted,  // the wait before the next attempt was cut short by the stop flag
};

// The side of a worker the retry rules act through: its log and its waits.
class RetryHost {
public:
    virtual ~RetryHost() = default;
    virtual void retry_message(const QString& line) = 0;
    virtual void retry_error(const QString& line) = 0;
    // Waits; false when the stop flag ended the wait.
    virtual bool retry_wait(double seconds) = 0;
    // Waits, telling the runner why (`shown`, with %1 for the seconds).
    virtual bool retry_wait_reported(long long seconds, const QString& shown) = 0;
};

// The retry rules of one request, one method per kind of trouble: each logs
// what happened, waits as long as the rule says and tells whether to send
// again. Made for each request; it counts the item's retries (some rules
// allow five) apart from the waits the server asked for, which are bounded
// on their own. Methods that log a page name use `title` (may be empty).
class RetryPolicy {
public:
    // Waits that a server asks for (maxlag, 429, 503 with Retry-After, a
    // read-only wiki) do not use up an item's retries; this bounds them.
    static constexpr int kMaxServerWaits = 40;
    static constexpr int kFirstServerWait = 5;  // seconds, doubled on each repeat
    static constexpr int kLongestServerWait = 120;
    // Attempts of one request that gets no answer at all.
    static constexpr int kTransportAttempts = 5;
    // Retries of an item for the rules that count them.
    static constexpr int kItemRetries = 5;

    RetryPolicy(RetryHost& host, QString title, int retries_used = 0)
        : host_(host), title_(std::move(title)), retries_(retries_used) {}

    // ---- no answer (one call per failed attempt, `attempt` from 1)
    // A refused or cut connection, or a time-out: up to kTransportAttempts,
    // waiting a little longer each time. `in_run`: a run's item, which waits
    // as long as a restarting server needs; otherwise (a sign-in, a rights
    // check someone waits for) as after a 503.
    RetryStep no_answer(int attempt, NetFailure failure, const QString& why, bool in_run);
    // A certificate failure or an oversized answer: the same would come again.
    RetryStep unrepeatable(const QString& why);

    // ---- HTTP statuses
    // 429: the server asks for fewer requests.
    RetryStep too_many_requests(const HttpResponse& resp);
    // 503 with Retry-After: the server asks to come back later.
    RetryStep unavailable_retry_after(const HttpResponse& resp);
    // 502, 503 or 504 without Retry-After: a gateway or a busy server.
    RetryStep server_error(long status, const std::string& reason);
    // 3xx: never followed, since the request would carry the session.
    RetryStep redirect(long status, const std::string& location);
    // 403.
    RetryStep forbidden();
    // Any other status but 200.
    RetryStep unexpected_status(long status);

    // ---- API errors in a 200 answer
    // maxlag: the wiki's database replicas lag behind.
    RetryStep maxlag(const HttpResponse& resp);
    // readonly: the wiki is read-only for a while (maintenance).
    RetryStep read_only(const HttpResponse& resp);
    // ratelimited: the account's edit rate limit.
    RetryStep rate_limited();
    // internal_api_error_DBConnectionError.
    RetryStep database_error();
    // badtoken: one fresh token, fetched once for every worker (`fetch`
    // gives "" on failure), may cure a stale one (`sent`); a second one in
    // the same request means the sign-in is gone.
    RetryStep bad_token(SessionState& session, const std::string& sent,
                        const std::function<std::string()>& fetch);
    // The wiki no longer knows the signed-in user: nothing more is sent
    // until the sign-in is renewed.
    RetryStep session_expired(SessionState& session);

    int server_waits() const { return server_waits_; }
    int retries() const { return retries_; }

    // Retry-After in whole seconds: a number, or an HTTP date; 0 when absent
    // or unreadable.
    static long long retry_after_seconds(const HttpResponse& resp);
    // The wait before server wait `count` (from 1): kFirstServerWait doubled
    // on each repeat up to kLongestServerWait, never shorter than Retry-After.
    static long long server_wait_seconds(const HttpResponse& resp, int count);

private:
    // A wait the server asked for (`why` in the log, `shown` for the window).
    RetryStep server_wait(const HttpResponse& resp, const QString& why, const QString& shown);
    QString where() const;

    RetryHost& host_;
    QString title_;
    int retries_ = 0;
    int server_waits_ = 0;
    bool token_refreshed_ = false;
};

}  // namespace zelvo
