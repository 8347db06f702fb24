// Applying a reviewed plan as a run's own task: each ticked entry goes out
// once, in the plan's order, with the planned fields; edits rest on the
// revision the plan read, and a page changed since is a conflict that is
// reported and never written over; unticked and 无改动 entries and uploads
// whose file changed are not sent.
#include <QFile>
#include <QTemporaryDir>

#include <map>

#include "client_fixture.h"
#include "journal/run_plan.h"
#include "recording_output.h"
#include "tasks/plan_apply_task.h"
#include "tasks/task_runner.h"

namespace zelvo::test {
namespace {

using JJson = RunJournal::Json;

std::string sha(const std::string& s) { return sha1_hex(s); }

// The wiki's answer to a write that went through.
void answer_write(const RecordedRequest& r, httplib::Response& res) {
    // The replies echo the request's own titles. An action that is none of the six leaves the
    // value null, and the body is then the JSON text null.
    const std::string action = r.param("action");
    JJson a;
    if (action == "edit") {
        a = {{"edit", {{"result", "Success"}, {"title", r.param("title")}, {"newrevid", 50}}}};
    } else if (action == "delete") {
        a = {{"delete", {{"title", r.param("title")}, {"reason", ""}, {"logid", 1}}}};
    } else if (action == "undelete") {
        a = {{"undelete", {{"title", r.param("title")}, {"reason", ""}}}};
    } else if (action == "move") {
        a = {{"move", {{"from", r.param("from")}, {"to", r.param("to")}, {"reason", ""}}}};
    } else if (action == "purge") {
        // The joined titles come back as a single element, so the two pages counted for a purge
        // further down cannot be taken from the length of this list.
        a = {{"purge", JJson::array({{{"title", r.param("titles")}}})}};
    } else if (action == "upload") {
        a = {{"upload", {{"result", "Success"}, {"filename", r.param("filename")}}}};
    }
    reply_json(res, a.dump());
}

// Carries a test from planned lines to the traffic they cause: plan_of builds the plan through the
// real journal reader, apply runs it as a task, and then writes, reading and runner->counts() show
// what was sent, journaled and counted. A further apply in the same test replaces the journal and
// the runner, but the server's requests and the output lines go on accumulating.
class PlanApplyTest : public ClientTest {
protected:
    // A plan read from a dry run's journal holding `planned` lines.
    RunPlan plan_of(const std::vector<JJson>& planned) {
        // A journal is one JSON object per line, with the header first. The header says the mode
        // is dry, as a plan comes from a dry run.
        QByteArray bytes =
            JJson{{"kind", "run"}, {"format", 1},       {"run_id", "plan-1"},
                  {"mode", "dry"}, {"wikikey", "TEST"}, {"project", {{"id", "7"}, {"name", "n"}}}}
                .dump()
                .c_str();
        bytes += '\n';
        long long entry = 0;
        // Taken by value, so the fields added here do not end up in the caller's lines. Entries
        // are numbered from 1 in the given order.
        for (JJson line : planned) {
            line["kind"] = "planned";
            line["entry"] = ++entry;
            line["status"] = "dry";
            bytes += QByteArray::fromStdString(line.dump()) + '\n';
        }
        // The text passes through read_journal and plan_from_reading, so the tests depend on the
        // real journal format and not on a hand-made RunPlan.
        Result<RunPlan> plan = plan_from_reading(read_journal(bytes));
        EXPECT_TRUE(plan) << plan.error().toStdString();
        // A failed reading has been reported by then; an empty plan is returned because a function
        // with a return value cannot use ASSERT.
        return plan ? *plan : RunPlan();
    }

    // Applies `plan` as the task of a run with a journal; gives the end code.
    int apply(const RunPlan& plan) {
        auto made = RunJournal::create(dir.path(), JJson{{"mode", "real"}});
        EXPECT_TRUE(made);
        journal = *made;
        std::shared_ptr<WikiClient> wiki = facade(1);
        // The record asks for three threads, yet the tests match requests to entries by position.
        // Applying a plan therefore has to keep the plan's order whatever thread_num says. No
        // pause is set, which keeps the tests quick.
        ProjectRecord record(Json{{"wikikey", "TEST"},
                                  {"name", "n"},
                                  {"order", "以文本更新"},
                                  {"thread_num", 3},
                                  {"sleep_time", 0},
                                  {"timeout", 5},
                                  {"summary", "s"},
                                  {"upload_overwrite", true},
                                  {"upload_keepfile", true}});
        // Kept as a member and not a local, so that the counts can still be read after the run.
        runner = std::make_unique<TaskRunner>(output, record, nullptr, QString(), wiki);
        runner->set_journal(journal);
        // The task holds the plan by reference. That is enough for a temporary plan, since run()
        // returns before the caller's expression ends, but the runner must not be run again
        // afterwards.
        runner->set_task([&plan](TaskContext& ctx, const ProjectRecord& rec) {
            return apply_plan(ctx, rec, plan);
        });
        return runner->run();
    }

