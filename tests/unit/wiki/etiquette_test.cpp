// What the client owes a busy wiki: maxlag on every request, waiting as long
// as Retry-After asks (never sooner) without using up an item's retries, and
// failures that say what went wrong.
#include <thread>

#include "answer_gate.h"
#include "app/program_settings.h"
#include "client_fixture.h"

namespace zelvo::test {
namespace {

// Success answer shared by the tests of this suite. The purges of the maxlag test receive it too;
// that test looks at what was sent and leaves the lines alone.
const char* kEditOk = R"({"edit":{"result":"Success","title":"首页","newrevid":2}})";

class EtiquetteTest : public ClientTest {
protected:
    // The settings are copied before the base set-up runs, so TearDown also undoes whatever that
    // set-up may change in them.
    void SetUp() override {
        saved_ = ProgramSettings::current();
        ClientTest::SetUp();
    }
    // Tests here replace the current settings; without this a maxlag of 0 or a 1024-byte answer
    // limit would reach the tests that run afterwards.
    void TearDown() override { ProgramSettings::set_current(saved_); }

private:
    ProgramSettings saved_;
};

TEST_F(EtiquetteTest, MaxlagGoesWithEveryApiRequest) {
    server.on([](const RecordedRequest&, httplib::Response& res) { reply_json(res, kEditOk); });
    {
        auto wiki = facade();
        wiki->edit(q("首页"), q("text"));  // multipart
        wiki->purge(q("A"));               // query string
        wiki->wait_threads();
    }
    ProgramSettings off = ProgramSettings::current();
    off.maxlag = 0;
    // The first facade has finished by now, so its two requests were sent under the old setting
    // and the third, from a new facade, under maxlag 0, which leaves the parameter out altogether.
    ProgramSettings::set_current(off);
    {
        auto wiki = facade();
        wiki->purge(q("B"));
        wiki->wait_threads();
    }
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].param("maxlag"), "5");
    EXPECT_EQ(reqs[1].param("maxlag"), "5");
    EXPECT_FALSE(reqs[2].has("maxlag"));
}

