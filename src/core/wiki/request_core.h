#pragma once
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/cookie_jar.h"
#include "net/http_transport.h"
#include "wiki/outage_gate.h"
#include "wiki/retry_policy.h"

namespace zelvo {

// The sending path of one worker: a request with the worker's headers, time
// limit and body limit, sent over one easy handle kept alive across its
// requests, with up to five attempts (RetryPolicy's no-answer rules), the
// run's pause while the server is out of reach, and the cookie jar chosen
// for it. It logs and waits through the worker (RetryHost) and ends its
// attempts on the worker's stop flag.
//
// Thread-safety: send() belongs to the worker's thread; cookie_jar() and
// the last failure may be read from any thread.
class RequestCore {
public:
    struct Options {
        std::string api_url;   // lower-cased already
        CookieJarPtr cookies;  // the facade's jar, may be null
        FieldList agent;       // request headers
        int timeout = 30;      // seconds per attempt
        std::int64_t max_body_bytes = 64LL * 1024 * 1024;
        std::string ca_bundle;  // extra trusted CA file, may be empty
        ProxySetting proxy;
        // Shared by the workers of a run; null: no pause.
        std::shared_ptr<OutageGate> outage;
        // A run's item (there is a runner): the run pauses for an outage and
        // a refused connection waits as long as a restarting server needs.
        bool in_run = false;
    };

    // How a stop raised meanwhile ends a request's attempts. An API call
    // (its loop checks the flag before each send) ends them on any stop; a
    // page read is not sent once the flag is up, and after that only a
    // transfer the stop cut short ends them.
    enum class StopRule { Api, PageRead };

    RequestCore(Options options, RetryHost& host, const std::atomic_bool& stop);

    // The request sent with up to five attempts (one for a certificate
    // failure or an oversized answer, which would come again the same way);
    // nullopt when no answer came (last_failure() says why).
    std::optional<HttpResponse> send(HttpRequest request, StopRule rule);

    // The jar used last: the facade's, or an own one when the worker met an
    // empty jar (sign-in).
    CookieJarPtr cookie_jar() const;
    // Why the last request got no answer (in Chinese, with libcurl's text);
    // empty when it got one.
    QString last_failure() const;
    NetFailure last_failure_kind() const;

private:
    void prepare_jar();
    void remember(const QString& why, NetFailure kind);
    // Waits with the other workers until the server answers a probe; false
    // when stopped. `*waited`: the server had been out of reach.
    bool ride_out_outage(bool* waited);
    // Sets the worker's headers and limits on a request.
    void stamp(HttpRequest& req) const;

    std::string api_url_;
    CookieJarPtr shared_jar_;
    CookieJarPtr own_jar_;
    FieldList agent_;
    int timeout_ = 30;
    std::int64_t max_body_bytes_ = 64LL * 1024 * 1024;
    std::shared_ptr<OutageGate> outage_;
    bool in_run_ = false;
    RetryHost& host_;
    const std::atomic_bool& stop_;
    HttpTransport transport_;
    QString last_failure_;
    NetFailure last_failure_kind_ = NetFailure::None;
    mutable std::mutex mutex_;
};

}  // namespace zelvo
