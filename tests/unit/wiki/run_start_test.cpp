// The start of a run before any task work: a token that cannot be had ends
// the run with its line, and a Stop while the rights check is waiting for the
// wiki ends the run there; in both cases nothing is written.
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "answer_gate.h"
#include "client_fixture.h"
#include "recording_output.h"
#include "tasks/task_runner.h"

namespace zelvo::test {
namespace {

using RunStartTest = ClientTest;

const char* kBotAndSysop =
    R"({"query":{"userinfo":{"id":7,"name":"Bot","groups":["*","user","bot","sysop"]}}})";

ProjectRecord text_push(const QString& folder) {
    return ProjectRecord(Json{{"wikikey", "TEST"},
                              {"name", "n"},
                              {"order", "以文本更新"},
                              {"upload_dir", folder.toStdString()},
                              {"thread_num", 1},
                              {"sleep_time", 0},
                              {"timeout", 5},
                              {"summary", "s"}});
}

int writes(const std::vector<RecordedRequest>& all) {
    int n = 0;
    // Reads are queries too (sent as POST with their fields in the query string).
    for (const auto& r : all) n += r.param("action") != "query" ? 1 : 0;
    return n;
}

TEST_F(RunStartTest, TokenThatCannotBeHadEndsTheRunWithItsLine) {
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("meta") == "userinfo") return reply_json(res, kBotAndSysop);
        if (r.param("meta") == "tokens")
            return reply_json(
                res,
                R"({"error":{"code":"internal_api_error_DBQueryError","info":"query failed"}})");
        reply_json(res, R"({"edit":{"result":"Success","title":"X"}})");
    });
    QTemporaryDir dir;
    RecordingOutput out;
    TaskRunner run(out, text_push(dir.path()), session_jar());
    EXPECT_EQ(run.run(), -1);
    EXPECT_EQ(out.ends, std::vector<int>{-1});
    EXPECT_TRUE(out.has(q("获取编辑令牌失败，请检查。")));
    EXPECT_EQ(writes(server.requests()), 0);
}

TEST_F(RunStartTest, StopWhileTheRightsCheckWaitsEndsTheRunThere) {
    auto gate = AnswerGate::make();
    server.on([gate](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("meta") == "userinfo") {
            // The answer is held until the test ends; only Stop can end the wait.
            gate->hold(std::chrono::seconds(60));
            return reply_json(res, kBotAndSysop);
        }
        reply_json(res, R"({"query":{"tokens":{"csrftoken":"t+\\"}}})");
    });
    QTemporaryDir dir;
    RecordingOutput out;
    TaskRunner run(out, text_push(dir.path()), session_jar());
    std::atomic_int code{0};
    const auto started = std::chrono::steady_clock::now();
    std::thread runner_thread([&] { code = run.run(); });
    const bool asked = gate->wait_entered(std::chrono::seconds(30));
    run.stop();
    runner_thread.join();
    const auto took = std::chrono::steady_clock::now() - started;
    gate->release();
    ASSERT_TRUE(asked) << "the rights check never reached the server";
    EXPECT_EQ(code.load(), -1);
    EXPECT_EQ(out.ends, std::vector<int>{-1});
    // A generous bound: without the Stop reaching the transfer, the run would
    // wait out the held answer (60 s) or its time-out.
    EXPECT_LT(took, std::chrono::seconds(20));
    for (const auto& r : server.requests())
        EXPECT_NE(r.param("meta"), "tokens") << "no token after the Stop";
    EXPECT_EQ(writes(server.requests()), 0);
}

}  // namespace
}  // namespace zelvo::test