// Each kind of "come back later" answer, repeated, then success: every wait
// is at least Retry-After and at least 5 s, grows to at most 120 s, and none
// of them counts against the item's five retries.
TEST_F(EtiquetteTest, ServerRequestedWaitsHonourRetryAfterAndSpareTheRetries) {
    struct Case {
        const char* name;
        int status;
        const char* body;         // for status 200
        // "3" lies under the 5 s floor and a date is no count of seconds, so those rows expect
        // 5000 ms, as the row without a header does. "7" and "30" lie above the floor and set
        // least_ms themselves.
        const char* retry_after;  // "" for none
        long long least_ms;
        const char* line_part;
    };
    const Case cases[] = {
        {"maxlag", 200,
         R"({"error":{"code":"maxlag","info":"Waiting for db: 7 seconds lagged","lag":7}})", "7",
         7000, "maxlag"},
        {"429 with Retry-After", 429, "", "3", 5000, "429"},
        {"429 without Retry-After", 429, "", "", 5000, "429"},
        {"503 with Retry-After", 503, "", "30", 30000, "503"},
        {"503 with a date", 503, "", "Wed, 21 Oct 2015 07:28:00 GMT", 5000, "503"},
        {"read-only wiki", 200,
         R"({"error":{"code":"readonly","info":"The wiki is currently in read-only mode"}})", "",
         5000, "只读"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh lines and a fresh clock for each row, since the counts and waits below are exact.
        runner.clear();
        clock = std::make_shared<FakeClock>();
        // More than an item's five retries: if these waits used them up, the edit would be given
        // up before the success answer.
        const int busy = 8;
        std::atomic<int> n{0};
        server.on([&](const RecordedRequest&, httplib::Response& res) {
            // Requests are numbered from 0: 0 to 7 get the busy answer, 8 to 12 a plain 500, and
            // 13 succeeds.
            const int k = n++;
            if (k < busy) {
                if (*c.retry_after) res.set_header("Retry-After", c.retry_after);
                if (c.status == 200) {
                    reply_json(res, c.body);
                } else {
                    res.status = c.status;
                }
            } else if (k < busy + 5) {
                res.status = 500;  // then the item's own five retries, all still there
            } else {
                reply_json(res, kEditOk);
            }
        });
        auto wiki = facade();
        wiki->edit(q("首页"), q("text"));
        wiki->wait_threads();
        const std::vector<long long> waits = clock->waits();
        // 8 server waits and 5 ordinary retries make 13 waits for 14 requests.
        ASSERT_EQ(waits.size(), static_cast<size_t>(busy + 5));
        // The last five waits belong to the 500s and follow other rules, so the loop stops at the
        // eighth.
        for (int i = 0; i < busy; ++i) {
            EXPECT_GE(waits[i], c.least_ms) << i;
            EXPECT_GE(waits[i], 5000) << i;
            EXPECT_LE(waits[i], 120000) << i;
            if (i > 0) {
                EXPECT_GE(waits[i], waits[i - 1]) << i;
            }
        }
        EXPECT_EQ(waits[busy - 1], 120000);  // grown to the longest wait
        EXPECT_EQ(runner.count(q("更新完成")), 1);
        // One line per busy answer names its cause, and the lines of the 500s must not contain it;
        // the next check counts both kinds, 13 in all.
        EXPECT_EQ(runner.count(q(c.line_part)), busy);
        EXPECT_EQ(runner.count(q("操作[[首页]]时")), busy + 5);
    }
}

TEST_F(EtiquetteTest, RetryAfterLongerThanTheUsualWaitIsStillHonoured) {
    std::atomic<int> n{0};
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        if (n++ == 0) {
            res.status = 429;
            res.set_header("Retry-After", "300");
        } else {
            reply_json(res, kEditOk);
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // The 120 s ceiling holds for waits the client lengthens itself. A longer Retry-After is taken
    // as it stands: 300 s gives one wait of 300000 ms.
    EXPECT_EQ(clock->waits(), std::vector<long long>{300000});
    EXPECT_EQ(runner.count(q("更新完成")), 1);
}

TEST_F(EtiquetteTest, EndlessWaitRequestsAreBoundedAndReported) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        res.status = 429;
        res.set_header("Retry-After", "5");
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // Each 429 costs one wait until the bound is reached; then the item is skipped with one line,
    // and wait_threads() can return although the server never relents.
    EXPECT_EQ(clock->waits().size(), static_cast<size_t>(ApiWorker::kMaxServerWaits));
    // Keeps the bound above 20, so that a patient client isn't cut down to a handful of waits.
    EXPECT_GT(ApiWorker::kMaxServerWaits, 5 * 4);
    EXPECT_EQ(runner.count(q("该请求跳过")), 1);
    EXPECT_EQ(runner.count(q("更新完成")), 0);
}

// Over HTTP/2 a status line has no reason phrase; the retry line then names
// the standard one instead of "503，请求出错：。".
TEST_F(EtiquetteTest, RetryLineNamesTheStatus) {
    std::atomic<int> n{0};
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        if (n++ == 0) {
            // Without Retry-After this 503 takes the item's ordinary retry, 1 s and numbered as
            // the first, where a 503 with the header starts a server-requested wait.
            res.status = 503;
        } else {
            reply_json(res, kEditOk);
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    EXPECT_EQ(lines().front(),
              q("[线程-01] 503，请求出错：Service Unavailable。1秒后进行第1次重试..."));
}

TEST_F(EtiquetteTest, RedirectIsNotFollowedAndSaysWhere) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://elsewhere.invalid/api.php");
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // One request means that the redirect was neither followed nor retried; the target is in a
    // reserved domain that cannot resolve.
    EXPECT_EQ(server.request_count(), 1u);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].contains(
        q("操作[[首页]]时服务器要求跳转（302）到http://elsewhere.invalid/api.php")))
        << lines()[0].toStdString();
}

TEST_F(EtiquetteTest, InvalidUtf8AnswerEndsOnlyItsCommand) {
    std::atomic<int> n{0};
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        if (n++ == 0) {
            // An ordinary literal, because a raw one would keep the \x escapes as text. 0xff and
            // 0xfe occur nowhere in UTF-8, and 0xc3 lacks its second byte.
            reply_json(res, "{\"edit\":{\"result\":\"Success\",\"title\":\"\xff\xfe\xc3\"}}");
        } else {
            reply_json(res, kEditOk);
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    const auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].startsWith(q("[线程-01] 指令执行出错。指令类型：edit，标题：[首页]（")))
        << got[0].toStdString();
    EXPECT_TRUE(got[0].contains(q("UTF-8"))) << got[0].toStdString();
    // The second edit ends normally on the same worker, so the exception of the first did not take
    // the thread down.
    EXPECT_EQ(got[1], q("[线程-01] [[首页]] 更新完成。"));
}

