// A sign-in that the wiki drops during a run: every write asserts the user,
// a stale token is replaced once for all workers, a lost sign-in stops the
// sending at once, is reported once, and is either renewed (the run goes on
// with the items not yet done) or ends the run; and the counts of a run.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <set>

#include "client_fixture.h"
#include "recording_output.h"
#include "tasks/task_runner.h"
#include "tasks/template_slot_edit.h"

namespace zelvo::test {
namespace {

using SessionTest = ClientTest;

const char* kTokenAnswerOld = R"({"query":{"tokens":{"csrftoken":"old+\\"}}})";
const char* kTokenAnswerNew = R"({"query":{"tokens":{"csrftoken":"new+\\"}}})";

bool is_token_query(const RecordedRequest& r) { return r.param("meta") == "tokens"; }

// Echoes the requested title, so one handler can serve edits of different pages.
void reply_edit_ok(const RecordedRequest& r, httplib::Response& res) {
    reply_json(res,
               Json{{"edit", {{"result", "Success"}, {"title", r.param("title")}, {"newrevid", 2}}}}
                   .dump());
}

// Text files in a folder, run through the text task on a given facade.
class TextRun {
public:
    // The file name without its suffix is the page title, and the content is derived from the
    // title, so a test can prepare a matching copy elsewhere.
    explicit TextRun(const std::vector<std::string>& pages) {
        for (const std::string& p : pages)
            write(QString::fromStdString(p) + QStringLiteral(".wiki"), "text of " + p);
    }
    // The file is closed when f goes out of scope, so its content is on disk before the run reads
    // the folder.
    void write(const QString& name, const std::string& text) {
        QFile f(QDir(dir.path()).filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text.c_str());
    }
    // Builds the settings of a text run on this folder. Giving a mirror folder turns on the
    // comparison that skips pages whose text there is already the same.
    ProjectRecord record(int threads, const QString& mirror = QString()) const {
        Json data = {{"wikikey", "TEST"},     {"name", "n"},
                     {"order", "以文本更新"}, {"upload_dir", dir.path().toStdString()},
                     {"thread_num", threads}, {"sleep_time", 0},
                     {"timeout", 5},          {"summary", "s"}};
        if (!mirror.isEmpty()) {
            data["wikitext_path"] = mirror.toStdString();
            data["wikitext_compare"] = true;
        }
        return ProjectRecord(data);
    }
    // The folder is deleted with this object, so a TextRun has to outlive the run that reads from
    // it.
    QTemporaryDir dir;
};

// Keeps the order of arrival and copies the requests, so the result does not depend on the list
// passed in.
std::vector<RecordedRequest> edits_of(const std::vector<RecordedRequest>& all) {
    std::vector<RecordedRequest> out;
    for (const auto& r : all)
        if (r.param("action") == "edit") out.push_back(r);
    return out;
}

TEST_F(SessionTest, StaleTokenIsFetchedOnceForAllWorkersAndEveryItemResentOnce) {
    std::atomic_int token_queries{0};
    // The first token query, made by the test itself, gets the old token and later ones the new.
    // Any edit not carrying the new token is refused, so every worker can meet the stale token at
    // about the same time.
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (is_token_query(r)) {
            reply_json(res, token_queries++ == 0 ? kTokenAnswerOld : kTokenAnswerNew);
        } else if (r.param("token") != "new+\\") {
            reply_json(res, R"({"error":{"code":"badtoken","info":"Invalid CSRF token."}})");
        } else {
            reply_edit_ok(r, res);
        }
    });
    auto wiki = facade(3);
    ASSERT_TRUE(wiki->get_edit_token());
    EXPECT_EQ(wiki->edit_token(), q("old+\\"));
    for (const char* t : {"A", "B", "C", "D", "E", "F"}) wiki->edit(q(t), q("x"));
    wiki->wait_threads();

    EXPECT_EQ(token_queries.load(), 2);  // the start's and one refresh
    EXPECT_EQ(wiki->edit_token(), q("new+\\"));
    // Sorted by token and title: the first map holds the sends that were refused, the second those
    // that were accepted.
    std::map<std::string, int> sent_old, sent_new;
    for (const auto& r : edits_of(server.requests())) {
        (r.param("token") == "new+\\" ? sent_new : sent_old)[r.param("title")]++;
    }
    for (const char* t : {"A", "B", "C", "D", "E", "F"}) {
        // At most one, not exactly one: a page taken up after the refresh goes out with the new
        // token straight away. A page refused with the old token must be sent again exactly once.
        EXPECT_LE(sent_old[t], 1) << t;
        EXPECT_EQ(sent_new[t], 1) << t;
    }
    EXPECT_EQ(runner.count(q("更新完成")), 6);
    // The refusal is cured inside the client, so the log must show six completed edits and no
    // trace of the error code.
    EXPECT_EQ(runner.count(q("badtoken")), 0);
    EXPECT_FALSE(wiki->sign_in_expired());
}

