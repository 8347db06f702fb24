// The start of a run before any task work: a token that cannot be had ends
// the run with its line, and a Stop while the rights check is waiting for the
// wiki ends the run there; in both cases nothing is written.
#include <QFile>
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
    EXPECT_EQ(out.ends(), std::vector<int>{-1});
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
    EXPECT_EQ(out.ends(), std::vector<int>{-1});
    // A generous bound: without the Stop reaching the transfer, the run would
    // wait out the held answer (60 s) or its time-out.
    EXPECT_LT(took, std::chrono::seconds(20));
    for (const auto& r : server.requests())
        EXPECT_NE(r.param("meta"), "tokens") << "no token after the Stop";
    EXPECT_EQ(writes(server.requests()), 0);
}

// A sign-in that lacks a right the order's writes need (a bot password
// without that grant) stops the run before anything is sent, naming the
// right and the order; with the right the run goes on to its writes.
TEST_F(RunStartTest, MissingRightStopsTheRunBeforeAnythingIsSent) {
    QTemporaryDir dir;
    const QString list = dir.filePath(q("pages.txt"));
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("甲\n");
    }
    auto record = [&](const char* order, Json extra) {
        Json j{{"wikikey", "TEST"}, {"name", "n"},
               {"order", order},    {"thread_num", 1},
               {"sleep_time", 0},   {"timeout", 5},
               {"summary", "s"},    {"upload_dir", dir.path().toStdString()}};
        for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
        return ProjectRecord(j);
    };
    struct Case {
        const char* name;
        ProjectRecord project;
        const char* rights;   // the answer's rights list
        const char* missing;  // the right named; nullptr when the run may go on
    };
    const Case cases[] = {
        {"delete without delete",
         record("批量删除 / 恢复", {{"del_mode", 0}, {"del_path", list.toStdString()}}),
         R"(["read","edit","createpage","move"])", "delete"},
        {"restore without undelete",
         record("批量删除 / 恢复", {{"del_mode", 1}, {"del_path", list.toStdString()}}),
         R"(["read","delete"])", "undelete"},
        {"text push without createpage", record("以文本更新", Json::object()), R"(["read","edit"])",
         "createpage"},
        {"move without suppressredirect",
         record("批量移动", {{"move_redirect", 0}, {"move_path", list.toStdString()}}),
         R"(["read","edit","move"])", "suppressredirect"},
        {"delete with delete",
         record("批量删除 / 恢复", {{"del_mode", 0}, {"del_path", list.toStdString()}}),
         R"(["read","delete"])", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string userinfo =
            std::string(
                R"({"query":{"userinfo":{"id":7,"name":"Bot","groups":["*","user","bot","sysop"],"rights":)") +
            c.rights + "}}}";
        server.on([userinfo](const RecordedRequest& r, httplib::Response& res) {
            if (r.param("meta") == "userinfo") return reply_json(res, userinfo);
            if (r.param("meta") == "tokens")
                return reply_json(res, R"({"query":{"tokens":{"csrftoken":"t+\\"}}})");
            reply_json(res, R"({"delete":{"title":"甲","reason":"s","logid":1}})");
        });
        const size_t before = server.request_count();
        RecordingOutput out;
        TaskRunner run(out, c.project, session_jar());
        const int code = run.run();
        std::vector<RecordedRequest> sent = server.requests();
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
        if (!c.missing) {
            EXPECT_EQ(writes(sent), 1);
            continue;
        }
        EXPECT_EQ(code, -1);
        EXPECT_EQ(writes(sent), 0);
        for (const auto& r : sent) EXPECT_NE(r.param("meta"), "tokens");
        bool named = false;
        for (const QString& line : out.lines())
            named |= line.contains(QStringLiteral("“%1”权限").arg(q(c.missing))) &&
                     line.contains(QString::fromStdString(c.project.order().toStdString()));
        EXPECT_TRUE(named) << "no line names " << c.missing;
    }
    // The rights were asked for with the groups.
    bool asked = false;
    for (const auto& r : server.requests()) asked |= r.param("uiprop") == "groups|rights";
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace zelvo::test
