// The purge list of the text push: it counts as one step of the progress
// however many requests it takes, goes out in groups of 100 titles, and is
// still sent after a Stop has dropped the edits not yet sent.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "answer_gate.h"
#include "client_fixture.h"
#include "tasks/task_runner.h"

namespace zelvo::test {
namespace {

using TextTaskPurgeTest = ClientTest;

struct Push {
    Push(int files, int purge_titles) {
        for (int i = 0; i < files; ++i) {
            QFile f(QDir(dir.path()).filePath(QStringLiteral("页面%1.wiki").arg(i)));
            f.open(QIODevice::WriteOnly);
            f.write("text");
        }
        for (int i = 0; i < purge_titles; ++i) purge << QStringLiteral("刷新%1").arg(i);
    }
    ProjectRecord record() const {
        return ProjectRecord(Json{{"wikikey", "TEST"},
                                  {"name", "n"},
                                  {"order", "以文本更新"},
                                  {"upload_dir", dir.path().toStdString()},
                                  {"thread_num", 1},
                                  {"sleep_time", 0},
                                  {"timeout", 5},
                                  {"summary", "s"},
                                  {"pagelist", purge.join(QLatin1Char('|')).toStdString()}});
    }
    QTemporaryDir dir;
    QStringList purge;
};

// Titles per purge request, in the order sent.
std::vector<int> purge_sizes(const std::vector<RecordedRequest>& all) {
    std::vector<int> out;
    for (const auto& r : all)
        if (r.param("action") == "purge")
            out.push_back(QString::fromStdString(r.param("titles")).split(QLatin1Char('|')).size());
    return out;
}

int edit_count(const std::vector<RecordedRequest>& all) {
    int n = 0;
    for (const auto& r : all) n += r.param("action") == "edit" ? 1 : 0;
    return n;
}

void answer(const RecordedRequest& r, httplib::Response& res) {
    if (r.param("action") == "purge") return reply_json(res, R"({"batchcomplete":"","purge":[]})");
    reply_json(res,
               Json{{"edit", {{"result", "Success"}, {"title", r.param("title")}, {"newrevid", 2}}}}
                   .dump());
}

TEST_F(TextTaskPurgeTest, PurgeListIsOneProgressStepSentInGroupsOfAHundred) {
    server.on(answer);
    Push push(3, 250);
    RecordingOutput out;
    std::shared_ptr<WikiClient> wiki = facade(1);
    TaskRunner run(out, push.record(), nullptr, QString(), wiki);
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(out.maxima(), std::vector<int>{4});  // three files and the purge as one step
    EXPECT_TRUE(out.raised().empty());
    EXPECT_EQ(edit_count(server.requests()), 3);
    EXPECT_EQ(purge_sizes(server.requests()), (std::vector<int>{100, 100, 50}));
}

TEST_F(TextTaskPurgeTest, PurgeIsStillSentAfterAStopDroppedTheEditsNotYetSent) {
    auto gate = AnswerGate::make();
    // Shared with the handler, which may still be running when the test ends.
    auto edits_after_stop = std::make_shared<std::atomic_int>(0);
    auto stop_sent = std::make_shared<std::atomic_bool>(false);
    server.on(
        [gate, edits_after_stop, stop_sent](const RecordedRequest& r, httplib::Response& res) {
            if (r.param("action") == "edit") {
                if (*stop_sent) ++*edits_after_stop;
                // The first edit is held until the Stop has emptied the queue behind it.
                gate->hold_first(std::chrono::seconds(30));
            }
            answer(r, res);
        });
    Push push(20, 120);
    RecordingOutput out;
    std::shared_ptr<WikiClient> wiki = facade(1);
    TaskRunner run(out, push.record(), nullptr, QString(), wiki);
    int code = 0;
    std::thread runner_thread([&] { code = run.run(); });
    if (!gate->wait_entered(std::chrono::seconds(30))) {
        run.stop();
        gate->release();
        runner_thread.join();
        FAIL() << "the first edit never reached the server";
    }
    // Stop ends the held transfer; the edits behind it are dropped.
    *stop_sent = true;
    run.stop();
    gate->release();
    runner_thread.join();
    EXPECT_EQ(code, -1);
    // How many edits the task had queued before the Stop depends on the
    // machine; none is sent twice, and the purge follows in full.
    std::map<std::string, int> sent;
    for (const auto& r : server.requests())
        if (r.param("action") == "edit") ++sent[r.param("title")];
    for (const auto& [title, n] : sent) EXPECT_EQ(n, 1) << title;
    // The files the task had not reached are not sent after the Stop (one may
    // slip through between the task's look at the flag and its queueing).
    EXPECT_LE(edits_after_stop->load(), 1);
    EXPECT_EQ(purge_sizes(server.requests()), (std::vector<int>{100, 20}));
}

}  // namespace
}  // namespace zelvo::test