    // Writes are told from reads by the method alone. The list covers everything since the test
    // began, so a test that applies more than once has to compare with the number before.
    std::vector<RecordedRequest> writes() const {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.method == "POST") out.push_back(r);
        return out;
    }
    // Reads the file again on every call, from the journal of the latest apply.
    JournalReading reading() const {
        auto r = read_journal_file(journal->path());
        EXPECT_TRUE(r);
        return r ? *r : JournalReading();
    }
    // The file is closed on return, so its bytes are on disk before anyone hashes or uploads it.
    QString file(const char* name, const QByteArray& bytes) const {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // Members are destroyed in reverse order: the runner goes before the journal and the output it
    // was given, and the folder holding the journal file goes last. Keep this order when adding
    // members.
    QTemporaryDir dir;
    RecordingOutput output;
    std::shared_ptr<RunJournal> journal;
    std::unique_ptr<TaskRunner> runner;
};

// A planned edit of a page the plan read at revision 41.
JJson modify(const char* title, const char* text) {
    // The current_ fields describe the page as the plan saw it, the others what is to be sent.
    // Passing 旧文本 as the text makes both sides equal, which is how an entry without changes is
    // built.
    return {{"action", "edit"},
            {"title", title},
            {"fields", {{"title", title}, {"summary", "摘要"}, {"bot", "1"}}},
            {"text_sha1", sha(text)},
            {"text", text},
            {"current_revid", "41"},
            {"current_sha1", sha("旧文本")},
            {"current_text", "旧文本"}};
}

TEST_F(PlanApplyTest, EachKindOfEntryGoesOutInOrderWithThePlannedFields) {
    server.on(answer_write);
    const QByteArray image("PNG-BYTES");
    const QString image_path = file("图.png", image);
    JJson create = modify("新页", "新建的文本");
    // A null revision means the page did not exist when planned. The entry must then go out with
    // createonly and without a base revision.
    create["current_revid"] = nullptr;
    create.erase("current_sha1");
    create.erase("current_text");
    // A merge edit planned on its own read: the apply rests on the plan's.
    JJson merged = modify("合并", "合并后的文本");
    // Revision 40 and the start time belong to the merge's own read. The request must carry 41
    // instead and drop the time, or the wiki would judge conflicts against the wrong state.
    merged["fields"]["baserevid"] = "40";
    merged["fields"]["starttimestamp"] = "2020-01-01T00:00:00Z";
    struct Case {
        const char* name;
        JJson planned;
        std::map<std::string, std::string> sent;  // fields the request carries
        std::vector<std::string> absent;          // fields it must not carry
    };
    // The order matters to the checks after the run: the plain edit is first, the creation second
    // and the upload last. The sent fields are a subset, so an extra field fails a case just when
    // it is listed as absent. The blank edit appends an empty text and carries no base revision,
    // although the plan knows revision 9.
    const std::vector<Case> cases = {
        {"modify",
         modify("甲", "新文本"),
         {{"action", "edit"},
          {"title", "甲"},
          {"text", "新文本"},
          {"baserevid", "41"},
          {"nocreate", "1"},
          {"summary", "摘要"},
          {"bot", "1"},
          {"assert", "user"}},
         {"createonly", "basetimestamp", "appendtext"}},
        {"create",
         create,
         {{"action", "edit"}, {"title", "新页"}, {"text", "新建的文本"}, {"createonly", "1"}},
         {"baserevid", "nocreate"}},
        {"merge edit",
         merged,
         {{"action", "edit"}, {"text", "合并后的文本"}, {"baserevid", "41"}, {"nocreate", "1"}},
         {"starttimestamp", "createonly"}},
        {"blank edit",
         {{"action", "edit"},
          {"title", "乙"},
          {"fields", {{"title", "乙"}, {"nocreate", "1"}, {"summary", "s"}, {"bot", "1"}}},
          {"appendtext_sha1", sha("")},
          {"appendtext_length", 0},
          {"current_revid", "9"},
          {"current_sha1", sha("x")},
          {"current_text", "x"}},
         {{"action", "edit"}, {"title", "乙"}, {"appendtext", ""}, {"nocreate", "1"}},
         {"text", "baserevid"}},
        {"purge",
         {{"action", "purge"},
          {"title", "丙|丁"},
          {"fields", {{"titles", "丙|丁"}, {"forcelinkupdate", "1"}}}},
         {{"action", "purge"}, {"titles", "丙|丁"}, {"forcelinkupdate", "1"}},
         {"token"}},
        {"delete",
         {{"action", "delete"},
          {"title", "戊"},
          {"fields", {{"title", "戊"}, {"reason", "旧页"}}},
          {"summary", "旧页"}},
         {{"action", "delete"}, {"title", "戊"}, {"reason", "旧页"}},
         {}},
        {"undelete",
         {{"action", "undelete"}, {"title", "己"}, {"fields", {{"title", "己"}, {"reason", "r"}}}},
         {{"action", "undelete"}, {"title", "己"}, {"reason", "r"}},
         {}},
        {"move",
         {{"action", "move"},
          {"title", "庚"},
          {"target", "辛"},
          {"fields",
           {{"from", "庚"},
            {"to", "辛"},
            {"reason", "r"},
            {"ignorewarnings", "1"},
            {"noredirect", "1"}}}},
         {{"action", "move"},
          {"from", "庚"},
          {"to", "辛"},
          {"reason", "r"},
          {"ignorewarnings", "1"},
          {"noredirect", "1"}},
         {"movetalk"}},
        {"upload",
         {{"action", "upload"},
          {"title", "文件:图.png"},
          {"fields", {{"filename", "图.png"}, {"ignorewarnings", "1"}}},
          {"text", "[[Category:猫]]"},
          {"text_sha1", sha("[[Category:猫]]")},
          {"file_sha1", sha1_hex(image)},
          {"file_length", image.size()},
          {"file_path", image_path.toStdString()}},
         {{"action", "upload"},
          {"filename", "图.png"},
          {"ignorewarnings", "1"},
          {"text", "[[Category:猫]]"},
          {"file", image.toStdString()}},
         {}},
    };
    std::vector<JJson> planned;
    for (const Case& c : cases) planned.push_back(c.planned);
    // 1 is the end code of a run that got to its end. The tests below expect it as well when
    // entries are skipped or fail.
    EXPECT_EQ(apply(plan_of(planned)), 1) << output.lines().size();

    const std::vector<RecordedRequest> sent = writes();
    // Asserted because the loop below indexes both lists together; a missing or repeated request
    // would pair entries with the wrong ones.
    ASSERT_EQ(sent.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const auto& [key, value] : cases[i].sent) EXPECT_EQ(sent[i].param(key), value) << key;
        for (const std::string& key : cases[i].absent) EXPECT_FALSE(sent[i].has(key)) << key;
    }
    // The uploaded bytes are just the text PNG-BYTES, so the type image/png cannot have been
    // detected from the content.
    EXPECT_EQ(sent.back().files.at("file"), "images|image/png");
    // Pages are counted, not requests: the purge names two.
    EXPECT_EQ(runner->counts().done, static_cast<int>(cases.size()) + 1);
    // Nine entries give ten done pages, as the purge counts for two, and none may be left over as
    // failed.
    EXPECT_EQ(runner->counts().failed, 0);