// The codes that mean the sign-in is gone; badtoken counts once a fresh
// token has not cured it.
TEST_F(SessionTest, LostSignInStopsEverySendingReportsOnceAndEndsTheRun) {
    // All four must end alike. The badtoken case differs in the requests it makes, because a token
    // refresh is tried first.
    const char* codes[] = {"badtoken", "assertuserfailed", "assertbotfailed", "notloggedin"};
    for (const char* code : codes) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(code) + " with " + std::to_string(threads) + " workers");
            // Each combination gets its own server, so the request indices and counters start from
            // zero and no traffic of the previous round is counted.
            ScriptedServer local;
            local.use_for_facades();
            std::atomic_int edits{0};
            // Index of the request first answered with the loss; -1 means that none has been yet.
            // It is taken from `seen`, so it can be compared with positions in the recorded list.
            std::atomic_int answered_loss{-1};
            std::atomic_int seen{0};
            local.on([&](const RecordedRequest& r, httplib::Response& res) {
                const int index = seen++;
                // Token queries get the same old token even after the loss, so for badtoken the
                // refresh brings nothing new and cannot cure the session.
                if (is_token_query(r)) {
                    reply_json(res, kTokenAnswerOld);
                } else if (edits++ < 2) {
                    reply_edit_ok(r, res);
                } else {
                    if (answered_loss.load() < 0) answered_loss = index;
                    reply_json(res, Json{{"error", {{"code", code}, {"info", "x"}}}}.dump());
                }
            });
            // The client is created here and handed to the runner, so the run uses the token
            // fetched below.
            auto wiki =
                std::make_shared<WikiClient>(q("test"), QString(), session_jar("1"), nullptr);
            wiki->set_clock(clock);
            ASSERT_TRUE(wiki->get_edit_token());
            TextRun files({"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"});
            RecordingOutput out;
            TaskRunner run(out, files.record(threads), nullptr, QStringLiteral("wiki_text"), wiki);
            EXPECT_EQ(run.run(), -1);
            EXPECT_EQ(out.ends(), std::vector<int>{-1});
            // The flag tells this ending apart from other runs that also return -1.
            EXPECT_TRUE(run.sign_in_expired());
            EXPECT_EQ(out.count(q("[错误] 登录状态已失效，请重新登录后继续运行。")), 1);
            EXPECT_EQ(out.count(q("Invalid token")), 0);
            EXPECT_EQ(out.asked.load(), 1);  // asked once for all workers, declined
            const auto reqs = local.requests();
            if (threads == 1) {
                // One worker: the answer that showed the loss is the last request
                // (for badtoken, the one token fetch that did not cure it).
                size_t last = static_cast<size_t>(answered_loss.load());
                // For badtoken the one attempt at a fresh token follows the refused edit, which
                // moves the last allowed request on by one.
                if (std::string(code) == "badtoken") last += 1;
                EXPECT_EQ(reqs.size(), last + 1);
                // Two edits that passed and the one that was refused. A fourth would mean that the
                // refused item was sent again or the next page started.
                EXPECT_EQ(edits_of(reqs).size(), 3u);
            } else {
                // Others may have had a request under way; none starts afterwards.
                EXPECT_LE(reqs.size(), static_cast<size_t>(answered_loss.load()) + 2 * threads + 1);
            }
        }
    }
}

