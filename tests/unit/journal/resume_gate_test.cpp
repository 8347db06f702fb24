// The gate of a resumed run at the facade's seam of writes: what the earlier
// run finished is skipped without asking; what it sent without an answer is
// looked up on the wiki and skipped only when it landed (the same text, by
// this user, since that run began); everything else goes out. Each skip is
// journaled as done before.
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <map>

#include "client_fixture.h"
#include "journal/resume_gate.h"

namespace zelvo::test {
namespace {

using JJson = RunJournal::Json;

const char* const kEarlierStart = "2026-01-02T03:04:00.500Z";
// The stub wiki reports this name as the signed-in user, so a revision has to carry it to count as
// this user's own edit.
const char* const kUser = "Bot";

// Keeps the plans the seam hands over, and lets every write out.
class PlanRecorder : public WriteGate {
public:
    // The Ask argument is left unused, so recording a plan causes no look at the wiki. The lock is
    // there because writes may reach the gate from worker threads.
    Decision before_write(const Json& plan, const Ask&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_.push_back(plan);
        return Decision();
    }
    // Returns a copy made under the lock, so the caller can go through it while the recorder is
    // still in use.
    std::vector<Json> plans() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return plans_;
    }

private:
    // Mutable so that the const plans() can lock it too.
    mutable std::mutex mutex_;
    std::vector<Json> plans_;
};

// How the earlier run left the write.
enum class Earlier { Done, SentUnanswered, Refused, Absent };

// Builds the journal from plans recorded at the real seam, so that its entries describe the very
// writes the resumed run will make and the gate can match them. After the header come, for each
// plan, a planned line, a sent line and, if it was answered, a result line.
QByteArray journal_of_earlier(const std::vector<JJson>& plans, Earlier how) {
    QByteArray bytes = QByteArray::fromStdString(JJson{
                           {"kind", "run"},
                           {"run_id", "r1"},
                           {"started", kEarlierStart},
                           {"mode", "real"}}.dump()) +
                       "\n";
    // Only the header is left: the run is known, but none of its writes are.
    if (how == Earlier::Absent) return bytes;
    long long entry = 0;
    for (const JJson& plan : plans) {
        // Entries count from 1, which is why a single skipped write is later expected to name
        // from_entry 1.
        ++entry;
        JJson p = {{"kind", "planned"}, {"entry", entry}};
        for (auto it = plan.begin(); it != plan.end(); ++it) p[it.key()] = it.value();
        bytes += QByteArray::fromStdString(p.dump()) + "\n";
        bytes += QByteArray::fromStdString(
                     JJson{{"kind", "sent"}, {"entry", entry}, {"attempt", 1}}.dump()) +
                 "\n";
        // Planned and sent but with no result line: this gap is what marks a write as unanswered
        // and makes the gate look at the wiki.
        if (how == Earlier::SentUnanswered) continue;
        // A refusal is an answer as well: the write is known not to have happened, so it can be
        // sent again without a look. The 42 in the other branch reappears in the skip's result
        // line.
        const JJson result = how == Earlier::Done ? JJson{{"kind", "result"},
                                                          {"entry", entry},
                                                          {"status", "ok"},
                                                          {"newrevid", 42},
                                                          {"attempts", 1}}
                                                  : JJson{{"kind", "result"},
                                                          {"entry", entry},
                                                          {"status", "error"},
                                                          {"code", "ratelimited"},
                                                          {"attempts", 1}};
        bytes += QByteArray::fromStdString(result.dump()) + "\n";
    }
    return bytes;
}

// The text is present only as its SHA-1, as no content is given, so telling whether an edit landed
// has to go by comparing hashes.
JJson revision(const std::string& text, const std::string& user, const std::string& time) {
    return {{"revid", 99},
            {"parentid", 98},
            {"user", user},
            {"timestamp", time},
            {"sha1", sha1_hex(text)}};
}

// One write, the state the earlier run left it in, the wiki as it is now, and the expected
// outcome.
struct GateCase {
    const char* name;
    // Run twice per case, first to record the plan and then as the resumed run, so it must queue
    // exactly one write and the same one both times.
    std::function<void(WikiClient&)> queue;
    const char* write_answer;
    Earlier earlier;
    // The pages as the wiki has them now (format version 2), by title; a
    // title not listed is missing.
    std::map<std::string, JJson> pages;
    bool sent;     // the write went out
    bool checked;  // a skip after looking at the wiki
};

void queue_edit(WikiClient& w) { w.edit(QStringLiteral("甲"), QStringLiteral("新文本")); }
// The new revision 43 differs from the 42 in the earlier journal and the 99 on the wiki, so an id
// in a result line shows where it came from.
const char* const kEditAnswer =
    R"({"edit":{"result":"Success","title":"甲","oldrevid":41,"newrevid":43}})";

std::vector<GateCase> gate_cases() {
    auto with_revision = [](const JJson& rev) {
        return std::map<std::string, JJson>{
            {"甲", JJson{{"title", "甲"}, {"revisions", JJson::array({rev})}}}};
    };
    auto upload = [](WikiClient& w) {
        w.upload_image(QStringLiteral("图.png"), QByteArray("PNGDATA"), QString(),
                       QStringLiteral("png"), true, true);
    };
    const char* upload_answer = R"({"upload":{"result":"Success","filename":"图.png"}})";
    // The page is found under the 文件: title but answers with the title File:, since serve() lets
    // these fields replace the asked title. The landed case thus also covers an answer whose title
    // differs from the question. As with edits, the bytes are compared by hash.
    auto file_page = [](const std::string& bytes) {
        return std::map<std::string, JJson>{
            {"文件:图.png", JJson{{"title", "File:图.png"},
                                  {"imageinfo", JJson::array({{{"sha1", sha1_hex(bytes)}}})}}}};
    };
    // For a delete, a missing page means it landed; for the restore below it is the other way
    // round, and an existing page means it landed.
    auto del = [](WikiClient& w) { w.delete_page(QStringLiteral("乙"), QStringLiteral("旧页")); };
    const char* del_answer = R"({"delete":{"title":"乙","reason":"旧页","logid":7}})";
    auto undel = [](WikiClient& w) { w.undelete(QStringLiteral("丙")); };
    const char* undel_answer = R"({"undelete":{"title":"丙","revisions":1}})";
    // A move has two ends to look at: the target must exist, and the source must be gone or be a
    // redirect. A target beside a source that is still an ordinary page does not count as landed.
    auto move = [](WikiClient& w) { w.move(QStringLiteral("丁"), QStringLiteral("戊")); };
    const char* move_answer = R"({"move":{"from":"丁","to":"戊","reason":""}})";
    // A purge leaves nothing in the page state that would show it happened, so it goes out again.
    auto purge = [](WikiClient& w) { w.purge(QStringLiteral("己")); };
    const char* purge_answer = R"({"batchcomplete":"","purge":[{"title":"己","purged":""}]})";
    const JJson page = JJson{{"pageid", 5}};
    const JJson redirect = JJson{{"pageid", 6}, {"redirect", true}};

    // The last two values of a row are `sent` and `checked`. False and false is a skip on the
    // journal's word alone, false and true a skip after a look at the wiki, and true and false a
    // write that went out, whether or not a look came first.
    return {
        {"edit done before: skipped without asking",
         queue_edit,
         kEditAnswer,
         Earlier::Done,
         {},
         false,
         false},
        {"edit refused before: sent without asking",
         queue_edit,
         kEditAnswer,
         Earlier::Refused,
         {},
         true,
         false},
        {"edit the earlier run never reached",
         queue_edit,
         kEditAnswer,
         Earlier::Absent,
         {},
         true,
         false},
        {"edit landed", queue_edit, kEditAnswer, Earlier::SentUnanswered,
         with_revision(revision("新文本", kUser, "2026-01-02T03:04:00Z")), false, true},
        {"edit not landed: another text", queue_edit, kEditAnswer, Earlier::SentUnanswered,
         with_revision(revision("旧文本", kUser, "2026-01-02T03:05:00Z")), true, false},
        {"edit not landed: another user's", queue_edit, kEditAnswer, Earlier::SentUnanswered,
         with_revision(revision("新文本", "Someone", "2026-01-02T03:05:00Z")), true, false},
        {"edit not landed: older than the run", queue_edit, kEditAnswer, Earlier::SentUnanswered,
         with_revision(revision("新文本", kUser, "2026-01-02T03:03:59Z")), true, false},
        {"edit not landed: no page",
         queue_edit,
         kEditAnswer,
         Earlier::SentUnanswered,
         {},
         true,
         false},
        {"upload landed", upload, upload_answer, Earlier::SentUnanswered, file_page("PNGDATA"),
         false, true},
        {"upload not landed", upload, upload_answer, Earlier::SentUnanswered,
         file_page("OTHERDATA"), true, false},
        {"delete landed", del, del_answer, Earlier::SentUnanswered, {}, false, true},
        {"delete not landed",
         del,
         del_answer,
         Earlier::SentUnanswered,
         {{"乙", page}},
         true,
         false},
        {"restore landed",
         undel,
         undel_answer,
         Earlier::SentUnanswered,
         {{"丙", page}},
         false,
         true},
        {"restore not landed", undel, undel_answer, Earlier::SentUnanswered, {}, true, false},
        {"move landed, source left as a redirect",
         move,
         move_answer,
         Earlier::SentUnanswered,
         {{"丁", redirect}, {"戊", page}},
         false,
         true},
        {"move landed without a redirect",
         move,
         move_answer,
         Earlier::SentUnanswered,
         {{"戊", page}},
         false,
         true},
        {"move not landed: no target",
         move,
         move_answer,
         Earlier::SentUnanswered,
         {{"丁", page}},
         true,
         false},
        {"move not landed: source still a page",
         move,
         move_answer,
         Earlier::SentUnanswered,
         {{"丁", page}, {"戊", page}},
         true,
         false},
        {"purge is sent again",
         purge,
         purge_answer,
         Earlier::SentUnanswered,
         {{"己", page}},
         true,
         false},
    };
}

class ResumeGateTest : public ClientTest {
protected:
    // The wiki: writes answered with `write_answer` and counted; queries
    // answered from `pages`, the user info with kUser.
    // `after`, when given, is the wiki once a write has gone out.
    void serve(const char* write_answer, std::map<std::string, JJson> pages,
               std::map<std::string, JJson> after = {}) {
        // The page maps are copied into the handler, but write_answer is kept as a bare pointer,
        // so its text must live as long as requests may arrive.
        server.on([this, write_answer, pages, after](const RecordedRequest& r,
                                                     httplib::Response& res) {
            // Every POST counts as a write, so look-ups have to come as GET for the counts to be
            // right.
            if (r.method == "POST") {
                ++writes_;
                reply_json(res, write_answer);
                return;
            }
            if (r.param("meta") == "userinfo") {
                reply_json(res,
                           JJson{{"query", {{"userinfo", {{"id", 3}, {"name", kUser}}}}}}.dump());
                return;
            }
            // The user info was answered above and is not counted, so this counts page look-ups
            // only.
            if (r.has("titles")) ++queries_;
            // The switch to `after` hangs on the write counter, so a test using it must reset
            // writes_ before the resumed run, or the first look would already see the later state.
            const auto& now = !after.empty() && writes_ > 0 ? after : pages;
            JJson list = JJson::array();
            for (const QString& t :
                 QString::fromStdString(r.param("titles")).split(QLatin1Char('|'))) {
                const std::string title = t.toStdString();
                // A page starts out as missing and loses that mark when listed. Its listed fields
                // are then laid over these, including the title if there is one.
                JJson page = {{"ns", 0}, {"title", title}, {"missing", true}};
                const auto it = now.find(title);
                if (it != now.end()) {
                    page.erase("missing");
                    for (auto f = it->second.begin(); f != it->second.end(); ++f)
                        page[f.key()] = f.value();
                }
                list.push_back(page);
            }
            reply_json(res, JJson{{"batchcomplete", true}, {"query", {{"pages", list}}}}.dump());
        });
    }

