// The retry rules one by one: what each kind of trouble logs, how long it
// waits and when it gives up, without a server.
#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

#include "wiki/retry_policy.h"
#include "wiki/session_state.h"

namespace zelvo::test {
namespace {

// Records the policy's lines and waits; `stop_after` waits end as if the
// stop flag had risen (negative: never).
class RecordingHost : public RetryHost {
public:
    // Messages, errors and waits are kept in call order, so a test can check which line came first
    // and which came last.
    void retry_message(const QString& line) override { lines << line; }
    // The "E:" mark lets errors share one list with plain messages, so a single comparison checks
    // both the order and the channel of a line.
    void retry_error(const QString& line) override { lines << QStringLiteral("E:") + line; }
    bool retry_wait(double seconds) override {
        waits.push_back(seconds);
        // The wait is recorded before the comparison, so an interrupted wait also appears in
        // `waits`. With stop_after = 1 the first wait returns true (1 <= 1) and the second false
        // (2 <= 1). A negative value turns into a huge size_t, which no test reaches.
        return waits.size() <= static_cast<size_t>(stop_after);
    }
    // Fills the seconds into the text's placeholder, then goes through retry_wait, so reported and
    // plain waits land in the same list and obey the same stop limit.
    bool retry_wait_reported(long long seconds, const QString& shown) override {
        shown_waits << shown.arg(seconds);
        return retry_wait(static_cast<double>(seconds));
    }

