// Undoing a run against a scripted wiki: what each step reads, what it then
// sends (or, as a dry run, only plans), and the page someone changed after
// the run, which is left alone.
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <optional>

#include "client_fixture.h"
#include "journal/run_journal.h"
#include "recording_output.h"
#include "revision_answer.h"
#include "tasks/task_runner.h"
#include "tasks/undo_run_task.h"

namespace zelvo::test {
namespace {

using JJson = RunJournal::Json;

// The run being undone: two edits of existing pages, a created page, a new
// version of a file and a move, in that order.
JournalReading undone_run() {
    QByteArray bytes = R"({"kind":"run","run_id":"r9","mode":"real"})"
                       "\n";
    long long entry = 0;
    auto write = [&](JJson planned, JJson result) {
        ++entry;
        planned["kind"] = "planned";
        planned["entry"] = entry;
        result["kind"] = "result";
        result["entry"] = entry;
        result["status"] = "ok";
        bytes += QByteArray::fromStdString(planned.dump()) + '\n';
        bytes += QByteArray::fromStdString(result.dump()) + '\n';
    };
    write({{"action", "edit"}, {"title", "甲"}},
          {{"title", "甲"}, {"oldrevid", 10}, {"newrevid", 11}});
    write({{"action", "edit"}, {"title", "乙"}},
          {{"title", "乙"}, {"oldrevid", 20}, {"newrevid", 21}});
    write({{"action", "edit"}, {"title", "丙"}},
          {{"title", "丙"}, {"oldrevid", 0}, {"newrevid", 30}});
    write({{"action", "upload"}, {"title", "文件:图.png"}, {"file_sha1", "cc"}},
          {{"result", "Success"}, {"filename", "图.png"}});
    write({{"action", "move"}, {"title", "旧"}, {"target", "新"}}, {{"to", "新"}});
    return read_journal(bytes);
}

class UndoRunTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        server.on([this](const RecordedRequest& r, httplib::Response& res) { answer(r, res); });
    }

    // The wiki now: 乙 was edited by someone after the run (revision 22); the
    // other pages are as the run (the account "Bot") left them.
    void answer(const RecordedRequest& r, httplib::Response& res) {
        if (wiki_now && wiki_now(r, res)) return;
        const std::string action = r.param("action");
        if (action == "query" && r.param("meta") == "userinfo")
            return reply_json(res, R"({"query":{"userinfo":{"id":3,"name":"Bot"}}})");
        if (action == "query" && r.param("revids") == "10")
            return reply_json(res,
                              revision_answer("甲", "运行前的文本", kRevisionTime, kReadTime, 10));
        if (action == "query" && r.param("revids") == "20")
            return reply_json(res,
                              revision_answer("乙", "运行前的乙", kRevisionTime, kReadTime, 20));
        if (action == "query" && r.param("prop") == "imageinfo")
            return reply_json(
                res,
                R"({"query":{"pages":[{"title":"文件:图.png","imageinfo":[)"
                R"({"sha1":"cc","timestamp":"2026-01-02T00:00:00Z"},)"
                R"({"sha1":"bb","timestamp":"2025-01-02T00:00:00Z","archivename":"20260102!图.png"}]}]}})");
        // Each page's state and newest revision, read for all steps at once;
        // like MediaWiki at its result limit, the newest revisions of three
        // pages per answer, the rest after "continue".
        if (action == "query" && r.param("prop") == "info|revisions") {
            static const std::map<std::string, std::string> pages = {
                {"旧", R"({"title":"旧","pageid":6,"redirect":true,)"
                       R"("revisions":[{"revid":51,"user":"Bot","sha1":"o"}]})"},
                {"新", R"({"title":"新","pageid":5,"revisions":[{"revid":50,"user":"Bot"}]})"},
                {"文件:图.png", R"({"title":"文件:图.png","pageid":7,"revisions":[{"revid":70}]})"},
                {"丙", R"({"title":"丙","pageid":8,"revisions":[{"revid":30,"user":"Bot"}]})"},
                {"乙", R"({"title":"乙","pageid":9,"revisions":[{"revid":22,"user":"他人"}]})"},
                {"甲", R"({"title":"甲","pageid":10,"revisions":[{"revid":11,"user":"Bot"}]})"}};
            const int first = r.has("rvcontinue") ? std::stoi(r.param("rvcontinue")) : 0;
            JJson list = JJson::array();
            int at = 0;
            for (const QString& t :
                 QString::fromStdString(r.param("titles")).split(QLatin1Char('|'))) {
                const auto it = pages.find(t.toStdString());
                if (it == pages.end()) continue;
                JJson page = JJson::parse(it->second);
                if (at < first || at >= first + 3) page.erase("revisions");
                list.push_back(std::move(page));
                ++at;
            }
            JJson answer = {{"query", {{"pages", list}}}};
            if (at > first + 3)
                answer["continue"] = {{"rvcontinue", std::to_string(first + 3)},
                                      {"continue", "||"}};
            return reply_json(res, answer.dump());
        }
        // 乙's revisions since the run's own.
        if (action == "query" && r.param("rvendid") == "21")
            return reply_json(res, R"({"query":{"pages":[{"title":"乙","revisions":[)"
                                   R"({"revid":22,"user":"他人","sha1":"b"},)"
                                   R"({"revid":21,"user":"Bot","sha1":"a"}]}]}})");
        if (action == "edit")
            return reply_json(
                res, R"({"edit":{"result":"Success","title":"甲","oldrevid":11,"newrevid":12}})");
        if (action == "delete") return reply_json(res, R"({"delete":{"title":"丙","logid":1}})");
        if (action == "filerevert")
            return reply_json(res, R"({"filerevert":{"result":"Success"}})");
        if (action == "move")
            return reply_json(res, R"({"move":{"from":"新","to":"旧","reason":""}})");
        reply_json(res, R"({"error":{"code":"unexpected","info":"unexpected"}})");
    }