    // Creates a fresh journal at each call and makes it the current one, so reading() sees the
    // last facade's run and not the one that recorded the plans. Journal and gate are both set
    // before the caller queues a write.
    std::unique_ptr<WikiClient> gated_facade(std::shared_ptr<WriteGate> gate, int threads = 1) {
        auto made = RunJournal::create(dir_.path(), JJson{{"mode", "real"}});
        EXPECT_TRUE(made);
        journal_ = *made;
        auto w = facade(threads);
        w->set_journal(journal_, false);
        w->set_write_gate(std::move(gate));
        return w;
    }

    // The plans the seam makes of what `queue` writes.
    std::vector<JJson> plans_of(const std::function<void(WikiClient&)>& queue,
                                const char* write_answer) {
        // This installs its own handler and the recorded write is really sent, so callers have to
        // set up the server again and reset the counters afterwards.
        serve(write_answer, {});
        auto recorder = std::make_shared<PlanRecorder>();
        auto w = gated_facade(recorder);
        queue(*w);
        // The writes are queued, so the plans are complete only after this wait.
        w->wait_threads();
        return recorder->plans();
    }

    // Reads the journal back from its file, and fails the test if a line could not be understood.
    // Call it after wait_threads(), when the result lines are written.
    JournalReading reading() const {
        auto r = read_journal_file(journal_->path());
        EXPECT_TRUE(r);
        EXPECT_TRUE(r->bad.empty());
        return *r;
    }

