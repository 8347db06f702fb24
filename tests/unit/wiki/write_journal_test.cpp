// The writes of a run in its journal: each write's planned, sent and result
// lines around the request, and a dry run that sends no write at all but
// plans each one, with the revision an edit would rest on.
#include <QTemporaryDir>

#include <atomic>
#include <map>

#include "client_fixture.h"
#include "journal/run_journal.h"
#include "revision_answer.h"
#include "tasks/template_slot_edit.h"

namespace zelvo::test {
namespace {

using JJson = RunJournal::Json;

class CountingRunner : public RecordingOutput {
public:
    using RecordingOutput::count;
    void count(ItemOutcome outcome) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++tally_[outcome];
    }
    int counted(ItemOutcome outcome) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tally_.find(outcome);
        return it == tally_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<ItemOutcome, int> tally_;
};

// One queued write of the facade and what the wiki answers it.
struct WriteCase {
    const char* name;
    std::function<void(WikiClient&)> queue;
    const char* action;
    const char* title;
    const char* answer;  // the wiki's answer to the write
    const char* dry_line;
};

const std::vector<WriteCase>& write_cases() {
    static const std::vector<WriteCase> cases = {
        {"edit", [](WikiClient& w) { w.edit(QStringLiteral("甲"), QStringLiteral("新文本")); },
         "edit", "甲", R"({"edit":{"result":"Success","title":"甲","oldrevid":41,"newrevid":42}})",
         "[[甲]] 模拟运行：将修改（未发送）。"},
        {"delete",
         [](WikiClient& w) { w.delete_page(QStringLiteral("乙"), QStringLiteral("旧页")); },
         "delete", "乙", R"({"delete":{"title":"乙","reason":"旧页","logid":7}})",
         "[[乙]] 模拟运行：将删除（未发送）。"},
        {"undelete", [](WikiClient& w) { w.undelete(QStringLiteral("丙")); }, "undelete", "丙",
         R"({"undelete":{"title":"丙","revisions":1,"fileversions":0,"reason":""}})",
         "[[丙]] 模拟运行：将恢复（未发送）。"},
        {"move", [](WikiClient& w) { w.move(QStringLiteral("丁"), QStringLiteral("戊")); }, "move",
         "丁", R"({"move":{"from":"丁","to":"戊","reason":""}})",
         "模拟运行：将把[[丁]]移动到[[戊]]（未发送）。"},
        {"purge", [](WikiClient& w) { w.purge(QStringLiteral("己")); }, "purge", "己",
         R"({"batchcomplete":"","purge":[{"ns":0,"title":"己","purged":""}]})",
         "[[己]] 模拟运行：将刷新缓存（未发送）。"},
        {"upload",
         [](WikiClient& w) {
             w.upload_image(QStringLiteral("图.png"), QByteArray("PNGDATA"), QString(),
                            QStringLiteral("png"), true, true);
         },
         "upload", "文件:图.png", R"({"upload":{"result":"Success","filename":"图.png"}})",
         "[[文件:图.png]] 模拟运行：将上传（未发送）。"},
    };
    return cases;
}

class WriteJournalTest : public ClientTest {
protected:
    std::unique_ptr<WikiClient> journaled_facade(bool dry) {
        auto made = RunJournal::create(dir_.path(), JJson{{"mode", dry ? "dry" : "real"}});
        EXPECT_TRUE(made);
        journal_ = *made;
        counts_ = std::make_unique<CountingRunner>();
        auto w =
            std::make_unique<WikiClient>(QStringLiteral("test"), QString(), nullptr, counts_.get());
        w->set_clock(clock);
        w->set_sleep_time(0);
        w->set_thread_number(1);
        w->set_timeout(5);
        w->set_journal(journal_, dry);
        return w;
    }
    JournalReading reading() const {
        auto r = read_journal_file(journal_->path());
        EXPECT_TRUE(r);
        EXPECT_TRUE(r->bad.empty());
        return *r;
    }