    // The undo as a run of its own, with its journal.
    int undo(bool dry) {
        auto made = RunJournal::create(dir_.path(), JJson{{"mode", dry ? "dry" : "real"}});
        EXPECT_TRUE(made);
        journal_ = *made;
        auto w = facade();
        TaskRunner runner(
            out,
            ProjectRecord(
                Json{{"wikikey", "test"}, {"sleep_time", 0}, {"thread_num", 1}, {"timeout", 5}}),
            nullptr, QString(), std::move(w));
        runner.set_journal(journal_);
        runner.set_dry_run(dry);
        const JournalReading undone = run_ ? *run_ : undone_run();
        runner.set_task([&undone](TaskContext& ctx, const ProjectRecord& record) {
            return undo_run(ctx, record, undone);
        });
        const int code = runner.run();
        counts_ = runner.counts();
        return code;
    }

    std::vector<RecordedRequest> writes() const {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.param("action") != "query") out.push_back(r);
        return out;
    }

    // Another run to undo, and answers of the wiki that come first.
    std::optional<JournalReading> run_;
    std::function<bool(const RecordedRequest&, httplib::Response&)> wiki_now;

    RecordingOutput out;
    QTemporaryDir dir_;
    std::shared_ptr<RunJournal> journal_;
    RunCounts counts_;
};