    QTemporaryDir dir_;
    std::shared_ptr<RunJournal> journal_;
    // Atomic because the server's handler changes them while the test's own thread reads them.
    std::atomic<int> writes_{0};
    std::atomic<int> queries_{0};
};

// Two passes per case: the first records the write's plan, from which the earlier journal is made,
// and the second runs the same write through a ResumeGate built on that journal.
TEST_F(ResumeGateTest, AWriteGoesOutUnlessTheEarlierRunFinishedItOrTheWikiShowsItLanded) {
    for (const GateCase& c : gate_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<JJson> plans = plans_of(c.queue, c.write_answer);
        ASSERT_EQ(plans.size(), 1u);
        auto gate = std::make_shared<ResumeGate>(
            ResumeIndex::from_readings({read_journal(journal_of_earlier(plans, c.earlier))}));

        serve(c.write_answer, c.pages);
        writes_ = 0;
        queries_ = 0;
        // Drops the messages of the recording pass, so that the check for the skip line sees the
        // resumed run's output alone.
        runner.clear();
        auto w = gated_facade(gate);
        c.queue(*w);
        w->wait_threads();

        EXPECT_EQ(writes_.load(), c.sent ? 1 : 0);
        // Only a write sent without an answer is looked up.
        if (c.earlier != Earlier::SentUnanswered) {
            EXPECT_EQ(queries_.load(), 0);
        }
        const JournalReading r = reading();
        const std::string title = plans[0]["title"];
        const QString skip_line =
            QStringLiteral("[[%1]] 上次运行已完成，跳过。").arg(QString::fromStdString(title));
        // The skip line must be there for a skipped write and must be absent for one that went
        // out.
        EXPECT_EQ(runner.contains(skip_line), !c.sent);
        if (c.sent) {
            // The header is not among `lines`, so a write that went out leaves three: planned,
            // sent and result.
            ASSERT_EQ(r.lines.size(), 3u);
            EXPECT_EQ(r.lines[1]["kind"], "sent");
            EXPECT_EQ(r.lines[2]["status"], "ok");
            continue;
        }
        // A skipped write has no sent line. Otherwise a later resume from this journal could take
        // it for a write that had gone out.
        ASSERT_EQ(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[0]["kind"], "planned");
        EXPECT_EQ(r.lines[0]["title"], title);
        const JJson& result = r.lines[1];
        EXPECT_EQ(result["kind"], "result");
        EXPECT_EQ(result["entry"], r.lines[0]["entry"]);
        EXPECT_EQ(result["status"], "done_before");
        EXPECT_EQ(result["from_run"], "r1");
        EXPECT_EQ(result["from_entry"], 1);
        // A missing "checked" counts as false, so a skip made without a look may leave the key
        // out.
        EXPECT_EQ(result.value("checked", false), c.checked);
        // The earlier run's revision id is carried over from its journal, since no look was made
        // that could supply it.
        if (c.earlier == Earlier::Done) {
            EXPECT_EQ(result["newrevid"], 42);
        }
        // Here the id is that of the matching revision found on the wiki, 99 from revision(), as
        // the earlier run never learned it.
        if (c.checked && plans[0]["action"] == "edit") {
            EXPECT_EQ(result["revid"], 99);
        }
    }
}

TEST_F(ResumeGateTest, TheStatesOfAllUnansweredEditsAreReadInOneBatchAtTheFirstCheck) {
    // 甲's newest revision is the lost edit; 乙's is older than the earlier
    // run; 丙 was edited by someone since, so its revisions are read.
    auto queue = [](WikiClient& w) {
        for (const char* t : {"甲", "乙", "丙"})
            w.edit(QString::fromUtf8(t), QStringLiteral("新文本") + QString::fromUtf8(t));
    };
    const std::vector<JJson> plans = plans_of(queue, kEditAnswer);
    ASSERT_EQ(plans.size(), 3u);
    auto gate = std::make_shared<ResumeGate>(ResumeIndex::from_readings(
        {read_journal(journal_of_earlier(plans, Earlier::SentUnanswered))}));
    // 甲 matches in text, user and time. 乙's newest revision predates the run, so nothing can have
    // landed since and the batch alone settles it. 丙's newest is someone else's and later than the
    // start, so the lost edit could lie beneath it.
    const std::map<std::string, JJson> newest = {
        {"甲", revision("新文本甲", kUser, "2026-01-02T03:04:30Z")},
        {"乙", revision("旧文本", kUser, "2026-01-01T00:00:00Z")},
        {"丙", revision("别人的文本", "他人", "2026-01-02T03:05:00Z")}};
    // Shared pointers, because the handler captures by value: its copies then write to the same
    // lists as the test reads, and these stay alive as long as the handler does.
    auto batched = std::make_shared<std::vector<std::string>>();
    auto alone = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    server.on([=](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "edit") {
            ++writes_;
            reply_json(res, kEditAnswer);
            return;
        }
        if (r.param("meta") == "userinfo") {
            reply_json(res, JJson{{"query", {{"userinfo", {{"id", 3}, {"name", kUser}}}}}}.dump());
            return;
        }
        JJson pages = JJson::array();
        for (const QString& t : QString::fromStdString(r.param("titles")).split(QLatin1Char('|'))) {
            const std::string title = t.toStdString();
            pages.push_back({{"ns", 0},
                             {"title", title},
                             {"pageid", 5},
                             {"revisions", JJson::array({newest.at(title)})}});
        }
        {
            // More than one title in a request means the batch; a single title means a page was
            // looked up by itself.
            std::lock_guard<std::mutex> lock(*mutex);
            (pages.size() > 1 ? batched : alone)->push_back(r.param("titles"));
        }
        reply_json(res, JJson{{"query", {{"pages", pages}}}}.dump());
    });
    writes_ = 0;
    runner.clear();
    auto w = gated_facade(gate);
    queue(*w);
    w->wait_threads();

