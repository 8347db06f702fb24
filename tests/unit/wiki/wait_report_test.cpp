// A wait the server asks for reaches the runner while it lasts, saying why
// and for how long, and its end follows once the request goes out again.
#include "client_fixture.h"

namespace zelvo::test {
namespace {

const char* kEditOk = R"({"edit":{"result":"Success","title":"首页","newrevid":2}})";

class WaitReportTest : public ClientTest {};

TEST_F(WaitReportTest, EachServerWaitIsReportedWithItsReasonAndLength) {
    struct Case {
        const char* name;
        int status;
        const char* body;         // for status 200
        const char* retry_after;  // "" for none
        const char* reported;
    };
    const Case cases[] = {
        {"maxlag", 200,
         R"({"error":{"code":"maxlag","info":"Waiting for db: 6 seconds lagged","lag":6}})", "6",
         "服务器延迟 6 秒（maxlag）|6"},
        {"429", 429, "", "30", "请求过多，30 秒后重试|30"},
        {"rate limit of the wiki", 200,
         R"({"error":{"code":"ratelimited","info":"You've exceeded your rate limit."}})", "",
         "请求过多，10 秒后重试|10"},
        {"503 with Retry-After", 503, "", "7", "服务器暂时不可用，7 秒后重试|7"},
        {"read-only wiki", 200, R"({"error":{"code":"readonly","info":"read-only"}})", "",
         "维基暂时只读，5 秒后重试|5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.clear();
        clock = std::make_shared<FakeClock>();
        auto served = std::make_shared<std::atomic<int>>(0);
        server.on([c, served](const RecordedRequest&, httplib::Response& res) {
            if ((*served)++ > 0) {
                reply_json(res, kEditOk);
                return;
            }
            if (*c.retry_after) res.set_header("Retry-After", c.retry_after);
            if (c.status == 200)
                reply_json(res, c.body);
            else
                res.status = c.status;
        });
        // While the clock waits, the runner already knows about the wait.
        auto during = std::make_shared<std::vector<QString>>();
        RecordingOutput* seen = &runner;
        clock->on_wait([during, seen](long long) {
            const std::vector<QString> now = seen->waits();
            if (!now.empty() && now.back() != QStringLiteral("|0")) *during = now;
        });
        auto wiki = facade();
        wiki->edit(q("首页"), q("text"));
        wiki->wait_threads();
        EXPECT_EQ(*during, std::vector<QString>{q(c.reported)});
        EXPECT_EQ(runner.waits(), (std::vector<QString>{q(c.reported), q("|0")}));
        EXPECT_EQ(runner.count(q("更新完成")), 1);
    }
}

}  // namespace
}  // namespace zelvo::test