    QTemporaryDir dir_;
    std::shared_ptr<RunJournal> journal_;
    std::unique_ptr<CountingRunner> counts_;
};

TEST_F(WriteJournalTest, EveryWriteIsPlannedSentAndAnswered) {
    for (const WriteCase& c : write_cases()) {
        SCOPED_TRACE(c.name);
        std::atomic<int> writes{0};
        server.on([&](const RecordedRequest& r, httplib::Response& res) {
            if (r.method == "POST") ++writes;
            reply_json(res, c.answer);
        });
        auto w = journaled_facade(false);
        c.queue(*w);
        w->wait_threads();
        EXPECT_EQ(writes.load(), 1);
        const JournalReading r = reading();
        ASSERT_EQ(r.lines.size(), 3u);
        EXPECT_EQ(r.lines[0]["kind"], "planned");
        EXPECT_EQ(r.lines[1]["kind"], "sent");
        EXPECT_EQ(r.lines[2]["kind"], "result");
        for (const JJson& line : r.lines) EXPECT_EQ(line["entry"], r.lines[0]["entry"]);
        EXPECT_EQ(r.lines[0]["action"], c.action);
        EXPECT_EQ(r.lines[0]["title"], c.title);
        EXPECT_FALSE(r.lines[0]["fields"].contains("token"));
        EXPECT_EQ(r.lines[2]["status"], "ok");
        EXPECT_EQ(r.lines[2]["attempts"], 1);
        EXPECT_EQ(counts_->counted(ItemOutcome::Done), 1);
    }
}

TEST_F(WriteJournalTest, WhatIsPlannedNamesTheTextFileAndTarget) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        reply_json(res, R"({"error":{"code":"protectedpage","info":"no"}})");
    });
    auto w = journaled_facade(false);
    w->edit(QStringLiteral("甲"), QStringLiteral("新文本"), QString(), QStringLiteral("摘要"));
    w->wait_threads();
    w->upload_image(QStringLiteral("图.png"), QByteArray("PNGDATA"), QString(),
                    QStringLiteral("png"), true, true);
    w->wait_threads();
    w->move(QStringLiteral("丁"), QStringLiteral("戊"));
    w->wait_threads();
    const auto planned = reading().of_kind("planned");
    ASSERT_EQ(planned.size(), 3u);
    EXPECT_EQ(planned[0]["text_sha1"], sha1_hex(std::string("新文本")));
    EXPECT_EQ(planned[0]["text_length"], std::string("新文本").size());
    EXPECT_EQ(planned[0]["summary"], "摘要");
    EXPECT_FALSE(planned[0].contains("text"));
    EXPECT_EQ(planned[1]["file_sha1"], sha1_hex(std::string("PNGDATA")));
    EXPECT_EQ(planned[1]["file_length"], 7);
    EXPECT_EQ(planned[2]["target"], "戊");
    const auto results = reading().of_kind("result");
    ASSERT_EQ(results.size(), 3u);
    for (const JJson& r : results) {
        EXPECT_EQ(r["status"], "error");
        EXPECT_EQ(r["code"], "protectedpage");
    }
}

TEST_F(WriteJournalTest, AWriteWithoutAnAnswerEndsFailedWithItsAttempts) {
    server.on([](const RecordedRequest&, httplib::Response& res) { res.status = 500; });
    auto w = journaled_facade(false);
    w->delete_page(QStringLiteral("乙"));
    w->wait_threads();
    const JournalReading r = reading();
    const auto sent = r.of_kind("sent");
    const auto results = r.of_kind("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["status"], "failed");
    EXPECT_EQ(results[0]["attempts"], static_cast<int>(sent.size()));
    EXPECT_GT(sent.size(), 1u);
}

TEST_F(WriteJournalTest, AnUnreadableAnswerStillGetsItsResultLine) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        reply_json(res, "{\"edit\": broken");
    });
    auto w = journaled_facade(false);
    w->edit(QStringLiteral("甲"), QStringLiteral("新文本"));
    w->wait_threads();
    const auto results = reading().of_kind("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["status"], "failed");
    EXPECT_EQ(results[0]["attempts"], 1);
}