    QStringList lines;
    QStringList shown_waits;
    std::vector<double> waits;
    long long stop_after = 1000000;
};

// Builds a response that did arrive (ok is true) with the given status. An empty retry_after
// leaves the header out altogether, which is how the tests express "the server named no time".
HttpResponse answer(long status, const std::string& retry_after = std::string()) {
    HttpResponse r;
    r.ok = true;
    r.status = status;
    if (!retry_after.empty()) r.headers.emplace_back("retry-after", retry_after);
    return r;
}

using Rule = RetryStep (*)(RetryPolicy&, const HttpResponse&);

// The waits a server asks for: doubling from 5 to 120 seconds, never
// shorter than Retry-After, bounded apart from the item's retries.
TEST(RetryPolicyTest, ServerAskedWaitsGrowAndEndAtTheirBound) {
    // Each row pairs a rule with the reason it logs and the text it shows while waiting. Lambdas
    // without captures convert to the plain function pointer type Rule, so rules of different
    // names run through one loop.
    struct Case {
        const char* label;
        Rule rule;
        const char* why;
        const char* shown;
    } cases[] = {
        {"429", [](RetryPolicy& p, const HttpResponse& r) { return p.too_many_requests(r); },
         "429，服务器要求降低请求频率", "请求过多，5 秒后重试"},
        {"503 Retry-After",
         [](RetryPolicy& p, const HttpResponse& r) { return p.unavailable_retry_after(r); },
         "503，服务器暂时不可用并要求稍后再试", "服务器暂时不可用，5 秒后重试"},
        {"maxlag", [](RetryPolicy& p, const HttpResponse& r) { return p.maxlag(r); },
         "维基数据库同步延迟过高（maxlag），服务器要求稍后再试", "服务器延迟 5 秒（maxlag）"},
        {"readonly", [](RetryPolicy& p, const HttpResponse& r) { return p.read_only(r); },
         "维基暂时处于只读状态", "维基暂时只读，5 秒后重试"},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        // The policy starts with four item retries already used, so a server wait charged to the
        // item by mistake would change the count checked at the end of the loop.
        RetryPolicy policy(host, QStringLiteral("首页"), 4);
        const HttpResponse r = answer(200);
        for (int i = 0; i < RetryPolicy::kMaxServerWaits; ++i)
            ASSERT_EQ(c.rule(policy, r), RetryStep::Retry) << c.label << " wait " << i + 1;
        // One call beyond the bound must give up without another wait, which is why the number of
        // recorded waits is still exactly kMaxServerWaits.
        EXPECT_EQ(c.rule(policy, r), RetryStep::GiveUp) << c.label;
        ASSERT_EQ(host.waits.size(), static_cast<size_t>(RetryPolicy::kMaxServerWaits));
        // Doubling from 5 gives 5, 10, 20, 40, 80; the next step would be 160 and is held at 120,
        // as are the ones after it.
        const std::vector<double> first = {5, 10, 20, 40, 80, 120, 120};
        EXPECT_EQ(std::vector<double>(host.waits.begin(), host.waits.begin() + 7), first)
            << c.label;
        EXPECT_EQ(host.shown_waits.front(), QString::fromUtf8(c.shown)) << c.label;
        EXPECT_EQ(host.lines.front(), QStringLiteral("操作[[首页]]时%1，5秒后重试（第1次等待）...")
                                          .arg(QString::fromUtf8(c.why)))
            << c.label;
        // The last line is the error of the call that gave up. Its count is of waits, not of
        // calls: 40 waits took place and the 41st call ended the request.
        EXPECT_EQ(host.lines.back(),
                  QStringLiteral("E:操作[[首页]]时%1，已等待40次仍未恢复，该请求跳过。")
                      .arg(QString::fromUtf8(c.why)))
            << c.label;
        // The item's own retries were not used.
        EXPECT_EQ(policy.retries(), 4) << c.label;
    }
}

TEST(RetryPolicyTest, RetryAfterIsNeverCutShortAndAStoppedWaitGivesUp) {
    RecordingHost host;
    // With an empty title the lines start directly with the reason, without the part that names
    // the page.
    RetryPolicy policy(host, QString());
    EXPECT_EQ(policy.too_many_requests(answer(429, "300")), RetryStep::Retry);
    // 300 is above the 120-second ceiling of the doubling, and the server's figure still wins.
    EXPECT_EQ(host.waits, std::vector<double>{300});
    EXPECT_EQ(host.lines.front(),
              QStringLiteral("429，服务器要求降低请求频率，300秒后重试（第1次等待）..."));
    // A Retry-After that is not a number counts as 0, so the doubling alone then sets the wait.
    EXPECT_EQ(RetryPolicy::retry_after_seconds(answer(503, "soon")), 0);
    // The longer of the two waits is taken: for the first wait 7 beats 5, for the second the
    // doubled 10 beats 7.
    EXPECT_EQ(RetryPolicy::server_wait_seconds(answer(503, "7"), 1), 7);
    EXPECT_EQ(RetryPolicy::server_wait_seconds(answer(503, "7"), 2), 10);

    // One wait (the 300 seconds) is already on record, so the next one becomes the second and is
    // reported as stopped. A stopped server wait ends as GiveUp, not as Interrupted.
    host.stop_after = 1;
    EXPECT_EQ(policy.maxlag(answer(200)), RetryStep::GiveUp);
}

// The rules that use up the item's retries: five each, shared.
TEST(RetryPolicyTest, ItemRetriesAreFiveAndShared) {
    // These rules wait the same time at every retry, so one number per row is enough to describe
    // all five waits.
    struct Case {
        const char* label;
        RetryStep (*rule)(RetryPolicy&);
        double wait;
        const char* line;
    } cases[] = {
        {"ratelimited", [](RetryPolicy& p) { return p.rate_limited(); }, 10,
         "超过限定的操作频率，10秒后重试..."},
        {"DBConnectionError", [](RetryPolicy& p) { return p.database_error(); }, 5,
         "数据库连接错误，5秒后重试..."},
        {"status 418", [](RetryPolicy& p) { return p.unexpected_status(418); }, 5,
         "E:操作[[首页]]时连接错误（418）。5秒后重试..."},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        RetryPolicy policy(host, QStringLiteral("首页"));
        for (int i = 0; i < RetryPolicy::kItemRetries; ++i)
            ASSERT_EQ(c.rule(policy), RetryStep::Retry) << c.label;
        // The sixth call gives up without waiting; the comparison below would fail if a sixth wait
        // had been recorded.
        EXPECT_EQ(c.rule(policy), RetryStep::GiveUp) << c.label;
        EXPECT_EQ(host.waits, std::vector<double>(5, c.wait)) << c.label;
        EXPECT_EQ(host.lines.front(), QString::fromUtf8(c.line)) << c.label;

        // Retries already used by the item count against the same five.
        RecordingHost other;
        // Starting at kItemRetries stands for an item whose retries were used up earlier, so the
        // very first call must give up.
        RetryPolicy late(other, QStringLiteral("首页"), RetryPolicy::kItemRetries);
        EXPECT_EQ(c.rule(late), RetryStep::GiveUp) << c.label;
    }
    RecordingHost host;
    RetryPolicy policy(host, QString(), RetryPolicy::kItemRetries);
    EXPECT_EQ(policy.unexpected_status(418), RetryStep::GiveUp);
    // The whole list is compared, which also proves that no "retrying" line comes before the final
    // error.
    EXPECT_EQ(host.lines, QStringList{QStringLiteral("E:连接错误（418）。出错5次，该请求跳过。")});
}

TEST(RetryPolicyTest, ServerErrorsWaitLongerAsTheyRepeat) {
    RecordingHost host;
    RetryPolicy policy(host, QString());
    // Seven retries in a row pass the limit of five, so server errors are not bounded by the
    // item's retries here.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(policy.server_error(502, ""), RetryStep::Retry);
    // The values fit 1 + k/3 in whole numbers for the k-th retry: k = 2 gives 1, k = 3 gives 2, k
    // = 6 gives 3.
    EXPECT_EQ(host.waits, (std::vector<double>{1, 1, 2, 2, 2, 3, 3}));
    // An empty reason is replaced by the standard phrase for 502; a reason sent by the server,
    // such as "Busy" below, is used as it is.
    EXPECT_EQ(host.lines.front(),
              QStringLiteral("502，请求出错：Bad Gateway。1秒后进行第1次重试..."));
    EXPECT_EQ(policy.server_error(503, "Busy"), RetryStep::Retry);
    EXPECT_EQ(host.lines.back(), QStringLiteral("503，请求出错：Busy。3秒后进行第8次重试..."));
}

TEST(RetryPolicyTest, NoAnswerRetriesFiveTimesWithGrowingWaits) {
    for (const bool in_run : {true, false}) {
        RecordingHost host;
        RetryPolicy policy(host, QString());
        const QString why = QStringLiteral("连接被拒绝：refused");
        // The caller passes the number of the failed attempt. Attempts 1 to 4 are followed by a
        // wait and the fifth gives up, so five attempts make four waits.
        for (int k = 1; k < RetryPolicy::kTransportAttempts; ++k)
            EXPECT_EQ(policy.no_answer(k, NetFailure::Connect, why, in_run), RetryStep::Retry);
        EXPECT_EQ(policy.no_answer(5, NetFailure::Connect, why, in_run), RetryStep::GiveUp);
        // During a run the wait doubles with the attempt (2, 4, 8, 16). Outside one it stays
        // short, with the same steps as the server errors.
        const std::vector<double> waits =
            in_run ? std::vector<double>{2, 4, 8, 16} : std::vector<double>{1, 1, 2, 2};
        EXPECT_EQ(host.waits, waits);
        EXPECT_EQ(host.lines.front(), QStringLiteral("连接被拒绝：refused，正在重试（第1次）..."));
        EXPECT_EQ(host.lines.back(),
                  QStringLiteral("E:连接被拒绝：refused。连续失败5次，操作失败！"));
    }
    RecordingHost host;
    RetryPolicy policy(host, QString());
    // A time-out has its own wording and needs no reason text. Its final line is also a plain
    // message, without the error mark that the refused connection gets.
    EXPECT_EQ(policy.no_answer(1, NetFailure::Timeout, QString(), false), RetryStep::Retry);
    EXPECT_EQ(policy.no_answer(5, NetFailure::Timeout, QString(), false), RetryStep::GiveUp);
    EXPECT_EQ(host.lines, (QStringList{QStringLiteral("操作超时，正在重试（第1次）..."),
                                       QStringLiteral("连续操作超时5次，操作失败！")}));
    // Attempt 1 waited and attempt 5 did not, so one wait is on record and the next is cut off.
    // Here a stopped wait is told apart from giving up.
    host.stop_after = 1;
    EXPECT_EQ(policy.no_answer(2, NetFailure::Timeout, QString(), false), RetryStep::Interrupted);
    EXPECT_EQ(policy.unrepeatable(QStringLiteral("证书验证失败：x")), RetryStep::GiveUp);
    EXPECT_EQ(host.lines.back(), QStringLiteral("E:证书验证失败：x，该请求不再重试。"));
}

TEST(RetryPolicyTest, RedirectsAndForbiddenAreNotRetried) {
    RecordingHost host;
    RetryPolicy policy(host, QStringLiteral("首页"));
    // The target goes into the message so that the user can correct the wiki address; the request
    // is not sent there.
    EXPECT_EQ(policy.redirect(301, "http://elsewhere/api.php"), RetryStep::GiveUp);
    EXPECT_EQ(policy.forbidden(), RetryStep::GiveUp);
    EXPECT_TRUE(host.waits.empty());
    EXPECT_EQ(host.lines,
              (QStringList{
                  QStringLiteral("E:操作[[首页]]时服务器要求跳转（301）到http://elsewhere/"
                                 "api.php，为安全起见不跟随跳转，该请求跳过。请检查维基地址设置。"),
                  QStringLiteral("403，请求出错。请联系Zelvo进行检查")}));
}

TEST(RetryPolicyTest, OneFreshTokenPerRequestThenTheSignInIsLost) {
    SessionState session;
    session.set_token("old");
    int fetches = 0;
    // Counts its calls, so the test can tell a refused second refresh from a fetch that merely
    // returned the same token.
    auto fetch = [&fetches] {
        ++fetches;
        return std::string("new");
    };
    RecordingHost host;
    RetryPolicy policy(host, QString());
    // The rejected token is still the session's current one, so it is replaced and the request may
    // be sent again.
    EXPECT_EQ(policy.bad_token(session, "old", fetch), RetryStep::Retry);
    EXPECT_EQ(session.token(), "new");
    EXPECT_FALSE(session.lost());
    // The fresh token was rejected too. The policy has spent its one refresh, so it marks the
    // session lost without calling fetch.
    EXPECT_EQ(policy.bad_token(session, "new", fetch), RetryStep::GiveUp);
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(session.lost());

    SessionState other;
    // A new policy on the same host: the empty list at the end therefore covers both ways of
    // losing the sign-in, neither of which logs here.
    RetryPolicy fresh(host, QString());
    EXPECT_EQ(fresh.session_expired(other), RetryStep::GiveUp);
    EXPECT_TRUE(other.lost());
    EXPECT_TRUE(host.lines.isEmpty());
}

}  // namespace
}  // namespace zelvo::test
