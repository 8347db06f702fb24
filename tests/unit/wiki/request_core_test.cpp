// The request core against a scripted server: every retry rule with its
// lines and waits, the shared retry count, API errors and the catch-all line.
#include <thread>

#include "client_fixture.h"
#include "wiki/request_core.h"

namespace zelvo::test {
namespace {

// Stands for a finished edit. Its entries matter: an edit object holding only newrevid ends in the
// catch-all line, as UnreadableAnswersEndOnlyTheirCommand shows.
const char* kEditOk = R"({"edit":{"result":"Success","title":"首页","newrevid":2}})";

using RequestCoreTest = ClientTest;

TEST_F(RequestCoreTest, Status503ThreeTimesThenSuccess) {
    int n = 0;
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        // Requests one to three get 503 and the fourth succeeds, so three retries are expected.
        if (n++ < 3) {
            res.status = 503;
            res.set_content("busy", "text/plain");
        } else {
            reply_json(res, kEditOk);
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    EXPECT_EQ(lines(), (std::vector<QString>{
                           q("[线程-01] 503，请求出错：Service Unavailable。1秒后进行第1次重试..."),
                           q("[线程-01] 503，请求出错：Service Unavailable。1秒后进行第2次重试..."),
                           q("[线程-01] 503，请求出错：Service Unavailable。2秒后进行第3次重试..."),
                           q("[线程-01] [[首页]] 更新完成。"),
                       }));
    // The waits, in milliseconds, match the seconds named in the three lines. The fake clock
    // records them. Progress moves by one for the command, however many attempts it took.
    EXPECT_EQ(clock->waits(), (std::vector<long long>{1000, 1000, 2000}));
    EXPECT_EQ(runner.steps(), 1);
}

TEST_F(RequestCoreTest, Status502RetriesUntilStopWithoutFurtherLine) {
    server.on([](const RecordedRequest&, httplib::Response& res) { res.status = 502; });
    auto wiki = facade();
    WikiClient* raw = wiki.get();
    clock->on_wait([&](long long) {
        // Without this stop the retries would go on, since 502 is not bound by the limit of five
        // that other statuses have. Raising it inside the fourteenth wait means no fifteenth
        // request is sent and no closing line is written.
        if (clock->waits().size() == 14) raw->stop();
    });
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // The wait before retry k is 1 + k / 3 seconds in whole-number division: retries 1 and 2 wait
    // 1 s, 3 to 5 wait 2 s, and 12 to 14 wait 5 s.
    const std::vector<long long> expected{1000, 1000, 2000, 2000, 2000, 3000, 3000,
                                          3000, 4000, 4000, 4000, 5000, 5000, 5000};
    EXPECT_EQ(clock->waits(), expected);
    const std::vector<QString> got = lines();
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got.back(), q("[线程-01] 502，请求出错：Bad Gateway。5秒后进行第14次重试..."));
    EXPECT_EQ(server.request_count(), 14u);
}

TEST_F(RequestCoreTest, OtherStatusFiveRetriesThenSkipLine) {
    server.on([](const RecordedRequest&, httplib::Response& res) { res.status = 404; });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    // The second command starts with a fresh retry count. Its lines name no page, while those of
    // the edit do.
    wiki->purge(q("A|B"));
    wiki->wait_threads();
    std::vector<QString> expected;
    for (int i = 0; i < 5; ++i)
        expected.push_back(q("[线程-01][错误] 操作[[首页]]时连接错误（404）。5秒后重试..."));
    expected.push_back(q("[线程-01][错误] 操作[[首页]]时连接错误（404）。出错5次，该请求跳过。"));
    for (int i = 0; i < 5; ++i)
        expected.push_back(q("[线程-01][错误] 连接错误（404）。5秒后重试..."));
    expected.push_back(q("[线程-01][错误] 连接错误（404）。出错5次，该请求跳过。"));
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(clock->waits(), std::vector<long long>(10, 5000));
    // Each command sends one first request and five retries, so two commands make 12. Only the
    // retries are preceded by a wait, hence ten waits of 5 s.
    EXPECT_EQ(server.request_count(), 12u);
    EXPECT_EQ(runner.steps(), 2);  // a failed command still advances the progress
}

TEST_F(RequestCoreTest, TimeOutFiveTimesGivesUp) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        // Longer than the one-second timeout set below, so each attempt runs out before the answer
        // is ready.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        reply_json(res, kEditOk);
    });
    auto wiki = facade();
    // Set before the edit is queued, so that its first attempt already uses the short limit.
    wiki->set_timeout(1);
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // The limit here counts attempts, not retries: the fifth timeout ends the command, which
    // leaves four retry lines and four waits. For a 404 the limit allows five retries.
    EXPECT_EQ(lines(), (std::vector<QString>{
                           q("[线程-01] 操作超时，正在重试（第1次）..."),
                           q("[线程-01] 操作超时，正在重试（第2次）..."),
                           q("[线程-01] 操作超时，正在重试（第3次）..."),
                           q("[线程-01] 操作超时，正在重试（第4次）..."),
                           q("[线程-01] 连续操作超时5次，操作失败！"),
                       }));
    // Each retry waits longer than the one before: a server that is restarting
    // gets the time to come back.
    EXPECT_EQ(clock->waits(), (std::vector<long long>{2000, 4000, 8000, 16000}));
}