TEST_F(SessionTest, RenewedSignInGoesOnFromTheFirstItemNotDoneAndSendsNothingTwice) {
    std::mutex m;
    // Counts accepted edits, so a page sent again after it had succeeded would show up as 2.
    std::map<std::string, int> saved;  // title -> successful edits
    std::atomic_int edits_with_old{0};
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        // The cookie decides which sign-in the server sees. The renewal is thus proved by what the
        // client really sends, not by its own state.
        const bool renewed = r.header("Cookie").find("sess=2") != std::string::npos;
        if (is_token_query(r)) {
            reply_json(res, renewed ? kTokenAnswerNew : kTokenAnswerOld);
            return;
        }
        if (r.param("action") != "edit") return reply_json(res, "{}");
        if (!renewed) {
            // The first three edits pass, then the wiki forgets the sign-in.
            if (edits_with_old++ >= 3) {
                return reply_json(res, R"({"error":{"code":"assertuserfailed","info":"x"}})");
            }
        } else if (r.param("token") != "new+\\") {
            return reply_json(res, R"({"error":{"code":"badtoken","info":"x"}})");
        }
        {
            // Requests of two workers can be handled at the same time, and the map is not safe for
            // concurrent changes.
            std::lock_guard<std::mutex> l(m);
            saved[r.param("title")]++;
        }
        reply_edit_ok(r, res);
    });
    // The test keeps its own pointer to the jar, to see afterwards that the renewal changed this
    // very object.
    CookieJarPtr shared = session_jar("1");
    auto wiki = std::make_shared<WikiClient>(q("test"), QString(), shared, nullptr);
    wiki->set_clock(clock);
    ASSERT_TRUE(wiki->get_edit_token());
    const std::vector<std::string> pages = {"P1", "P2", "P3", "P4", "P5", "P6", "P7"};
    TextRun files(pages);
    RecordingOutput out;
    // The jar handed over when the run asks for a new sign-in; left unset, as in the other tests,
    // the request counts as declined.
    out.renewal = session_jar("2");
    TaskRunner run(out, files.record(2), nullptr, QStringLiteral("wiki_text"), wiki);
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(out.asked.load(), 1);
    EXPECT_EQ(out.count(q("登录状态已失效")), 1);
    // A renewed sign-in leaves no expiry behind: the run ends normally and the caller has nothing
    // to ask for.
    EXPECT_FALSE(run.sign_in_expired());
    for (const std::string& p : pages) EXPECT_EQ(saved[p], 1) << p;
    // The renewal went into the jar every holder shares.
    ASSERT_EQ(shared->cookies().size(), 1u);
    EXPECT_EQ(shared->cookies().front().value, "2");
    // Three pages were saved under the old sign-in and four under the new. The refused edits in
    // between must not be counted as failures, since their pages were sent again.
    EXPECT_EQ(out.count(q("统计：完成 7，无改动 0，跳过 0，失败 0。")), 1);
}

TEST_F(SessionTest, DeclinedRenewalDropsTheRestAndEndsWithTheExpiry) {
    // Everything but the token query is refused, so the very first edit shows the loss.
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (is_token_query(r)) return reply_json(res, kTokenAnswerOld);
        reply_json(res, R"({"error":{"code":"notloggedin","info":"x"}})");
    });
    auto wiki = std::make_shared<WikiClient>(q("test"), QString(), session_jar("1"), nullptr);
    wiki->set_clock(clock);
    ASSERT_TRUE(wiki->get_edit_token());
    TextRun files({"P1", "P2", "P3"});
    RecordingOutput out;  // asked, answers null
    TaskRunner run(out, files.record(1), nullptr, QStringLiteral("wiki_text"), wiki);
    EXPECT_EQ(run.run(), -1);
    EXPECT_EQ(out.asked.load(), 1);
    // With one worker, the first of three pages is sent and the other two are dropped without a
    // request.
    EXPECT_EQ(edits_of(server.requests()).size(), 1u);
    EXPECT_TRUE(run.sign_in_expired());
}

TEST_F(SessionTest, EveryWriteKindAssertsTheUserAndTakesTheSharedToken) {
    std::set<std::string> kinds;
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        // Page text read through index.php comes as plain text, not as JSON, so it is answered
        // before the action is looked at.
        if (r.path.find("index.php") != std::string::npos) {
            res.set_content("old text {{T|1=a}}", "text/plain");
            return;
        }
        if (is_token_query(r)) return reply_json(res, kTokenAnswerNew);
        const std::string a = r.param("action");
        // The merge reads its page through the API; "T" does not exist yet.
        if (a == "query")
            return reply_json(
                res,
                R"({"curtimestamp":"2026-01-01T00:00:00Z","query":{"pages":[{"title":"T","missing":true}]}})");
        if (a == "edit") return reply_edit_ok(r, res);
        reply_json(res, "{}");
    });
    QTemporaryDir tmp;
    // The upload reads its content from a file, so a small one is written first; the inner block
    // closes it before it is used.
    const QString image = tmp.filePath(QStringLiteral("i.png"));
    {
        QFile f(image);
        f.open(QIODevice::WriteOnly);
        f.write("png");
    }
    auto wiki = facade(1);
    ASSERT_TRUE(wiki->get_edit_token());
    // Each call uses a title of its own, so the recorded requests can be told apart even where
    // three of them share the action "edit".
    wiki->edit(q("E"), q("x"));
    wiki->upload_image_file(q("U.png"), image, q("png"), true, true);
    wiki->delete_page(q("D"));
    wiki->undelete(q("R"));
    wiki->move(q("M"), q("M2"));
    wiki->purge(q("P"));
    queue_template_slot_edit(*wiki, q("T"), q("{{T|1=b}}"), Json{{"T", {{"0", "{{T|1=b}}"}}}});
    wiki->purge_blank_edit(q("B"));
    // The writes are queued, so the recorded requests are complete only after this wait.
    wiki->wait_threads();

    struct Case {
        const char* action;
        const char* title_key;
        const char* title;
        bool token;
    };
    // The field that names the page differs by action: "filename" for an upload, "from" for a
    // move, "titles" for a purge. The purge is the one write here that is not expected to carry a
    // token.
    const Case cases[] = {
        {"edit", "title", "E", true},   {"upload", "filename", "U.png", true},
        {"delete", "title", "D", true}, {"undelete", "title", "R", true},
        {"move", "from", "M", true},    {"purge", "titles", "P", false},
        {"edit", "title", "T", true},   {"edit", "title", "B", true},
    };
    const auto reqs = server.requests();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.title);
        const RecordedRequest* found = nullptr;
        for (const auto& r : reqs)
            if (r.param("action") == c.action && r.param(c.title_key) == c.title) found = &r;
        // Must end the test on failure, because the checks below dereference the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->method, "POST");
        EXPECT_EQ(found->param("assert"), "user");
        if (c.token) EXPECT_EQ(found->param("token"), "new+\\");
    }
    // Reads do not assert: they are not refused to anyone.
    for (const auto& r : reqs)
        if (r.param("action") == "query") EXPECT_FALSE(r.has("assert"));
}