    // The run's journal puts each down as any write, the edits with their base.
    const auto journaled = reading().of_kind("planned");
    // The apply's own journal, not the plan's: one planned line for every request, again in plan
    // order.
    ASSERT_EQ(journaled.size(), cases.size());
    EXPECT_EQ(journaled[0]["base_revid"], "41");
    EXPECT_EQ(journaled[0]["text_sha1"], sha("新文本"));
    // A creation has no revision to rest on, so the key is missing altogether instead of being
    // null.
    EXPECT_FALSE(journaled[1].contains("base_revid"));
    EXPECT_EQ(journaled.back()["file_sha1"], sha1_hex(image));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(journaled[i]["action"], cases[i].planned["action"]) << cases[i].name;
    // Each planned line is closed by one result line; a write without one would look unfinished to
    // a reader of the journal.
    EXPECT_EQ(reading().of_kind("result").size(), cases.size());
}

TEST_F(PlanApplyTest, EntriesNotToBeSentAreCountedAndNothingGoesOut) {
    // The server would accept any write, so when none arrives it was the apply that held it back
    // and not an error from the wiki.
    server.on(answer_write);
    // The file holds NOW while the entry carries the hash of PLANNED, so the two hashes differ
    // when the file is checked before sending.
    const QString image_path = file("变.png", "NOW");
    JJson unticked = modify("甲", "新文本");
    unticked["skip"] = true;
    // The planned text is the same as the page's text at planning time, so both hashes are equal
    // and there is nothing to send.
    JJson unchanged = modify("乙", "旧文本");
    JJson unread = modify("丙", "新文本");
    // With the revision missing and the read marked as failed, it is unknown whether the page
    // exists. That differs from a null revision, which stands for a page known not to exist, so
    // this entry must not be sent as a creation.
    unread.erase("current_revid");
    unread.erase("current_sha1");
    unread.erase("current_text");
    unread["current_read_failed"] = true;
    // The path is the one thing that varies: an existing file with other content, or a file that
    // was never made.
    auto upload = [](const std::string& path) {
        return JJson{{"action", "upload"},
                     {"title", "文件:变.png"},
                     {"fields", {{"filename", "变.png"}}},
                     {"text", ""},
                     {"file_sha1", sha("PLANNED")},
                     {"file_path", path}};
    };
    struct Case {
        const char* name;
        JJson planned;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"unticked", unticked, "[[甲]] 未勾选，跳过。"},
        {"unchanged", unchanged, "[[乙]] 无改动，不发送。"},
        {"page not read when planned", unread, "[[丙]] 计划时未能读取该页面"},
        {"file changed since", upload(image_path.toStdString()),
         "[[文件:变.png]] 上传文件在计划后已被改变（SHA-1 不符），未上传"},
        {"file gone", upload(dir.filePath(QStringLiteral("无.png")).toStdString()),
         "[[文件:变.png]] 上传文件无法读取，未上传"},
    };
    std::vector<JJson> planned;
    for (const Case& c : cases) planned.push_back(c.planned);
    // Kept in a variable because its entries are looked at before it is applied: skip in the
    // journal line becomes ticked = false.
    const RunPlan plan = plan_of(planned);
    ASSERT_EQ(plan.entries.size(), cases.size());
    EXPECT_FALSE(plan.entries[0].ticked);
    EXPECT_EQ(apply(plan), 1);
    EXPECT_TRUE(writes().empty());
    // Each reason is logged exactly once, so a user can tell from the log why an entry was not
    // sent.
    for (const Case& c : cases) EXPECT_EQ(output.count(QString::fromUtf8(c.line)), 1) << c.name;
    const RunCounts counts = runner->counts();
    // The five cases split into three outcomes: the unticked entry is skipped, the equal one
    // unchanged, and the unread page and both upload cases are failures.
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(counts.unchanged, 1);
    EXPECT_EQ(counts.failed, 3);
    EXPECT_EQ(counts.done, 0);
    // Entries that are held back leave no planned line, so the journal does not suggest that a
    // write was tried.
    EXPECT_TRUE(reading().of_kind("planned").empty());
}