    ASSERT_EQ(batched->size(), 1u);
    // Sorted before comparing, as the order of titles within the batch is not part of the promise.
    QStringList together = QString::fromStdString(batched->front()).split(QLatin1Char('|'));
    together.sort();
    QStringList all = {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")};
    all.sort();
    EXPECT_EQ(together, all);
    // The closer look at 丙 gets the same foreign revision again, so no matching edit is found and
    // the write goes out.
    EXPECT_EQ(*alone, std::vector<std::string>{"丙"});
    // 乙 and 丙 are sent; 甲 is skipped.
    EXPECT_EQ(writes_.load(), 2);
    EXPECT_TRUE(runner.contains(QStringLiteral("[[甲]] 上次运行已完成，跳过。")));
    EXPECT_FALSE(runner.contains(QStringLiteral("[[乙]] 上次运行已完成，跳过。")));
    EXPECT_FALSE(runner.contains(QStringLiteral("[[丙]] 上次运行已完成，跳过。")));
}

TEST_F(ResumeGateTest, WorkersAtOnceSkipAsManyAlikeWritesAsTheEarlierRunFinishedWithoutPausing) {
    const std::vector<JJson> one = plans_of(queue_edit, kEditAnswer);
    ASSERT_EQ(one.size(), 1u);
    // The earlier run made the same edit three times, all answered.
    auto gate = std::make_shared<ResumeGate>(ResumeIndex::from_readings(
        {read_journal(journal_of_earlier({one[0], one[0], one[0]}, Earlier::Done))}));
    serve(kEditAnswer, {});
    writes_ = 0;
    // Four workers ask the gate at the same time, so an entry taken twice would show up as fewer
    // than five writes.
    auto w = gated_facade(gate, 4);
    w->set_sleep_time(2);
    for (int i = 0; i < 8; ++i) queue_edit(*w);
    w->wait_threads();
    // Eight queued less three finished before leaves five.
    EXPECT_EQ(writes_.load(), 5);
    // The pause between writes follows the writes that went out only.
    const std::vector<long long> waits = clock->waits();
    // The two seconds set above show up as waits of 2000 ms on the fixture's clock. Counting that
    // value alone leaves other waits out of it, and a pause after a skip would make it more than
    // five.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 2000LL), 5);
    int done_before = 0;
    for (const JJson& line : reading().of_kind("result"))
        if (line["status"] == "done_before") ++done_before;
    EXPECT_EQ(done_before, 3);
}

// A resume started right after a kill may look before the killed run's
// request lands; the wiki then answers the resent write with "already
// done". Only for a write the earlier run sent is that taken as done.
TEST_F(ResumeGateTest, AnAlreadyDoneAnswerToAWriteSentBeforeCountsAsDone) {
    auto del = [](WikiClient& w) { w.delete_page(QStringLiteral("乙"), QStringLiteral("旧页")); };
    auto undel = [](WikiClient& w) { w.undelete(QStringLiteral("丙")); };
    auto upload = [](WikiClient& w) {
        w.upload_image(QStringLiteral("图.png"), QByteArray("PNGDATA"), QString(),
                       QStringLiteral("png"), true, true);
    };
    // Wraps a code in the shape of an API error answer; the code is what tells "already done" from
    // other failures.
    auto error = [](const char* code) {
        return std::string(R"({"error":{"code":")") + code + R"(","info":"x"}})";
    };
    const JJson page = JJson{{"pageid", 5}};
    struct Case {
        const char* name;
        std::function<void(WikiClient&)> queue;
        std::string answer;
        Earlier earlier;
        // These states make the first look say "not landed", so that the write is sent and meets
        // the error.
        std::map<std::string, JJson> pages;       // as the resume's look finds them
        const char* status;                       // of the resumed write's result line
        // Has a default so that only the moves, which need a second look, have to give it.
        std::map<std::string, JJson> after = {};  // the wiki once the write went out
    };
    auto move = [](WikiClient& w) {
        w.move(QStringLiteral("旧"), QStringLiteral("新"), QString(), false, false, false, false);
    };
    const JJson redirect = JJson{{"pageid", 6}, {"redirect", true}};
    // A missing title or an unchanged file speaks for itself once the earlier run is known to have
    // sent the write. "articleexists" does not, as another page may have taken the target; the two
    // move cases differ only in whether the source has become a redirect afterwards. The last two
    // cases get the same answer as the first but stay errors, because no unanswered write stands
    // behind them.
    const std::vector<Case> cases = {
        {"delete landed after the look",
         del,
         error("missingtitle"),
         Earlier::SentUnanswered,
         {{"乙", page}},
         "done_before"},
        {"restore landed after the look",
         undel,
         error("cantundelete"),
         Earlier::SentUnanswered,
         {},
         "done_before"},
        {"upload landed after the look",
         upload,
         error("fileexists-no-change"),
         Earlier::SentUnanswered,
         {},
         "done_before"},
        {"move landed after the look",
         move,
         error("articleexists"),
         Earlier::SentUnanswered,
         {{"旧", page}},
         "done_before",
         {{"旧", redirect}, {"新", page}}},
        {"move onto a page made meanwhile",
         move,
         error("articleexists"),
         Earlier::SentUnanswered,
         {{"旧", page}},
         "error",
         {{"旧", page}, {"新", page}}},
        {"delete the earlier run never sent",
         del,
         error("missingtitle"),
         Earlier::Absent,
         {{"乙", page}},
         "error"},
        {"delete the earlier run had refused",
         del,
         error("missingtitle"),
         Earlier::Refused,
         {{"乙", page}},
         "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plan is recorded before the write goes out, so the error answer does not keep it
        // from being captured.
        const std::vector<JJson> plans = plans_of(c.queue, c.answer.c_str());
        ASSERT_EQ(plans.size(), 1u);
        auto gate = std::make_shared<ResumeGate>(
            ResumeIndex::from_readings({read_journal(journal_of_earlier(plans, c.earlier))}));
        // The recording pass has already counted a write; without this reset the resume's first
        // look would be served `after` instead of `pages`.
        writes_ = 0;
        serve(c.answer.c_str(), c.pages, c.after);
        runner.clear();
        auto w = gated_facade(gate);
        c.queue(*w);
        w->wait_threads();
        // The write went out once and was not repeated after the error, whichever way that error
        // is taken.
        EXPECT_EQ(writes_.load(), 1);
        const auto results = reading().of_kind("result");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]["status"], c.status) << results[0].dump();
        const bool done = std::string(c.status) == "done_before";
        const QString skip_line = QStringLiteral("[[%1]] 上次运行已完成，跳过。")
                                      .arg(QString::fromStdString(plans[0]["title"]));
        // The user is told of a skip here too, although the write was sent: what counts is that
        // the earlier run's request did the work.
        EXPECT_EQ(runner.contains(skip_line), done);
    }
}

}  // namespace
}  // namespace zelvo::test