TEST_F(SessionTest, CountsLineTellsDoneUnchangedSkippedAndFailed) {
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (is_token_query(r)) return reply_json(res, kTokenAnswerNew);
        const std::string t = r.param("title");
        // Two answers need special handling: an edit that succeeds with "nochange" counts as
        // unchanged, and a protected page counts as failed.
        if (t == "Same")
            return reply_json(res, R"({"edit":{"result":"Success","title":"Same","nochange":""}})");
        if (t == "Locked")
            return reply_json(res, R"({"error":{"code":"protectedpage","info":"x"}})");
        reply_edit_ok(r, res);
    });
    auto wiki = std::make_shared<WikiClient>(q("test"), QString(), session_jar("1"), nullptr);
    wiki->set_clock(clock);
    ASSERT_TRUE(wiki->get_edit_token());
    TextRun files({"New", "Same", "Locked", "Mirrored"});
    QTemporaryDir mirror;
    {
        // The mirror copy has the same text as the page to upload, so the comparison skips this
        // page. The name matches by title although the suffix is .txt here and .wiki in the upload
        // folder.
        QFile f(QDir(mirror.path()).filePath(QStringLiteral("Mirrored.txt")));
        f.open(QIODevice::WriteOnly);
        f.write("text of Mirrored");
    }
    RecordingOutput out;
    TaskRunner run(out, files.record(2, mirror.path()), nullptr, QStringLiteral("wiki_text"), wiki);
    // A single failed page does not fail the run: it still returns 1, and the failure shows in the
    // counts.
    EXPECT_EQ(run.run(), 1);
    const RunCounts c = run.counts();
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(c.unchanged, 1);
    EXPECT_EQ(c.skipped, 1);
    EXPECT_EQ(c.failed, 1);
    // Has to stop the test when there are no lines, since back() on an empty list is undefined.
    ASSERT_FALSE(out.lines().empty());
    // The counts must be the last line of the log, after those of the single pages.
    EXPECT_EQ(out.lines().back(), q("统计：完成 1，无改动 1，跳过 1，失败 1。"));
}

TEST_F(SessionTest, AnonymousAnswerAtTheStartIsAnExpiredSignInNotMissingRights) {
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        // The wiki answers without an error but as for a visitor: id 0 and the "anon" key. The
        // group list alone would look like an account that lacks rights.
        if (r.param("meta") == "userinfo")
            return reply_json(
                res,
                R"({"query":{"userinfo":{"id":0,"name":"127.0.0.1","anon":"","groups":["*"]}}})");
        // Visitors get a token too, namely +\, so a successful token query does not prove that the
        // sign-in still holds.
        reply_json(res, R"({"query":{"tokens":{"csrftoken":"+\\"}}})");
    });
    TextRun files({"P1"});
    RecordingOutput out;
    // The runner gets a cookie jar here instead of a ready client, so the checks at the start of a
    // run are part of the test.
    TaskRunner run(out, files.record(1), session_jar("1"), QStringLiteral("wiki_text"));
    EXPECT_EQ(run.run(), -1);
    EXPECT_TRUE(run.sign_in_expired());
    EXPECT_EQ(out.count(q("[错误] 登录状态已失效，请重新登录后继续运行。")), 1);
    // The message about missing rights would send the user to the wrong remedy; signing in again
    // is what helps.
    EXPECT_EQ(out.count(q("账号权限不足")), 0);
    EXPECT_EQ(edits_of(server.requests()).size(), 0u);
}

}  // namespace
}  // namespace zelvo::test