TEST_F(UndoRunTest, EachWriteIsTakenBackNewestFirstAndAPageChangedSinceIsLeftAlone) {
    EXPECT_EQ(undo(false), 1);
    const std::vector<RecordedRequest> sent = writes();
    ASSERT_EQ(sent.size(), 4u);

    EXPECT_EQ(sent[0].param("action"), "move");
    EXPECT_EQ(sent[0].param("from"), "新");
    EXPECT_EQ(sent[0].param("to"), "旧");
    EXPECT_EQ(sent[0].param("noredirect"), "1");
    EXPECT_FALSE(sent[0].has("movetalk"));

    EXPECT_EQ(sent[1].param("action"), "filerevert");
    EXPECT_EQ(sent[1].param("filename"), "图.png");
    EXPECT_EQ(sent[1].param("archivename"), "20260102!图.png");

    EXPECT_EQ(sent[2].param("action"), "delete");
    EXPECT_EQ(sent[2].param("title"), "丙");

    // 乙 changed after the run: nothing sent for it.
    EXPECT_EQ(sent[3].param("action"), "edit");
    EXPECT_EQ(sent[3].param("title"), "甲");
    EXPECT_EQ(sent[3].param("text"), "运行前的文本");
    EXPECT_EQ(sent[3].param("baserevid"), "11");
    EXPECT_EQ(sent[3].param("nocreate"), "1");
    for (const RecordedRequest& r : sent)
        EXPECT_EQ(r.param("reason") + r.param("summary") + r.param("comment"), "撤销运行 r9");

    EXPECT_TRUE(out.has(q("[[乙]] 运行后已被他人修改，未撤销。")));
    // Every page's state came from the batched read, continued: none was
    // read again on its own.
    int state_reads = 0;
    for (const RecordedRequest& r : server.requests()) {
        if (r.param("prop") != "info|revisions") continue;
        ++state_reads;
        EXPECT_NE(r.param("titles").find('|'), std::string::npos) << r.param("titles");
    }
    EXPECT_EQ(state_reads, 2);
    EXPECT_EQ(counts_.done, 4);
    EXPECT_EQ(counts_.skipped, 1);
    EXPECT_EQ(counts_.failed, 0);

    // The undo's own writes are in its journal.
    auto r = read_journal_file(journal_->path());
    ASSERT_TRUE(r);
    std::vector<std::string> actions;
    for (const JJson& line : r->of_kind("planned")) actions.push_back(line.value("action", ""));
    EXPECT_EQ(actions, (std::vector<std::string>{"move", "filerevert", "delete", "edit"}));
    EXPECT_EQ(r->of_kind("planned")[1].value("title", ""), "文件:图.png");
}

// The steps' pages are read together, not one request per step: one read
// gives every page's state and newest revision.
TEST_F(UndoRunTest, ThePagesOfTheStepsAreReadTogether) {
    EXPECT_EQ(undo(false), 1);
    std::vector<std::string> state_reads;
    for (const RecordedRequest& r : server.requests()) {
        if (r.param("action") != "query") continue;
        if (r.param("prop") == "info|revisions") state_reads.push_back(r.param("titles"));
    }
    // The fixture's wiki answers the batch in two parts (a continuation),
    // each asked with every title.
    ASSERT_FALSE(state_reads.empty());
    for (const std::string& titles : state_reads)
        for (const char* title : {"旧", "新", "文件:图.png", "丙", "乙", "甲"})
            EXPECT_NE(("|" + titles + "|").find(std::string("|") + title + "|"), std::string::npos)
                << title;
}

// A page the run restored and someone edited in the same second: the wiki's
// whole-second time of that edit is not older than the restore, and the
// page stays.
TEST_F(UndoRunTest, AnEditInTheSecondOfTheRestoreIsSomeoneElses) {
    run_ = read_journal(
        R"({"kind":"run","run_id":"r9","mode":"real","started":"2026-03-01T09:59:00.000Z"})"
        "\n"
        R"({"kind":"planned","entry":1,"action":"undelete","title":"复"})"
        "\n"
        R"({"kind":"result","entry":1,"status":"ok","title":"复","time":"2026-03-01T10:00:00.700Z"})"
        "\n");
    wiki_now = [](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") != "query" || r.param("prop") != "info|revisions") return false;
        reply_json(res, R"({"query":{"pages":[{"title":"复","pageid":4,"revisions":[)"
                        R"({"revid":9,"user":"他人","timestamp":"2026-03-01T10:00:00Z"}]}]}})");
        return true;
    };
    EXPECT_EQ(undo(false), 1);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(out.has(q("[[复]] 运行后已被他人修改，未撤销。")));
}