TEST_F(WriteJournalTest, WritesOfAnErrorHookHaveEntriesOfTheirOwn) {
    // A move onto an existing page that the task allows to delete: the
    // move, the target's deletion and the repeated move are three entries.
    std::atomic<int> moves{0};
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "move" && moves++ == 0) {
            reply_json(res, R"({"error":{"code":"articleexists","info":"exists"}})");
        } else if (r.param("action") == "move") {
            reply_json(res, R"({"move":{"from":"丁","to":"戊","reason":""}})");
        } else {
            reply_json(res, R"({"delete":{"title":"戊","reason":"","logid":9}})");
        }
    });
    auto w = journaled_facade(false);
    w->move(QStringLiteral("丁"), QStringLiteral("戊"), QString(), false, false, false, true);
    w->wait_threads();
    const JournalReading r = reading();
    const auto planned = r.of_kind("planned");
    ASSERT_EQ(planned.size(), 3u);
    EXPECT_EQ(planned[0]["action"], "move");
    EXPECT_EQ(planned[1]["action"], "delete");
    EXPECT_EQ(planned[1]["title"], "戊");
    EXPECT_EQ(planned[2]["action"], "move");
    const auto results = r.of_kind("result");
    ASSERT_EQ(results.size(), 3u);
    for (const JJson& line : results) EXPECT_EQ(line["attempts"], 1) << line.dump();
}

TEST_F(WriteJournalTest, ADryRunSendsNoWriteAndPlansEach) {
    for (const WriteCase& c : write_cases()) {
        SCOPED_TRACE(c.name);
        std::atomic<int> posts{0};
        server.on([&](const RecordedRequest& r, httplib::Response& res) {
            if (r.method == "POST") {
                ++posts;
                reply_json(res, c.answer);
                return;
            }
            reply_json(res, revision_answer(r.param("titles"), std::string("旧文本")));
        });
        auto w = journaled_facade(true);
        c.queue(*w);
        w->wait_threads();
        EXPECT_EQ(posts.load(), 0);
        EXPECT_EQ(counts_->count(QString::fromUtf8(c.dry_line)), 1);
        EXPECT_EQ(counts_->count(QStringLiteral("完成")), 0);
        EXPECT_EQ(counts_->counted(ItemOutcome::Planned), 1);
        EXPECT_EQ(counts_->counted(ItemOutcome::Done), 0);
        EXPECT_EQ(counts_->counted(ItemOutcome::Failed), 0);
        const JournalReading r = reading();
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0]["kind"], "planned");
        EXPECT_EQ(r.lines[0]["status"], "dry");
        EXPECT_EQ(r.lines[0]["action"], c.action);
        if (std::string(c.action) == "edit") {
            EXPECT_EQ(r.lines[0]["current_revid"], std::to_string(kRevisionId));
            EXPECT_EQ(r.lines[0]["current_sha1"], sha1_hex(std::string("旧文本")));
        }
    }
}

TEST_F(WriteJournalTest, ADryRunMergeEditPlansTheMergedTextOnTheRevisionItRead) {
    std::atomic<int> posts{0};
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (r.method == "POST") ++posts;
        reply_json(res, revision_answer(r.param("titles"), std::string("A {{Box|old}} B")));
    });
    auto w = journaled_facade(true);
    JJson slot_map = {{"Box", {{"0", "{{Box|new}}"}}}};
    queue_template_slot_edit(*w, QStringLiteral("Page"), QStringLiteral("{{Box|new}}"), slot_map);
    w->wait_threads();
    EXPECT_EQ(posts.load(), 0);
    const auto planned = reading().of_kind("planned");
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0]["base_revid"], std::to_string(kRevisionId));
    EXPECT_EQ(planned[0]["current_revid"], std::to_string(kRevisionId));
    EXPECT_EQ(planned[0]["text_sha1"], sha1_hex(std::string("A {{Box|new}} B")));
}

}  // namespace
}  // namespace zelvo::test