TEST_F(PlanApplyTest, AConflictIsReportedAndNeverSentAgain) {
    JJson create = modify("新页", "新建的文本");
    // The other current_ fields stay as modify filled them in; the null revision alone makes this
    // a creation, as the "created since" message confirms.
    create["current_revid"] = nullptr;
    struct Case {
        const char* name;
        JJson planned;
        const char* code;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"changed since the plan", modify("甲", "新文本"), "editconflict",
         "[[甲]] 冲突：计划后页面已被修改，未覆盖。"},
        {"created since the plan", create, "articleexists",
         "[[新页]] 冲突：计划后页面已被创建，未覆盖。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is shared by both rounds, so lines from the first would otherwise satisfy or
        // spoil the checks of the second.
        output.clear();
        // Every request gets the same error, so a second try would fail too and be seen as an
        // extra POST.
        server.on([&c](const RecordedRequest&, httplib::Response& res) {
            reply_json(res, JJson{{"error", {{"code", c.code}, {"info", "x"}}}}.dump());
        });
        // The server keeps the requests of earlier rounds, hence the comparison with the count
        // before. Exactly one more means the edit was neither retried nor sent again without its
        // base.
        const size_t before = writes().size();
        EXPECT_EQ(apply(plan_of({c.planned})), 1);
        EXPECT_EQ(writes().size(), before + 1);
        EXPECT_TRUE(output.has(QString::fromUtf8(c.line))) << output.lines().size();
        // A conflict has its own message and must not be logged a second time as a general error.
        EXPECT_EQ(output.count(QStringLiteral("发生错误")), 0);
        EXPECT_EQ(runner->counts().failed, 1);
        EXPECT_EQ(runner->counts().done, 0);
        const auto results = reading().of_kind("result");
        // The journal was made anew by this apply, so the one result belongs to this case.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]["status"], "error");
        // The wiki's code is stored unchanged, and attempts = 1 records that there was no retry.
        EXPECT_EQ(results[0]["code"], c.code);
        EXPECT_EQ(results[0]["attempts"], 1);
    }
}

}  // namespace
}  // namespace zelvo::test