// An undo started again after one that was cut off part way: a page that
// one restored and a file version it put back are as before the run, not
// someone else's change; a page made anew since the delete and a version
// another account uploaded are.
TEST_F(UndoRunTest, WhatAnEarlierCutOffUndoTookBackIsAsBeforeNotSomeoneElses) {
    run_ = read_journal(
        R"({"kind":"run","run_id":"r9","mode":"real","started":"2026-03-01T09:59:00.000Z"})"
        "\n"
        R"({"kind":"planned","entry":1,"action":"delete","title":"删"})"
        "\n"
        R"({"kind":"result","entry":1,"status":"ok","title":"删","time":"2026-03-01T10:00:00.500Z"})"
        "\n"
        R"({"kind":"planned","entry":2,"action":"delete","title":"建"})"
        "\n"
        R"({"kind":"result","entry":2,"status":"ok","title":"建","time":"2026-03-01T10:00:00.500Z"})"
        "\n"
        R"({"kind":"planned","entry":3,"action":"upload","title":"文件:回.png","file_sha1":"cc"})"
        "\n"
        R"({"kind":"result","entry":3,"status":"ok","result":"Success","filename":"回.png"})"
        "\n"
        R"({"kind":"planned","entry":4,"action":"upload","title":"文件:他.png","file_sha1":"cc"})"
        "\n"
        R"({"kind":"result","entry":4,"status":"ok","result":"Success","filename":"他.png"})"
        "\n");
    wiki_now = [](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") != "query" || r.param("meta") == "userinfo") return false;
        const std::string titles = r.param("titles");
        if (r.param("prop") == "imageinfo") {
            // 回: the version from before the run put back by this account;
            // 他: a version of another account's.
            const std::string top = titles == "文件:回.png" ? R"({"sha1":"bb","user":"Bot"})"
                                                            : R"({"sha1":"dd","user":"他人"})";
            reply_json(res, R"({"query":{"pages":[{"title":")" + titles + R"(","imageinfo":[)" +
                                top +
                                R"(,{"sha1":"cc","user":"Bot","archivename":"2!x.png"},)"
                                R"({"sha1":"bb","user":"Bot","archivename":"1!x.png"}]}]}})");
            return true;
        }
        if (r.param("prop") != "info|revisions") return false;
        // 删 holds its revisions from before the delete again; 建 has a newer one.
        std::string list;
        for (const QString& t : QString::fromStdString(titles).split(QLatin1Char('|'))) {
            std::string page = R"({"title":")" + t.toStdString() + R"(","pageid":4)";
            if (t == QStringLiteral("删"))
                page +=
                    R"(,"revisions":[{"revid":3,"user":"X","timestamp":"2026-02-01T00:00:00Z"}])";
            if (t == QStringLiteral("建"))
                page +=
                    R"(,"revisions":[{"revid":9,"user":"他人","timestamp":"2026-03-01T10:05:00Z"}])";
            list += (list.empty() ? "" : ",") + page + "}";
        }
        reply_json(res, R"({"query":{"pages":[)" + list + "]}}");
        return true;
    };
    EXPECT_EQ(undo(false), 1);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(out.has(q("[[删]] 已是运行前的内容，无需撤销。")));
    EXPECT_TRUE(out.has(q("[[文件:回.png]] 已是运行前的内容，无需撤销。")));
    EXPECT_TRUE(out.has(q("[[建]] 运行后已被他人重新创建，未撤销。")));
    EXPECT_TRUE(out.has(q("[[文件:他.png]] 运行后已被他人修改，未撤销。")));
    EXPECT_EQ(counts_.unchanged, 2);
    EXPECT_EQ(counts_.skipped, 2);
    EXPECT_EQ(counts_.failed, 0);
}

TEST_F(UndoRunTest, ADryUndoReadsAndPlansButSendsNothing) {
    EXPECT_EQ(undo(true), 1);
    EXPECT_TRUE(writes().empty());
    for (const char* line :
         {"模拟运行：将把[[新]]移动到[[旧]]（未发送）。",
          "[[文件:图.png]] 模拟运行：将回退到之前的版本（未发送）。",
          "[[丙]] 模拟运行：将删除（未发送）。", "[[甲]] 模拟运行：将修改（未发送）。",
          "[[乙]] 运行后已被他人修改，未撤销。"})
        EXPECT_EQ(out.count(q(line)), 1) << line;
    EXPECT_EQ(counts_.planned, 4);
    EXPECT_EQ(counts_.skipped, 1);
    auto r = read_journal_file(journal_->path());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->of_kind("planned").size(), 4u);
    // The planned revert keeps its text, for review.
    EXPECT_EQ(r->of_kind("planned")[3].value("text", ""), "运行前的文本");
    EXPECT_TRUE(r->of_kind("sent").empty());
}

}  // namespace
}  // namespace zelvo::test