TEST_F(EtiquetteTest, OversizedAnswerIsCutOffOnceWithAClearLine) {
    ProgramSettings small = ProgramSettings::current();
    small.max_answer_bytes = 1024;
    ProgramSettings::set_current(small);
    server.on([](const RecordedRequest&, httplib::Response& res) {
        // More than 4096 bytes against a limit of 1024, so the transfer must break off before the
        // JSON is complete.
        reply_json(res, "{\"edit\":{\"result\":\"" + std::string(4096, 'x') + "\"}}");
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    EXPECT_EQ(server.request_count(), 1u);  // the same answer would only come again
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0],
              q("[线程-01][错误] 服务器的回应超过1024字节的上限，已中止接收，该请求不再重试。"));
}

// Stop ends a request that the server holds back, long before its time-out.
TEST_F(EtiquetteTest, StopEndsARequestInFlight) {
    auto gate = AnswerGate::make();
    server.on([gate](const RecordedRequest&, httplib::Response& res) {
        // The hold of 40 s and the time-out of 60 s both lie far beyond the 10 s allowed below, so
        // neither can be what ends the request.
        gate->hold(std::chrono::seconds(40));
        reply_json(res, kEditOk);
    });
    auto wiki = facade();
    wiki->set_timeout(60);
    wiki->edit(q("首页"), q("text"));
    // Stopping before the request has reached the server would pass without testing a transfer in
    // flight.
    ASSERT_TRUE(gate->wait_entered(std::chrono::seconds(20)));
    const auto start = std::chrono::steady_clock::now();
    wiki->stop();
    wiki->wait_threads();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Lets the handler return now instead of sitting out the rest of its 40 s.
    gate->release();
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(runner.count(q("更新完成")), 0);
    // A stopped request must not pass for a network failure, which would be retried.
    EXPECT_EQ(runner.count(q("重试")), 0);
}

TEST_F(EtiquetteTest, TimeOutOfZeroOrLessKeepsALimit) {
    auto wiki = facade();
    for (int bad : {0, -1}) {
        wiki->set_timeout(bad);
        // libcurl takes a time-out of 0 as no limit at all, so such values become 5 s.
        EXPECT_EQ(wiki->timeout(), 5);
    }
}

// A failure without an answer says why, in words and with libcurl's text;
// a refused connection and a name that does not resolve are retried, a
// certificate failure is not.
TEST_F(EtiquetteTest, NetworkFailuresSayWhy) {
    struct Case {
        const char* name;
        std::string pattern;
        const char* cause;
        // One line per attempt: four announce a retry and the fifth gives up, hence "连续失败5次" at
        // the end.
        size_t lines;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:1/{key}/", "连接被拒绝：", 5},
        {"no such host", "http://{key}.zelvo-test.invalid/", "无法解析主机：", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.clear();
        ProgramSettings s = ProgramSettings::current();
        s.url_pattern = QString::fromStdString(c.pattern);
        // The pattern leads away from the scripted server: to a port where nothing should listen,
        // or to a name under the reserved .invalid domain.
        ProgramSettings::set_current(s);
        auto wiki = facade();
        wiki->purge(q("A"));
        wiki->wait_threads();
        const auto got = lines();
        ASSERT_EQ(got.size(), c.lines);
        EXPECT_TRUE(got[0].startsWith(q("[线程-01] ") + q(c.cause))) << got[0].toStdString();
        EXPECT_TRUE(got[0].endsWith(q("，正在重试（第1次）..."))) << got[0].toStdString();
        EXPECT_TRUE(got.back().startsWith(q("[线程-01][错误] ") + q(c.cause)))
            << got.back().toStdString();
        EXPECT_TRUE(got.back().endsWith(q("。连续失败5次，操作失败！")))
            << got.back().toStdString();
        EXPECT_EQ(runner.count(q("操作超时")), 0);
    }
}

TEST_F(EtiquetteTest, SignInOverPlainHttpSendsNoPassword) {
    ProgramSettings s = ProgramSettings::current();
    s.allow_insecure_http = false;
    ProgramSettings::set_current(s);
    server.on([](const RecordedRequest&, httplib::Response& res) { reply_json(res, "{}"); });
    WikiClient wiki(q("www"));
    EXPECT_FALSE(wiki.login(q("Bot"), q("secret")).has_value());
    // Not even the login token is fetched: the address is refused before anything goes out, and
    // last_failure() names the setting that would permit it.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(wiki.last_failure().contains(q("allow_insecure_http=true")))
        << wiki.last_failure().toStdString();
}

}  // namespace
}  // namespace zelvo::test
