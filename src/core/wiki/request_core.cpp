/*
 * Sends one worker's request and repeats it until an answer, a failure that would only recur, a
 * stop or the attempt limit ends the loop. After a failed attempt the reason is put into words and
 * remembered, then the outage gate and RetryPolicy settle in that order whether another follows.
 * The status of an answer is not examined here; that is left to the caller. One mutex guards the
 * jar choice and the last failure, which other threads may read meanwhile.
 */
#include "wiki/request_core.h"

#include <string>

namespace zelvo {
namespace {

// For TooLarge, r.error must already hold the limit's size, which send() writes there first.
QString failure_text(const HttpResponse& r) {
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
            // Both values go into one arg() call, so an escape such as %20 in the proxy address is
            // not taken for a place marker.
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

RequestCore::RequestCore(Options o, RetryHost& host, const std::atomic_bool& stop)
    : api_url_(std::move(o.api_url)),
      shared_jar_(std::move(o.cookies)),
      agent_(std::move(o.agent)),
      timeout_(o.timeout),
      max_body_bytes_(o.max_body_bytes),
      outage_(std::move(o.outage)),
      in_run_(o.in_run),
      host_(host),
      stop_(stop),
      transport_(o.ca_bundle) {
    // The transport gets the flag's address, so a stop raised later reaches a running transfer.
    // The flag must outlive this object.
    transport_.set_stop_flag(&stop_);
    transport_.set_proxy(o.proxy);
}

CookieJarPtr RequestCore::cookie_jar() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_jar_ ? own_jar_ : shared_jar_;
}

QString RequestCore::last_failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_failure_;
}

NetFailure RequestCore::last_failure_kind() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_failure_kind_;
}

void RequestCore::remember(const QString& why, NetFailure kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_failure_ = why;
    last_failure_kind_ = kind;
}

void RequestCore::prepare_jar() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An own jar is final: even when the shared jar fills later, this worker keeps the cookies it
    // has collected.
    if (own_jar_) return;
    // A worker that meets an empty jar keeps the answers' cookies to itself,
    // so an anonymous session never leaks into the signed-in user's jar.
    if (!shared_jar_ || shared_jar_->empty()) {
        own_jar_ = std::make_shared<CookieJar>();
        transport_.set_cookie_jar(own_jar_);
    } else if (transport_.cookie_jar() != shared_jar_) {
        transport_.set_cookie_jar(shared_jar_);
    }
}

void RequestCore::stamp(HttpRequest& req) const {
    req.headers = agent_;
    req.timeout_seconds = timeout_;
    req.max_body_bytes = max_body_bytes_;
}

std::optional<HttpResponse> RequestCore::send(HttpRequest req, StopRule rule) {
    if (rule == StopRule::PageRead && stop_) return std::nullopt;
    const bool stop_ends_attempts = rule == StopRule::Api;
    stamp(req);
    RetryPolicy policy(host_, QString());
    for (int k = 1;; ++k) {
        // Chosen anew for each attempt, so a shared jar that has become empty since the last one
        // is replaced by an own jar.
        prepare_jar();
        HttpResponse r = transport_.perform(req);
        if (r.ok) {
            remember(QString(), NetFailure::None);
            if (outage_) outage_->answered();
            return r;
        }
        // The limit itself becomes the error text: 64 * 1024 * 1024 bytes reads "64 MiB", while
        // 1500000, no whole number of MiB, is given in bytes.
        if (r.failure == NetFailure::TooLarge) {
            const std::int64_t mib = 1024 * 1024;
            r.error = max_body_bytes_ % mib == 0 ? std::to_string(max_body_bytes_ / mib) + " MiB"
                                                 : std::to_string(max_body_bytes_) + "字节";
        }
        const QString why = failure_text(r);
        // Stored before any return below, so last_failure() can explain a nullopt after a stop
        // too.
        remember(why, r.failure);
        if (r.failure == NetFailure::Stopped || (stop_ends_attempts && stop_)) return std::nullopt;
        // The same certificate or the same oversized answer would come again.
        if (r.failure == NetFailure::Certificate || r.failure == NetFailure::TooLarge) {
            policy.unrepeatable(why);
            return std::nullopt;
        }
        // Several requests of the run in a row without an answer: the server
        // is down, and the run waits for it rather than using up its items.
        const bool pausing = outage_ && in_run_;
        // When the gate already reports the server down, the first failed attempt is enough to
        // wait. Otherwise gave_up() is reached only from attempt 5 on, when the request's own
        // attempts are used up.
        if (pausing &&
            (outage_->down() || (k >= RetryPolicy::kTransportAttempts && outage_->gave_up()))) {
            bool waited = false;
            if (!ride_out_outage(&waited)) return std::nullopt;
            // The loop's increment turns 0 into 1, so a request that sat out an outage has all
            // five attempts again. Without a wait, the failure goes on to no_answer(), which gives
            // up at attempt 5.
            if (waited) {
                k = 0;
                continue;
            }
        }
        switch (policy.no_answer(k, r.failure, why, in_run_)) {
            case RetryStep::Retry:
                break;
            case RetryStep::GiveUp:
                return std::nullopt;
            case RetryStep::Interrupted:
                // A page read goes round again at once after an interrupted wait; an API call ends
                // here.
                if (stop_ends_attempts) return std::nullopt;
                break;
        }
    }
}

bool RequestCore::ride_out_outage(bool* waited) {
    // The probe uses the worker's own transport, proxy and jar, so its success shows that this
    // path works again. Its result is not remembered: last_failure() keeps the failure that led
    // here.
    auto probe = [this] {
        prepare_jar();
        HttpRequest req;
        req.url = api_url_;
        stamp(req);
        req.query = {{"action", "query"}, {"meta", "siteinfo"}, {"format", "json"}};
        return transport_.perform(req).ok;
    };
    auto pause = [this](int seconds) { return host_.retry_wait(seconds); };
    auto log = [this](const QString& line) { host_.retry_message(line); };
    return outage_->ride_out(probe, pause, stop_, log, waited);
}

}  // namespace zelvo