TEST_F(RequestCoreTest, ConnectionResetMidBodyIsAFailedAttempt) {
    int n = 0;
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        if (n++ == 0) {
            // Announces 200 bytes but delivers 13, so the client has seen a valid status and the
            // start of a body when the connection drops. The attempt must count as failed and the
            // fragment must not be parsed as an answer.
            res.set_content_provider(
                200, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                    sink.write("{\"edit\":{\"res", 13);
                    return false;  // drops the connection with the body unfinished
                });
        } else {
            reply_json(res, kEditOk);
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // A broken connection is told as what it is, with libcurl's own words.
    const std::vector<QString> got = lines();
    ASSERT_EQ(got.size(), 2u);
    // Only the start and end are compared, since the middle is libcurl's text and may differ in
    // detail.
    EXPECT_TRUE(got[0].startsWith(q("[线程-01] 连接中断：transfer closed")))
        << got[0].toStdString();
    EXPECT_TRUE(got[0].endsWith(q("，正在重试（第1次）..."))) << got[0].toStdString();
    EXPECT_EQ(got[1], q("[线程-01] [[首页]] 更新完成。"));
}

TEST_F(RequestCoreTest, RateLimitedFiveRetriesThenSilentFailure) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        reply_json(res, R"({"error":{"code":"ratelimited","info":"slow down"}})");
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // Five waits of 10 s lead to six requests. The sixth refusal ends the command without a line
    // of its own, so the log holds just the five retry lines.
    EXPECT_EQ(lines(), std::vector<QString>(5, q("[线程-01] 超过限定的操作频率，10秒后重试...")));
    EXPECT_EQ(clock->waits(), std::vector<long long>(5, 10000));
    EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(RequestCoreTest, DatabaseErrorRetriedThenSuccess) {
    int n = 0;
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        // The first two requests fail inside the API's JSON, not through an HTTP status. Each
        // costs a fixed wait of 5 s, and the third request succeeds.
        if (n++ < 2) {
            reply_json(res,
                       R"({"error":{"code":"internal_api_error_DBConnectionError","info":"db"}})");
        } else {
            reply_json(res, kEditOk);
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    EXPECT_EQ(lines(), (std::vector<QString>{q("[线程-01] 数据库连接错误，5秒后重试..."),
                                             q("[线程-01] 数据库连接错误，5秒后重试..."),
                                             q("[线程-01] [[首页]] 更新完成。")}));
    EXPECT_EQ(clock->waits(), (std::vector<long long>{5000, 5000}));
}

// One retry count serves every kind of retry of a command.
TEST_F(RequestCoreTest, RetryCountIsSharedAcrossKinds) {
    int n = 0;
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        // Three rate-limit answers use up three of the five retries, so the 500s that follow get
        // only two more before the skip line. With a count per kind there would be five retry
        // lines for the 500s. The closing line says five failures because it reports the shared
        // count.
        if (n++ < 3) {
            reply_json(res, R"({"error":{"code":"ratelimited","info":"slow down"}})");
        } else {
            res.status = 500;
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    EXPECT_EQ(lines(),
              (std::vector<QString>{
                  q("[线程-01] 超过限定的操作频率，10秒后重试..."),
                  q("[线程-01] 超过限定的操作频率，10秒后重试..."),
                  q("[线程-01] 超过限定的操作频率，10秒后重试..."),
                  q("[线程-01][错误] 操作[[首页]]时连接错误（500）。5秒后重试..."),
                  q("[线程-01][错误] 操作[[首页]]时连接错误（500）。5秒后重试..."),
                  q("[线程-01][错误] 操作[[首页]]时连接错误（500）。出错5次，该请求跳过。"),
              }));
}

TEST_F(RequestCoreTest, Status403OneLineNoRetry) {
    server.on([](const RecordedRequest&, httplib::Response& res) { res.status = 403; });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    // The line carries no error mark, and one request is all that is sent: a 403 is final at once.
    EXPECT_EQ(lines(), std::vector<QString>{q("[线程-01] 403，请求出错。请联系Zelvo进行检查")});
    EXPECT_EQ(server.request_count(), 1u);
}

// Bodies that are not what the command reads end it through the catch-all
// line; the worker goes on with the next item.
TEST_F(RequestCoreTest, UnreadableAnswersEndOnlyTheirCommand) {
    struct Case {
        const char* name;
        const char* body;
    };
    // Three ways to be unreadable: not JSON at all, JSON cut off in the middle, and valid JSON
    // without the entries an edit reads.
    const Case cases[] = {
        {"html", "<!DOCTYPE html><html><body>maintenance</body></html>"},
        {"truncated json", R"({"edit":{"result":"Succ)"},
        {"missing entries", R"({"edit":{"newrevid":3}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorder of its own for each case, so lines and steps start at zero and the counts
        // below don't carry over.
        RecordingOutput local;
        int n = 0;
        server.on([&](const RecordedRequest&, httplib::Response& res) {
            // The first request gets the broken body with status 200, so no status rule applies.
            // The second edit gets a good answer and shows that the worker survived.
            if (n++ == 0) {
                res.status = 200;
                res.set_content(c.body, "text/html");
            } else {
                reply_json(res, kEditOk);
            }
        });
        auto wiki = std::make_unique<WikiClient>(q("test"), QString(), nullptr, &local);
        wiki->set_clock(clock);
        wiki->set_sleep_time(0);
        // One worker keeps the two edits in order, so the broken answer goes to the first. The
        // settings are made before anything is queued.
        wiki->set_thread_number(1);
        wiki->edit(q("首页"), q("text"));
        wiki->edit(q("首页"), q("text"));
        wiki->wait_threads();
        const std::vector<QString> got = local.lines();
        ASSERT_EQ(got.size(), 2u);
        // The text in the brackets depends on how the body failed, so only the fixed start and the
        // closing bracket are compared. The title stands in single brackets here, unlike in the
        // other lines.
        EXPECT_TRUE(got[0].startsWith(q("[线程-01] 指令执行出错。指令类型：edit，标题：[首页]（")))
            << got[0].toStdString();
        EXPECT_TRUE(got[0].endsWith(q("）")));
        EXPECT_EQ(got[1], q("[线程-01] [[首页]] 更新完成。"));
        // The failed edit advances the progress too, so a run with unreadable answers still
        // reaches its full count.
        EXPECT_EQ(local.steps(), 2);
    }
}

TEST_F(RequestCoreTest, ApiErrorLines) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        // Gives the two commands different errors: the edit gets a code with a Chinese text, the
        // purge one without.
        if (r.param("action") == "edit") {
            reply_json(
                res,
                R"({"error":{"code":"protectedpage","info":"This page has been protected."}})");
        } else {
            reply_json(res, R"({"error":{"code":"someothererror","info":"⧼abc⧽"}})");
        }
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->purge(q("A"));
    wiki->wait_threads();
    // A known code shows its Chinese text and then the wiki's original. An unknown one shows only
    // the wiki's text, with the ⧼ ⧽ marks removed. The page title appears for the edit but not for
    // the purge.
    EXPECT_EQ(lines(), (std::vector<QString>{
                           q("[线程-01][错误] "
                             "发生错误！执行页面标题：[[首页]]"
                             "，错误代号：protectedpage，错误信息：页面受保护，账号没有编辑它的"
                             "权限。原文：This page has been protected."),
                           q("[线程-01][错误] 发生错误！错误代号：someothererror，错误信息：abc"),
                       }));
}

// The codes a user meets most are said in Chinese first, with the wiki's
// own text after it.
TEST_F(RequestCoreTest, CommonErrorCodesAreSaidInChineseFirst) {
    struct Case {
        const char* code;
        const char* info;
        const char* text;
    };
    // Besides the plain translations, this covers an empty info, for which a default text stands
    // as the original, a code that shares the wording of protectedpage, and marks stripped from
    // the original. The last code has no Chinese text, so its info is shown alone.
    const std::vector<Case> cases = {
        {"contenttoobig",
         "The content you supplied exceeds the article size limit of 2048 kibibytes.",
         "页面内容超过了维基允许的最大长度。原文：The content you supplied exceeds the article "
         "size limit of 2048 kibibytes."},
        {"invalidtitle", "Bad title \"a|b\".",
         "标题无效（含有不允许的字符，或格式不对）。原文：Bad title \"a|b\"."},
        {"invalidtitle", "", "标题无效（含有不允许的字符，或格式不对）。原文：Bad title \"title\""},
        {"protectedtitle", "This title has been protected from creation.",
         "该标题受保护，账号没有创建它的权限。原文：This title has been protected from creation."},
        {"cascadeprotected", "⧼cascadeprotected⧽",
         "页面受保护，账号没有编辑它的权限。原文：cascadeprotected"},
        {"fileexists-no-change", "The upload is an exact duplicate.",
         "The upload is an exact duplicate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The recorder is shared by all cases, so the lines of the one before must go first.
        runner.clear();
        const std::string answer = Json{{"error", {{"code", c.code}, {"info", c.info}}}}.dump();
        // The handler takes its own copy of the answer, so it doesn't depend on the loop's local
        // string.
        server.on(
            [answer](const RecordedRequest&, httplib::Response& res) { reply_json(res, answer); });
        // A new client for each case starts its numbering afresh, so the expected line can name
        // worker 01 each time.
        auto wiki = facade();
        wiki->edit(q("首页"), q("text"));
        wiki->wait_threads();
        EXPECT_EQ(lines(), std::vector<QString>{
                               q("[线程-01][错误] 发生错误！执行页面标题：[[首页]]，错误代号：") +
                               q(c.code) + q("，错误信息：") + q(c.text)});
    }
}

TEST(ErrorText, TableAndCleanedInfo) {
    // For the first three codes the table's text replaces the info altogether: the "x" passed in
    // doesn't appear. The last code shows the info itself, with only the ⧼ ⧽ marks taken out and
    // the spacing kept.
    EXPECT_EQ(ApiWorker::error_text("permissiondenied", "x"), QString::fromUtf8("权限不足"));
    EXPECT_EQ(ApiWorker::error_text("cantundelete", "x"),
              QString::fromUtf8("无法恢复删除（可能页面并未被删除）。"));
    EXPECT_EQ(ApiWorker::error_text("protectednamespace", "x"),
              QString::fromUtf8("You're not allowed to edit pages in the \"namespace\" namespace"));
    EXPECT_EQ(ApiWorker::error_text("articleexists", "⧼a⧽ b ⧼c⧽"), QString::fromUtf8("a b c"));
}

// Pacing after each command, progress steps, and the half-second pause of level 311.
TEST_F(ClientTest, PacingAndProgressPerItem) {
    server.on([](const RecordedRequest&, httplib::Response& res) { reply_json(res, kEditOk); });
    struct Case {
        const char* name;
        int level;
        int sleep;
        Json extra;
        std::vector<long long> waits;
        int steps;
    };
    // The half second applies only when level 311 meets a pause of 1; with a pause of 2 the same
    // level waits the full 2000 ms. The nosleep entry drops the wait but still counts a step,
    // while update_progress set to false drops the step but keeps the wait.
    const Case cases[] = {
        {"level 311, pause 1", 311, 1, Json::object(), {500}, 1},
        {"level 311, pause 2", 311, 2, Json::object(), {2000}, 1},
        {"level 1, pause 1", 1, 1, Json::object(), {1000}, 1},
        {"pause 0", 1, 0, Json::object(), {}, 1},
        {"nosleep", 311, 1, {{"nosleep", true}}, {}, 1},
        {"no progress", 1, 1, {{"update_progress", false}}, {1000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.clear();
        // A fresh clock gives each case an empty list of waits. It has to be in place before
        // poster() builds the worker.
        clock = std::make_shared<FakeClock>();
        auto in = std::make_shared<WorkQueue>();
        auto out = std::make_shared<ResultQueue>();
        WorkItem item(Json{{"action", "purge"},
                           {"type", "params"},
                           {"params", {{"action", "purge"}, {"titles", "A"}}}});
        // Lays the case's entries over the basic item; an entry with the same key would replace
        // the basic one.
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) item.data[it.key()] = it.value();
        // Queued before the worker starts, since a worker ends as soon as it finds the queue
        // empty. That is also why join() returns without a stop.
        in->put(std::move(item));
        auto w = poster(in, out, c.level, c.sleep);
        w->start();
        w->join();
        EXPECT_EQ(clock->waits(), c.waits);
        EXPECT_EQ(runner.steps(), c.steps);
    }
}

TEST_F(ClientTest, StopSkipsLaterItemsButPacingStillFollows) {
    server.on([](const RecordedRequest&, httplib::Response& res) { reply_json(res, kEditOk); });
    auto in = std::make_shared<WorkQueue>();
    auto out = std::make_shared<ResultQueue>();
    for (int i = 0; i < 3; ++i)
        in->put(WorkItem(Json{{"action", "edit"}, {"type", "files"}, {"title", "A"}}));
    auto w = poster(in, out, 1, 1);
    // Raised before the start, so the worker still takes all three items and counts a step for
    // each, but sends no request and logs nothing.
    w->stop();
    w->start();
    w->join();
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(runner.steps(), 3);
    EXPECT_TRUE(lines().empty());
}

TEST_F(ClientTest, FacadeStopEmptiesQueueAndStopsWorkers) {
    // Shared with the handler: a request the Stop cut short may still reach it
    // after the test's body has ended.
    auto served = std::make_shared<std::atomic<int>>(0);
    server.on([served](const RecordedRequest&, httplib::Response& res) {
        ++*served;
        // A 503 is retried without the limit of five, so workers stay on their first items until
        // the stop instead of moving down the queue.
        res.status = 503;
    });
    auto wiki = facade(2);
    for (int i = 0; i < 20; ++i) wiki->edit(q("页%1").arg(i), q("t"));
    while (served->load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    wiki->stop();
    wiki->wait_threads();
    // At least two requests have arrived before the stop. The items still queued are then dropped
    // without counting, so at most the two commands under way can add a step.
    EXPECT_LE(runner.steps(), 2);
    EXPECT_EQ(runner.count(q("更新完成")), 0);
}

// RequestCore on its own, with a host that records what the retry rules
// log and wait for.
QString zh(const char* s) { return QString::fromUtf8(s); }

struct RecordingHost : RetryHost {
    std::vector<QString> lines;
    std::vector<double> waits;
    void retry_message(const QString& line) override { lines.push_back(line); }
    // Puts the mark in front so that a single list keeps both kinds of line in order and still
    // tells them apart.
    void retry_error(const QString& line) override { lines.push_back(zh("[错误] ") + line); }
    // Returns at once, so the tests spend no real time waiting. The true tells the core that the
    // wait ran to its end and that it may try again.
    bool retry_wait(double seconds) override {
        waits.push_back(seconds);
        return true;
    }
    bool retry_wait_reported(long long seconds, const QString&) override {
        // Goes through retry_wait so that both kinds of wait land in the same list, in the order
        // they were asked for.
        return retry_wait(static_cast<double>(seconds));
    }
};

RequestCore::Options core_options(int port, CookieJarPtr jar) {
    RequestCore::Options o;
    o.api_url = "http://127.0.0.1:" + std::to_string(port) + "/api.php";
    // The jar may be null, as in the refused-connection test. An empty jar and a filled one are
    // treated differently, as the first test below shows.
    o.cookies = std::move(jar);
    o.agent = {{"user-agent", "Kestrin-Tool/0.1"}};
    o.timeout = 5;
    return o;
}

HttpRequest siteinfo(const std::string& url) {
    HttpRequest req;
    req.url = url;
    req.query = {{"action", "query"}, {"meta", "siteinfo"}, {"format", "json"}};
    return req;
}

TEST(RequestCoreAlone, SendsWithHeadersAndChoosesTheJar) {
    ScriptedServer server;
    server.on([](const RecordedRequest&, httplib::Response& res) {
        res.set_header("Set-Cookie", "wiki_session=abc; Path=/; HttpOnly");
        reply_json(res, "{}");
    });
    std::atomic_bool stop{false};
    RecordingHost host;
    // An empty jar of the facade: the answers' cookies go to a jar of its own.
    auto empty = std::make_shared<CookieJar>();
    RequestCore anonymous(core_options(server.port(), empty), host, stop);
    const auto first =
        anonymous.send(siteinfo("http://127.0.0.1:" + std::to_string(server.port()) + "/api.php"),
                       RequestCore::StopRule::Api);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, 200);
    // The comparison is between pointers: the core has swapped the empty jar for another, which
    // received the Set-Cookie of the answer. The caller's jar stays empty, so an anonymous session
    // doesn't leak into the facade.
    EXPECT_NE(anonymous.cookie_jar(), empty);
    EXPECT_FALSE(anonymous.cookie_jar()->empty());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(server.requests().at(0).header("user-agent"), "Kestrin-Tool/0.1");
    EXPECT_TRUE(anonymous.last_failure().isEmpty());
    // A signed-in jar is used as it is.
    auto signed_in = std::make_shared<CookieJar>();
    // Filling the jar with the first core's cookies makes it non-empty, and that is what lets the
    // second core keep it. The pointer check further down shows it is the same object, not a copy.
    signed_in->set_cookies(anonymous.cookie_jar()->cookies());
    RequestCore member(core_options(server.port(), signed_in), host, stop);
    ASSERT_TRUE(
        member
            .send(siteinfo("http://127.0.0.1:" + std::to_string(server.port()) + "/api.php"),
                  RequestCore::StopRule::Api)
            .has_value());
    EXPECT_EQ(member.cookie_jar(), signed_in);
    // Both sends succeeded at the first attempt, so the retry rules had nothing to report.
    EXPECT_TRUE(host.lines.empty());
}

TEST(RequestCoreAlone, RefusedConnectionFiveAttemptsThroughTheHost) {
    int port = 0;
    {
        ScriptedServer gone;  // its port is closed once it ends
        // Taking the port from a server that has just ended gives an address where nothing
        // listens, so connecting is refused at once instead of timing out.
        port = gone.port();
    }
    std::atomic_bool stop{false};
    RecordingHost host;
    RequestCore core(core_options(port, nullptr), host, stop);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api.php";
    EXPECT_FALSE(core.send(siteinfo(url), RequestCore::StopRule::Api).has_value());
    EXPECT_EQ(core.last_failure_kind(), NetFailure::Connect);
    EXPECT_TRUE(core.last_failure().startsWith(zh("连接被拒绝：")));
    // Five attempts give four retry lines and one closing error line. As with timeouts, the limit
    // counts attempts.
    ASSERT_EQ(host.lines.size(), 5u);
    // Each attempt's own failure text (libcurl's can name the milliseconds
    // it took), then the retry it leads to.
    EXPECT_TRUE(host.lines.front().startsWith(zh("连接被拒绝：")));
    EXPECT_TRUE(host.lines.front().endsWith(zh("，正在重试（第1次）...")));
    // The last line is built from last_failure(), so it is compared with the text of the final
    // attempt, which may differ from that of the first.
    EXPECT_EQ(host.lines.back(),
              zh("[错误] ") + core.last_failure() + zh("。连续失败5次，操作失败！"));
    // Four waits for five attempts, in seconds here. They follow the slow steps of the 502 rule,
    // not the doubling used after a timeout.
    EXPECT_EQ(host.waits, (std::vector<double>{1, 1, 2, 2}));

    // A page read is not sent once the stop flag is up.
    stop = true;
    // Drops the five lines of the first send, so the check at the end sees only what the second
    // one logs. That send returns empty without a retry or a failure line.
    host.lines.clear();
    EXPECT_FALSE(core.send(siteinfo(url), RequestCore::StopRule::PageRead).has_value());
    EXPECT_TRUE(host.lines.empty());
}

}  // namespace
}  // namespace zelvo::test
