// A server out of reach during a run, against a scripted server whose
// connections break while it is "down" and the fake clock, whose waits are
// the time that passes: a short outage is ridden out by each item's own
// retries, a long one pauses the run once until a probe gets through, and
// Stop ends the pause.
#include <atomic>
#include <memory>

#include "client_fixture.h"

namespace zelvo::test {
namespace {

const char* kEditOk = R"({"edit":{"result":"Success","title":"页","newrevid":2}})";

// The time that passed, as the sum of the clock's waits, and the moment the
// server comes back. Shared with the handler, which may still run after the
// test's body.
struct Outage {
    std::atomic<long long> now_ms{0};
    long long back_ms = 0;
    bool down() const { return now_ms.load() < back_ms; }
};

void serve(ScriptedServer& server, std::shared_ptr<Outage> outage) {
    server.on([outage](const RecordedRequest&, httplib::Response& res) {
        if (!outage->down()) {
            reply_json(res, kEditOk);
            return;
        }
        // The connection breaks before the answer is complete.
        res.set_content_provider(200, "application/json",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write("{\"ed", 4);
                                     return false;
                                 });
    });
}

using OutageTest = ClientTest;

TEST_F(OutageTest, AnOutageCostsNoItemAndALongOnePausesTheRunOnce) {
    struct Case {
        const char* name;
        int threads;
        int outage_seconds;
        int edits;
        bool pauses;
        int most_failed;  // items given up before the run paused
    };
    const Case cases[] = {
        {"20 seconds, one worker", 1, 20, 5, false, 0},
        {"20 seconds, three workers", 3, 20, 12, false, 0},
        {"10 minutes, one worker", 1, 600, 5, true, OutageGate::kFailuresInARow - 1},
        {"10 minutes, three workers", 3, 600, 12, true, OutageGate::kFailuresInARow - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.clear();
        clock = std::make_shared<FakeClock>();
        auto outage = std::make_shared<Outage>();
        outage->back_ms = c.outage_seconds * 1000LL;
        clock->on_wait([outage](long long ms) { outage->now_ms += ms; });
        serve(server, outage);
        auto wiki = facade(c.threads);
        for (int i = 0; i < c.edits; ++i)
            wiki->edit(QStringLiteral("页%1").arg(i), QStringLiteral("文本"));
        wiki->wait_threads();
        const int failed = runner.count(q("操作失败！"));
        EXPECT_LE(failed, c.most_failed);
        EXPECT_EQ(runner.count(q("更新完成")), c.edits - failed);
        EXPECT_EQ(runner.count(q("连接中断，等待服务器恢复…")), c.pauses ? 1 : 0);
        EXPECT_EQ(runner.count(q("服务器已恢复，继续运行。")), c.pauses ? 1 : 0);
        // Every retry waited, and the waits grow.
        const std::vector<long long> waits = clock->waits();
        ASSERT_FALSE(waits.empty());
        EXPECT_GE(waits.front(), 1000);
        if (c.threads == 1 && waits.size() >= 4) {
            EXPECT_EQ(std::vector<long long>(waits.begin(), waits.begin() + 4),
                      (std::vector<long long>{2000, 4000, 8000, 16000}));
        }
    }
}

TEST_F(OutageTest, StopEndsThePause) {
    auto outage = std::make_shared<Outage>();
    outage->back_ms = 1LL << 50;  // never back
    auto wiki = facade(2);
    WikiClient* raw = wiki.get();
    clock->on_wait([this, outage, raw](long long ms) {
        outage->now_ms += ms;
        if (runner.contains(q("连接中断，等待服务器恢复…")) && outage->now_ms > 100000) raw->stop();
    });
    serve(server, outage);
    for (int i = 0; i < 6; ++i) wiki->edit(QStringLiteral("页%1").arg(i), QStringLiteral("文本"));
    wiki->wait_threads();
    EXPECT_EQ(runner.count(q("连接中断，等待服务器恢复…")), 1);
    EXPECT_EQ(runner.count(q("更新完成")), 0);
    EXPECT_FALSE(runner.contains(q("服务器已恢复")));
}

}  // namespace
}  // namespace zelvo::test
