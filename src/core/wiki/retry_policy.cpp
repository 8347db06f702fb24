/*
 * Turns each kind of failed request into a log line, a wait through the RetryHost and a RetryStep.
 * Three counts stay apart: the attempt number passed in for unanswered requests, retries_ for the
 * item, and server_waits_ for the waits a server asks for. The rules for 429, 503 with
 * Retry-After, maxlag and a read-only wiki all end in server_wait(), which bounds and times them
 * alike. Token trouble goes through the shared SessionState, so its result reaches the other
 * workers as well.
 */
#include "wiki/retry_policy.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "wiki/outage_gate.h"
#include "wiki/session_state.h"

namespace zelvo {
QString RetryPolicy::where() const {
    return title_.isEmpty() ? QString() : QStringLiteral("操作[[%1]]时").arg(title_);
}

RetryStep RetryPolicy::no_answer(int attempt, NetFailure failure, const QString& why, bool in_run) {
    const bool timeout = failure == NetFailure::Timeout;
    // The last attempt gives up without a wait, so five attempts have at most four waits between
    // them.
    if (attempt >= kTransportAttempts) {
        if (timeout) {
            host_.retry_message(
                QStringLiteral("连续操作超时%1次，操作失败！").arg(kTransportAttempts));
        } else {
            host_.retry_error(
                QStringLiteral("%1。连续失败%2次，操作失败！").arg(why).arg(kTransportAttempts));
        }
        return RetryStep::GiveUp;
    }
    if (timeout) {
        host_.retry_message(QStringLiteral("操作超时，正在重试（第%1次）...").arg(attempt));
    } else {
        host_.retry_message(QStringLiteral("%1，正在重试（第%2次）...").arg(why).arg(attempt));
    }
    // A server that is restarting needs a moment: retrying at once would
    // use up the attempts within a second. A run's items wait longer (a
    // 20-second restart costs none of them); a sign-in or rights check,
    // which someone waits for, as long as after a 503.
    const int wait = in_run ? OutageGate::retry_wait(attempt) : std::min(attempt / 3 + 1, 5);
    // Outside a run, integer division makes the wait 1 second after attempts 1 and 2, and 2
    // seconds after attempts 3 and 4: 6 seconds in all before the last attempt.
    return host_.retry_wait(wait) ? RetryStep::Retry : RetryStep::Interrupted;
}

RetryStep RetryPolicy::unrepeatable(const QString& why) {
    host_.retry_error(QStringLiteral("%1，该请求不再重试。").arg(why));
    return RetryStep::GiveUp;
}

RetryStep RetryPolicy::too_many_requests(const HttpResponse& resp) {
    // The second text keeps its %1 unfilled, since retry_wait_reported() puts the seconds there.
    return server_wait(resp, QStringLiteral("429，服务器要求降低请求频率"),
                       QStringLiteral("请求过多，%1 秒后重试"));
}

RetryStep RetryPolicy::unavailable_retry_after(const HttpResponse& resp) {
    return server_wait(resp, QStringLiteral("503，服务器暂时不可用并要求稍后再试"),
                       QStringLiteral("服务器暂时不可用，%1 秒后重试"));
}

RetryStep RetryPolicy::server_error(long status, const std::string& reason_phrase) {
    // This rule returns Retry each time, but it counts in retries_ and so uses up what
    // unexpected_status(), rate_limited() and database_error() allow. The wait grows with the
    // count: 1 second for retries 1 and 2, 2 seconds for 3 to 5, and 5 seconds from 12 on.
    ++retries_;
    const int wait = std::min(retries_ / 3 + 1, 5);
    QString reason = QString::fromUtf8(reason_phrase.c_str());
    // HTTP/2 answers carry no reason phrase, so the standard one for the status stands in.
    if (reason.isEmpty()) reason = QString::fromStdString(standard_reason(status));
    host_.retry_message(QStringLiteral("%1，请求出错：%2。%3秒后进行第%4次重试...")
                            .arg(QString::number(status), reason, QString::number(wait),
                                 QString::number(retries_)));
    // The next attempt checks the stop flag itself.
    host_.retry_wait(wait);
    return RetryStep::Retry;
}

RetryStep RetryPolicy::redirect(long status, const std::string& location) {
    // A redirect of the API address (to another host, or from https to
    // http) is never followed: the request would carry the session.
    host_.retry_error(QStringLiteral("%1服务器要求跳转（%2）到%"
                                     "3，为安全起见不跟随跳转，该请求跳过。请检查维基地址设置。")
                          .arg(where(), QString::number(status), QString::fromStdString(location)));
    return RetryStep::GiveUp;
}

RetryStep RetryPolicy::forbidden() {
    host_.retry_message(QStringLiteral("403，请求出错。请联系Zelvo进行检查"));
    return RetryStep::GiveUp;
}

RetryStep RetryPolicy::unexpected_status(long status) {
    // Tested before counting: from 0, five calls retry and the sixth gives up. A policy made with
    // retries_used 3 has two retries left.
    if (retries_ < kItemRetries) {
        if (title_.isEmpty()) {
            host_.retry_error(QStringLiteral("连接错误（%1）。5秒后重试...").arg(status));
        } else {
            host_.retry_error(QStringLiteral("操作[[%1]]时连接错误（%2）。5秒后重试...")
                                  .arg(title_, QString::number(status)));
        }
        ++retries_;
        host_.retry_wait(5);
        return RetryStep::Retry;
    }
    if (title_.isEmpty()) {
        host_.retry_error(QStringLiteral("连接错误（%1）。出错5次，该请求跳过。").arg(status));
    } else {
        host_.retry_error(QStringLiteral("操作[[%1]]时连接错误（%2）。出错5次，该请求跳过。")
                              .arg(title_, QString::number(status)));
    }
    return RetryStep::GiveUp;
}

RetryStep RetryPolicy::maxlag(const HttpResponse& resp) {
    return server_wait(resp, QStringLiteral("维基数据库同步延迟过高（maxlag），服务器要求稍后再试"),
                       QStringLiteral("服务器延迟 %1 秒（maxlag）"));
}

RetryStep RetryPolicy::read_only(const HttpResponse& resp) {
    return server_wait(resp, QStringLiteral("维基暂时处于只读状态"),
                       QStringLiteral("维基暂时只读，%1 秒后重试"));
}

RetryStep RetryPolicy::rate_limited() {
    // The count is shared with the other counted rules: five rate-limit answers leave no retry for
    // a database error in the same request.
    if (retries_ >= kItemRetries) return RetryStep::GiveUp;
    host_.retry_message(QStringLiteral("超过限定的操作频率，10秒后重试..."));
    ++retries_;
    host_.retry_wait_reported(10, QStringLiteral("请求过多，%1 秒后重试"));
    return RetryStep::Retry;
}

RetryStep RetryPolicy::database_error() {
    if (retries_ >= kItemRetries) return RetryStep::GiveUp;
    host_.retry_message(QStringLiteral("数据库连接错误，5秒后重试..."));
    ++retries_;
    host_.retry_wait(5);
    return RetryStep::Retry;
}

RetryStep RetryPolicy::bad_token(SessionState& session, const std::string& sent,
                                 const std::function<std::string()>& fetch) {
    if (!token_refreshed_) {
        // Set before the fetch, so a failed refresh uses up the one chance too. A second badtoken
        // then goes straight to session_expired().
        token_refreshed_ = true;
        if (session.refresh_token(sent, fetch)) return RetryStep::Retry;
    }
    return session_expired(session);
}

RetryStep RetryPolicy::session_expired(SessionState& session) {
    // The mark is seen by all workers that share this session, not just by the failing request.
    session.mark_lost();
    return RetryStep::GiveUp;
}

RetryStep RetryPolicy::server_wait(const HttpResponse& resp, const QString& why,
                                   const QString& shown) {
    // Counts from 1: waits 1 to 40 are granted, and the 41st such answer fails the request.
    const int count = ++server_waits_;
    if (count > kMaxServerWaits) {
        host_.retry_error(QStringLiteral("%1%2，已等待%3次仍未恢复，该请求跳过。")
                              .arg(where(), why)
                              .arg(kMaxServerWaits));
        return RetryStep::GiveUp;
    }
    const long long wait = server_wait_seconds(resp, count);
    host_.retry_message(QStringLiteral("%1%2，%3秒后重试（第%4次等待）...")
                            .arg(where(), why, QString::number(wait), QString::number(count)));
    // A stop during this wait gives GiveUp, not Interrupted, so no further send is asked for.
    return host_.retry_wait_reported(wait, shown) ? RetryStep::Retry : RetryStep::GiveUp;
}

long long RetryPolicy::server_wait_seconds(const HttpResponse& resp, int count) {
    long long backoff = kFirstServerWait;
    // Counts 1 to 5 give 5, 10, 20, 40 and 80 seconds; count 6 reaches 160 and is cut to 120. The
    // loop ends once the limit is passed, so a high count cannot overflow. A Retry-After of 300
    // makes even the first wait 300.
    for (int i = 1; i < count && backoff < kLongestServerWait; ++i) backoff *= 2;
    backoff = std::min<long long>(backoff, kLongestServerWait);
    // Never sooner than the server asked, even past the usual longest wait.
    return std::max(backoff, retry_after_seconds(resp));
}

long long RetryPolicy::retry_after_seconds(const HttpResponse& r) {
    const std::string v = r.header("retry-after");
    if (v.empty()) return 0;
    // The empty value is handled above because all_of is true for it. With digits only, stoll can
    // fail just by overflow, which counts as no Retry-After and leaves the backoff in force.
    if (std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) {
        try {
            return std::stoll(v);
        } catch (const std::exception&) {
            return 0;
        }
    }
    // curl_getdate gives -1 for text it cannot read. The rest is measured against the local clock,
    // and a date already past means no extra wait.
    const time_t when = curl_getdate(v.c_str(), nullptr);
    if (when < 0) return 0;
    const long long left = static_cast<long long>(when - std::time(nullptr));
    return left > 0 ? left : 0;
}

}  // namespace zelvo
