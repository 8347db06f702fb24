// Operations of the facade against a scripted wiki: what each sends, the
// lines it writes and the results it delivers.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

#include "app/program_settings.h"
#include "client_fixture.h"
#include "console_capture.h"
#include "revision_answer.h"
#include "tasks/template_slot_edit.h"
#include "wiki/mirror_file.h"

namespace zelvo::test {
namespace {

using OperationsTest = ClientTest;

// Opened without QIODevice::Text, so "\r\n" reaches the caller unchanged and the mirror tests can
// check line ends. A file that cannot be opened gives a null string, which fails a comparison with
// expected text.
QString read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Signing in takes two requests, a token query and then clientlogin, and the session cookie from
// the first must come back with the second. Two clients sign in, one with a wrong password, to
// show that each has its own jar and that neither password reaches the output.
TEST_F(OperationsTest, LoginTakesCookiesOfItsOwnAndNeverLogsThePassword) {
    const std::string password = "Geheim-Pa55wort!";
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "query" && r.param("type") == "login") {
            res.set_header("Set-Cookie", "wikisession=abc; Path=/; HttpOnly");
            // In this raw string the two backslashes are JSON's escape for one, so the client must
            // send back "tok+\" with a single backslash. That is also what the ordinary literal in
            // the comparison below stands for.
            reply_json(res, R"({"query":{"tokens":{"logintoken":"tok+\\"}}})");
        } else if (r.param("action") == "clientlogin") {
            // A client that dropped the cookie would be refused here even with the right password,
            // so PASS proves that the cookie was carried over.
            const bool has_session =
                r.header("Cookie").find("wikisession=abc") != std::string::npos;
            if (has_session && r.param("password") == password &&
                r.param("logintoken") == "tok+\\") {
                res.set_header("Set-Cookie", "wikiUserID=7; Path=/");
                reply_json(res, R"({"clientlogin":{"status":"PASS","username":"Bot"}})");
            } else {
                reply_json(res,
                           R"({"clientlogin":{"status":"FAIL","message":"用户名或密码错误。"}})");
            }
        }
    });
    testing::internal::CaptureStdout();
    WikiClient wiki(q("www"));
    std::optional<Json> answer = wiki.login(q("Bot"), QString::fromStdString(password));
    WikiClient wrong(q("www"));
    std::optional<Json> refused = wrong.login(q("Bot"), q("falsch-Pa55wort"));
    // The capture ends before the first ASSERT, which may leave the test early; stdout would then
    // stay captured, and googletest allows one capture at a time.
    const std::string out = console_utf8(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->at("clientlogin").at("status"), "PASS");
    ASSERT_TRUE(wiki.cookies());
    std::vector<std::string> names;
    for (const Cookie& c : wiki.cookies()->cookies()) names.push_back(c.name);
    // One cookie from each answer, wikisession and wikiUserID: the jar gathers them over both
    // requests.
    EXPECT_EQ(names.size(), 2u);
    // A refusal by the wiki is still an answer and is returned as such; an empty optional stands
    // for a sign-in that got none.
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(wrong.cookies());  // a refused sign-in leaves the facade without a jar
    EXPECT_NE(out.find("用户名或密码错误。"), std::string::npos);
    EXPECT_EQ(out.find(password), std::string::npos);
    EXPECT_EQ(out.find("falsch-Pa55wort"), std::string::npos);
    const auto reqs = server.requests();
    // Two requests per client, so index 1 is the clientlogin of the first.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].param("loginreturnurl"),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/www");
    EXPECT_EQ(reqs[1].param("rememberMe"), "1");
    EXPECT_EQ(reqs[1].header("User-Agent"), "Kestrin-Tool/0.1");
}

// check_usergroups() turns the groups of the account into a level, and permission_level() keeps it
// for later. Both are checked for each row, with a new facade each time so that no level carries
// over.
TEST_F(OperationsTest, PermissionLevels) {
    struct Case {
        const char* answer;
        int level;
    };
    // bot and sysop together give 1, or 311 for an account on the privileged list, where
    // sysop-global serves as well as sysop. Without sysop the result is -2, without bot -1, and
    // without a group list -1000. staff or bot-global alone is enough for 999.
    const Case cases[] = {
        {R"({"query":{"userinfo":{"name":"Bot","groups":["bot","sysop","user"]}}})", 1},
        {R"({"query":{"userinfo":{"name":"Priv","groups":["bot","sysop","user"]}}})", 311},
        {R"({"query":{"userinfo":{"name":"Priv","groups":["bot","sysop-global"]}}})", 311},
        {R"({"query":{"userinfo":{"name":"Bot","groups":["bot","user"]}}})", -2},
        {R"({"query":{"userinfo":{"name":"Bot","groups":["sysop"]}}})", -1},
        {R"({"query":{"userinfo":{"name":"Bot","groups":["staff"]}}})", 999},
        {R"({"query":{"userinfo":{"name":"Bot","groups":["bot-global"]}}})", 999},
        {R"({"query":{"userinfo":{"name":"Bot"}}})", -1000},
    };
    ProgramSettings s = ProgramSettings::current();
    s.privileged_accounts = QStringList{q("Priv")};
    ProgramSettings::set_current(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        server.on(
            [&](const RecordedRequest&, httplib::Response& res) { reply_json(res, c.answer); });
        auto wiki = facade();
        EXPECT_EQ(wiki->check_usergroups(), c.level);
        // Negative results are returned but not kept: for -2 the facade's own level still reads 1.
        EXPECT_EQ(wiki->permission_level(), c.level > 0 ? c.level : 1);
    }
    // A failed request gives the same -1000 as an answer without groups, so callers cannot tell
    // the two apart by the number.
    server.on([&](const RecordedRequest&, httplib::Response& res) { res.status = 403; });
    // Captured to keep the failure's output out of the test log; the text itself is thrown away.
    testing::internal::CaptureStdout();
    EXPECT_EQ(facade()->check_usergroups(), -1000);
    testing::internal::GetCapturedStdout();
}

TEST_F(OperationsTest, EditToken) {
    // The handler reads this string at each request, and get_edit_token() returns after its
    // answer, so changing it between calls changes what the next call sees.
    std::string answer;
    server.on([&](const RecordedRequest&, httplib::Response& res) { reply_json(res, answer); });
    auto wiki = facade();
    // After JSON decoding this is "+\", the token MediaWiki gives to anyone not signed in. It is
    // well formed but no use for a signed-in edit, so the call returns false and writes no line.
    answer = R"({"query":{"tokens":{"csrftoken":"+\\"}}})";
    EXPECT_FALSE(wiki->get_edit_token());
    EXPECT_TRUE(lines().empty());
    answer = R"({"query":{"tokens":{}}})";
    EXPECT_FALSE(wiki->get_edit_token());
    // Lines add up over the calls, so exactly one here means that this call wrote it and the
    // anonymous token wrote none.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].startsWith(q("[WIKI] 获得编辑令牌时发生错误：")));
    answer = R"({"query":{"tokens":{"csrftoken":"abc+\\"}}})";
    EXPECT_TRUE(wiki->get_edit_token());
    EXPECT_EQ(wiki->edit_token(), q("abc+\\"));
}

// Follows two edits through one worker: the fields sent, the mirror file written, and the two
// lines that an answer with and without "nochange" produces.
TEST_F(OperationsTest, EditSendsMultipartAndWritesMirror) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("title") == "Same") {
            // "nochange" has an empty value; its presence alone turns "更新完成" into "无改动".
            reply_json(res, R"({"edit":{"result":"Success","title":"Same","nochange":""}})");
        } else {
            reply_json(res, R"({"edit":{"result":"Success","title":"Mod/A b"}})");
        }
    });
    QTemporaryDir dir;
    const QString mirror = dir.filePath(q("mirror.txt"));
    auto wiki = facade();
    wiki->edit(q("mod/A_b"), q("第一行\n第二行"), mirror, q("摘要"));
    wiki->edit(q("Same"), q("x"));
    wiki->wait_threads();
    // The line shows the title from the answer: "mod/A_b" was sent, and the wiki's own form "Mod/A
    // b" is reported.
    EXPECT_EQ(lines(), (std::vector<QString>{q("[线程-01] [[Mod/A b]] 更新完成。"),
                                             q("[线程-01] [[Same]] 无改动。")}));
    // The mirror gets Windows line ends, while the text sent to the wiki, checked below, keeps its
    // "\n".
    EXPECT_EQ(read_all(mirror), q("第一行\r\n第二行"));
    const auto r = server.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/test/api.php");
    EXPECT_EQ(r.form.at("text"), "第一行\n第二行");
    EXPECT_EQ(r.form.at("summary"), "摘要");
    EXPECT_EQ(r.form.at("bot"), "1");
    EXPECT_EQ(r.form.at("format"), "json");
    // The second edit gave no summary, so the default one is sent.
    EXPECT_EQ(server.requests().at(1).form.at("summary"), "by Kestrin_Bot");
}

// Each upload first asks whether the file page exists. A free name is uploaded, and the local file
// is then deleted unless the call says to keep it; a taken name is skipped and its local file left
// alone.
TEST_F(OperationsTest, UploadSkipsExistingAndRemovesFileUnlessKept) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "query") {
            // MediaWiki keys pages by id and gives a missing one a negative key and a "missing"
            // field. The answer's title is "Old.png" with a capital, so the client must not rely
            // on an exact match with the title it asked for.
            if (r.param("titles") == "文件:old.png") {
                reply_json(res,
                           R"({"query":{"pages":{"12":{"pageid":12,"title":"文件:Old.png"}}}})");
            } else {
                reply_json(res, R"({"query":{"pages":{"-1":{"missing":"","title":"x"}}}})");
            }
        } else {
            reply_json(res, "{\"upload\":{\"result\":\"Success\",\"filename\":\"" +
                                r.param("filename") + "\"}}");
        }
    });
    QTemporaryDir dir;
    // The files really exist on disk, because the test checks which of them are gone afterwards.
    // The contents travel separately, as the byte array given to upload_image().
    auto make = [&](const char* name) {
        const QString p = dir.filePath(q(name));
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("\x89PNG data");
        return p;
    };
    const QString a = make("a.png"), b = make("b.png"), old = make("old.png");
    auto wiki = facade();
    wiki->upload_image(q("a.png"), QByteArray("\x89PNG data"), a);
    // The trailing true is what keeps b.png on disk; a.png, uploaded without it, is removed.
    wiki->upload_image(q("b.png"), QByteArray("\x89PNG data"), b, q("png"), false, true);
    wiki->upload_image(q("old.png"), QByteArray("\x89PNG data"), old);
    wiki->wait_threads();
    EXPECT_EQ(lines(), (std::vector<QString>{q("[线程-01] “a.png” 上传完毕。"),
                                             q("[线程-01] “b.png” 上传完毕。"),
                                             q("[线程-01] “文件:old.png”已经存在，跳过上传。")}));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
    // Nothing was uploaded for this name, so deleting the file would lose the user's copy.
    EXPECT_TRUE(QFile::exists(old));
    int uploads = 0;
    for (const auto& r : server.requests()) {
        // The existence checks are in the same list of requests and have to be passed over.
        if (r.param("action") != "upload") continue;
        ++uploads;
        EXPECT_EQ(r.files.at("file"), "images|image/png");
        // The first byte is not ASCII, so a conversion to text on the way would show here.
        EXPECT_EQ(r.form.at("file"), "\x89PNG data");
        EXPECT_EQ(r.form.at("ignorewarnings"), "1");
    }
    EXPECT_EQ(uploads, 2);
}

// Moves A onto an existing B twice: first with the defaults, where the conflict is reported and
// nothing more happens, then with the flag that deletes the target and tries again.
TEST_F(OperationsTest, MoveOntoExistingPage) {
    bool target_exists = true;
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        const std::string action = r.param("action");
        if (action == "move") {
            if (target_exists) {
                reply_json(res, R"({"error":{"code":"articleexists","info":"目标页面已存在。"}})");
            } else {
                reply_json(res, "{\"move\":{\"from\":\"" + r.param("from") + "\",\"to\":\"" +
                                    r.param("to") + "\"}}");
            }
        } else if (action == "delete") {
            // The delete clears the way, so the same move that failed before succeeds when it is
            // sent again.
            target_exists = false;
            reply_json(res, "{\"delete\":{\"title\":\"" + r.param("title") + "\"}}");
        }
    });
    auto wiki = facade();
    wiki->move(q("A"), q("B"));
    wiki->wait_threads();
    EXPECT_EQ(
        lines(),
        std::vector<QString>{q(
            "[线程-01][错误] "
            "发生错误！执行页面标题：[[A]]，错误代号：articleexists，错误信息：目标页面已存在。")});
    // Drops the error line of the first move; the list compared below is that of the second move
    // alone.
    runner.clear();
    wiki->move(q("A"), q("B"), QString(), true, false, true, true);
    wiki->wait_threads();
    EXPECT_EQ(lines(), (std::vector<QString>{q("[线程-01] 目标页面[[B]]已经存在，准备删除…"),
                                             q("[线程-01] [[B]] 删除完成。"),
                                             q("[线程-01] 已把[[A]]移动到[[B]]。")}));
    const auto reqs = server.requests();
    // One request for the first move and three for the second: move, delete, move. reqs[0] is
    // therefore the plain move, reqs[1] the first try with flags and reqs[2] the delete.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_FALSE(reqs[0].has("noredirect"));
    EXPECT_EQ(reqs[1].form.at("movetalk"), "1");
    EXPECT_EQ(reqs[1].form.at("noredirect"), "1");
    // The single false among the flags leaves its field out entirely. MediaWiki takes a boolean
    // parameter as set when it is present, whatever its value.
    EXPECT_FALSE(reqs[1].has("movesubpages"));
    EXPECT_EQ(reqs[2].form.at("reason"), "移动页面时冲突，自动进行删除");
    // The delete in between is part of the move and does not count as a step of its own.
    EXPECT_EQ(runner.steps(), 1);
}

TEST_F(OperationsTest, PageReadsEncodeTitleAndSaveFiles) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("title") == "Missing") {
            res.status = 404;
        } else if (r.param("title") == "Broken") {
            res.status = 500;
        } else {
            res.set_content("源代码\n", "text/x-wiki");
        }
    });
    QTemporaryDir dir;
    const QString save = dir.filePath(q("save.txt")), mirror = dir.filePath(q("mirror.txt"));
    auto wiki = facade();
    wiki->raw(q("A b/c:d"), save, mirror);
    // The same page is read into the same files again: the saved text matches, so the line says
    // "未修改" instead of "保存完成".
    wiki->raw(q("A b/c:d"), save, mirror);
    wiki->raw(q("Missing"));
    wiki->raw(q("Broken"), QString(), QString(), false);
    // A successful read without a file to save to writes no line, which is why Plain is absent
    // from the list below.
    wiki->raw(q("Plain"), QString(), QString(), false);
    wiki->wait_threads();
    EXPECT_EQ(lines(), (std::vector<QString>{q("[线程-01] [[A b/c:d]] 源代码保存完成。"),
                                             q("[线程-01] [[A b/c:d]] 源代码未修改。"),
                                             q("[线程-01] [[Missing]] 页面不存在。"),
                                             q("[线程-01] [[Broken]] 源代码读取出错：500。")}));
    // As with edits, the mirror has "\r\n", while the result handed to the caller keeps the wiki's
    // "\n".
    EXPECT_EQ(read_all(mirror), q("源代码\r\n"));
    const std::vector<Json> results = wiki->get_result();
    // Five reads leave three results, so the number of results must not be taken for the number of
    // reads.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], (Json{{"title", "A b/c:d"}, {"rawtext", "源代码\n"}}));
    // The raw address keeps the slash and encodes the blank as %20.
    bool seen = false;
    for (const auto& r : server.requests()) {
        if (r.param("title") != "A b/c:d") continue;
        seen = true;
        EXPECT_EQ(r.path, "/test/index.php");
        EXPECT_EQ(r.param("action"), "raw");
        // std::stoi throws if i is missing or not a number, which fails the test before the range
        // is looked at.
        const int i = std::stoi(r.param("i"));
        EXPECT_GE(i, 1);
        EXPECT_LE(i, 1000000);
    }
    // The checks in the loop run for matching titles alone; without this flag a title that was
    // sent wrongly would pass unnoticed.
    EXPECT_TRUE(seen);
}

TEST_F(OperationsTest, RawAddressEncoding) {
    server.on(
        [](const RecordedRequest&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    auto wiki = facade();
    wiki->raw(q("A b/c"));
    wiki->wait_threads();
    // The target is compared as it was sent. param() gives the decoded title, in which "%20" and
    // "+" would look alike.
    const std::string target = server.requests().at(0).target;
    // rfind with start 0 matches at the very beginning or not at all, so this is a prefix test;
    // the number after "i=" differs from call to call and is left out.
    EXPECT_EQ(target.rfind("/test/index.php?title=A%20b/c&action=raw&i=", 0), 0u) << target;
}

TEST_F(OperationsTest, BulkReadInBatchesOf500FollowsContinuation) {
    // A failing batch of the second run; every batch's answer cut after 300
    // pages, the rest following on rvcontinue.
    auto fail_at = std::make_shared<std::atomic<int>>(0);
    // Shared and atomic, because the handler uses both numbers on the server's thread while the
    // test sets and reads them between runs.
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.on([fail_at, calls](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("meta") == "userinfo") {
            // The apihighlimits right is what allows 500 ids in one request; the client asks for
            // the rights before it sends the first batch. This request is not counted in calls.
            reply_json(res, R"({"query":{"userinfo":{"rights":["read","apihighlimits"]}}})");
            return;
        }
        const int call = ++*calls;
        // Calls count from 1, so the initial fail_at of 0 matches none and the first run has no
        // failure.
        if (call == *fail_at) {
            res.status = 403;
            return;
        }
        std::vector<std::string> ids;
        const std::string joined = r.param("pageids");
        // Splits the ids at "|". The last id has no bar behind it, so bar becomes the length and
        // start moves past it, which ends the loop.
        for (size_t start = 0; start <= joined.size();) {
            size_t bar = joined.find('|', start);
            if (bar == std::string::npos) bar = joined.size();
            ids.push_back(joined.substr(start, bar - start));
            start = bar + 1;
        }
        // rvcontinue is the index of the first page still without its text: 300 for the second
        // request of a full batch, which then covers 300 to 499.
        const size_t from = r.has("rvcontinue") ? std::stoul(r.param("rvcontinue")) : 0;
        const size_t to = std::min(ids.size(), from + 300);
        Json pages = Json::array();
        for (size_t i = 0; i < ids.size(); ++i) {
            Json p = {{"pageid", std::stoll(ids[i])}, {"ns", 0}, {"title", "P" + ids[i]}};
            // All pages of the batch are listed in each answer, but the ones outside the window
            // carry no revisions. The client has to merge the answers and must not report such a
            // page as unreadable before the last one.
            if (i >= from && i < to)
                p["revisions"] = Json::array(
                    {{{"revid", 10}, {"slots", {{"main", {{"content", "text " + ids[i]}}}}}}});
            pages.push_back(std::move(p));
        }
        Json answer = {{"query", {{"pages", pages}}}};
        if (to < ids.size()) answer["continue"] = {{"rvcontinue", std::to_string(to)}};
        reply_json(res, answer.dump());
    });
    std::vector<long long> ids;
    for (int i = 1; i <= 1001; ++i) ids.push_back(i);
    auto wiki = facade();
    wiki->raw_by_id_list(ids);
    wiki->wait_threads();
    std::vector<std::string> sent;
    for (const auto& r : server.requests())
        if (r.has("pageids")) sent.push_back(r.param("pageids"));
    ASSERT_EQ(sent.size(), 5u);  // 500 ids twice, each once continued, then 1 id
    // 499 bars separate 500 ids. sent[2] opens the second batch, after the two requests of the
    // first.
    EXPECT_EQ(std::count(sent[2].begin(), sent[2].end(), '|'), 499);
    EXPECT_EQ(sent[4], "1001");
    // Index 0 is the rights query, so index 1 is the first read of pages.
    EXPECT_EQ(server.requests()[1].param("rvprop"), "ids|timestamp|sha1|content");
    // 1001 ids make three batches, and progress counts batches, not pages or requests: continuing
    // a batch adds no step.
    EXPECT_EQ(runner.max_raised(), 3);
    EXPECT_EQ(runner.steps(), 3);
    EXPECT_EQ(lines().back(), q("[线程-01] 已经获取 1001 个条目的数据..."));
    std::vector<Json> results = wiki->get_result();
    // The three batches are joined into one object keyed by page id, not delivered as three
    // results.
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].size(), 1001u);
    const Json& rec = results[0].at("1001");
    EXPECT_EQ(rec.at("content"), "text 1001");
    EXPECT_EQ(rec.at("title"), "P1001");
    EXPECT_EQ(results[0].at("777").at("content"), "text 777");

    // The second batch of a second run fails: only its pages are missing,
    // and each is named.
    runner.clear();
    *fail_at = *calls + 3;
    // The first run made 5 calls, so fail_at is 8. Calls 6 and 7 read ids 1 to 500, call 8 opens
    // the second batch and gets the 403, and the batch with id 1001 still follows.
    wiki->raw_by_id_list(ids);
    wiki->wait_threads();
    EXPECT_EQ(runner.count(q("页面ID 501 读取出错：")), 1);
    EXPECT_EQ(runner.count(q("页面ID 1000 读取出错：")), 1);
    // One line for each id from 501 to 1000, the whole lost batch.
    EXPECT_EQ(runner.count(q("读取出错：")), 500);
    results = wiki->get_result();
    ASSERT_EQ(results.size(), 1u);
    // The 500 pages of the first batch and the one of the third: a failed batch does not discard
    // what the others read.
    EXPECT_EQ(results[0].size(), 501u);
    EXPECT_TRUE(results[0].contains("1001"));
}

// 1200 members come in pages of 500, 500 and 200. The client passes cmcontinue back until an
// answer has none, and its lines show the running total.
TEST_F(OperationsTest, CategoryMembersFollowContinuation) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        const std::string cont = r.param("cmcontinue");
        // The first request carries an empty cmcontinue, which std::stoi would reject, so it is
        // read as 0.
        const int from = cont.empty() ? 0 : std::stoi(cont);
        const int to = std::min(from + 500, 1200);
        Json members = Json::array();
        for (int i = from; i < to; ++i)
            members.push_back({{"pageid", i}, {"ns", 0}, {"title", "P" + std::to_string(i)}});
        Json answer = {{"query", {{"categorymembers", members}}}};
        // The third answer reaches 1200 and leaves "continue" out, which is the client's sign to
        // stop.
        if (to < 1200)
            answer["continue"] = {{"cmcontinue", std::to_string(to)}, {"continue", "-||"}};
        reply_json(res, answer.dump());
    });
    auto wiki = facade();
    wiki->categorymembers(q("人物"));
    wiki->wait_threads();
    EXPECT_EQ(lines(),
              (std::vector<QString>{q("[线程-01] 已经获取【分类:人物】下 500 个条目数据..."),
                                    q("[线程-01] 已经获取【分类:人物】下 1000 个条目数据..."),
                                    q("[线程-01] 已经获取【分类:人物】下 1200 个条目数据..."),
                                    q("[线程-01] 【分类:人物】下的条目数据获取完成！")}));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The parameter is sent from the start, with an empty value. allredirects() leaves its own out
    // until there is something to continue.
    EXPECT_TRUE(reqs[0].has("cmcontinue"));
    EXPECT_EQ(reqs[0].param("cmcontinue"), "");
    EXPECT_EQ(reqs[0].param("cmtitle"), "分类:人物");
    EXPECT_EQ(reqs[0].param("cmlimit"), "max");  // 5,000 for a bot, 500 otherwise
    EXPECT_EQ(reqs[0].method, "GET");
    const auto results = wiki->get_result();
    // One result with the members of all three answers, not one per request.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size(), 1200u);
    EXPECT_EQ(runner.steps(), 0);
}

// The listing breaks at its second request. A 403 is not retried, and the 500 entries already
// fetched are still delivered, with a line saying that they are incomplete.
TEST_F(OperationsTest, AllPagesKeepsWhatItGotWhenARequestFails) {
    int call = 0;
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        if (++call == 2) {
            res.status = 403;
            return;
        }
        Json pages = Json::array();
        for (int i = 0; i < 500; ++i)
            pages.push_back({{"pageid", i}, {"ns", 10}, {"title", "T" + std::to_string(i)}});
        // Each good answer offers a continuation, so nothing but the failed request can end this
        // listing.
        reply_json(
            res,
            Json{{"query", {{"allpages", pages}}}, {"continue", {{"apcontinue", "T500"}}}}.dump());
    });
    auto wiki = facade();
    wiki->allpage(10);
    wiki->wait_threads();
    EXPECT_EQ(lines(),
              (std::vector<QString>{q("[线程-01] 已经获取【命名空间:10】下 500 个条目数据..."),
                                    q("[线程-01] 403，请求出错。请联系Zelvo进行检查"),
                                    q("[线程-01] 请求数据失败，将只返回已获取的数据。")}));
    const auto results = wiki->get_result();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size(), 500u);
    EXPECT_EQ(server.requests().at(0).param("aplimit"), "max");
}

TEST_F(OperationsTest, AllRedirectsSendsContinuationOnlyWhenSet) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        // An empty arcontinue would count as present here and bring the second page at once; the
        // total of two entries below would then not be reached.
        if (!r.has("arcontinue")) {
            reply_json(
                res,
                R"({"query":{"allredirects":[{"fromid":5,"ns":0,"title":"T"}]},"continue":{"arcontinue":"X"}})");
        } else {
            reply_json(res, R"({"query":{"allredirects":[{"fromid":6,"ns":0,"title":"U"}]}})");
        }
    });
    auto wiki = facade();
    wiki->allredirects(0);
    wiki->wait_threads();
    EXPECT_EQ(lines().back(), q("[线程-01] 【命名空间:0】下的重定向数据获取完成！"));
    EXPECT_EQ(server.requests().at(1).param("arcontinue"), "X");
    EXPECT_EQ(server.requests().at(0).param("arprop"), "ids|title");
    EXPECT_EQ(server.requests().at(0).param("arlimit"), "max");
    EXPECT_EQ(wiki->get_result().at(0).size(), 2u);
    // The whole listing is one step although it took two requests.
    EXPECT_EQ(runner.steps(), 1);
}

// The query language has no continuation parameter, so the client appends limit and offset to the
// query text and reads the next offset from the answer. It ends when that offset no longer exceeds
// the one just asked for.
TEST_F(OperationsTest, SemanticQueryPagesByOffsetUntilItStopsGrowing) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        const std::string query = r.param("query");
        long long offset = 0;
        const size_t at = query.find("|offset=");
        // 8 is the length of "|offset=", so the number starts right behind it. The first query has
        // no offset and stays at 0.
        if (at != std::string::npos) offset = std::stoll(query.substr(at + 8));
        Json results = Json::object();
        // Three matches per page keep the answers small; the offsets are what matter.
        for (long long i = offset; i < offset + 3; ++i)
            results["P" + std::to_string(i)] = {{"fulltext", "P"}};
        Json answer = {{"query", {{"results", results}}}};
        // Offsets run 0, 5000, 10000, and then 10000 again. The third answer names its own offset,
        // and a client that followed it would ask the same question forever.
        answer["query-continue-offset"] = std::min<long long>(offset + 5000, 10000);
        reply_json(res, answer.dump());
    });
    auto wiki = facade();
    wiki->smw_query(q("[[分类:甲]]"));
    wiki->wait_threads();
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].param("query"), "[[分类:甲]]|limit=5000");
    EXPECT_EQ(reqs[1].param("query"), "[[分类:甲]]|limit=5000|offset=5000");
    EXPECT_EQ(reqs[2].param("query"), "[[分类:甲]]|limit=5000|offset=10000");
    EXPECT_EQ(lines(),
              (std::vector<QString>{
                  q("[线程-01] 已经获取SMW查询条件下 3 个条目数据..."),
                  q("[线程-01] 已经获取SMW查询条件下 6 个条目数据..."),
                  q("[线程-01] 已经获取SMW查询条件下 9 个条目数据..."),
                  q("[线程-01] offset超过设置的可用最大值，如需调整请联系ZelvoWiki管理员！"),
                  q("[线程-01] SMW查询条件下的条目数据获取完成！")}));
    // Three answers of three entries. Their keys differ (P0, P5000, P10000 and so on), so merging
    // them into one object loses none.
    EXPECT_EQ(wiki->get_result().at(0).size(), 9u);
}

// PHP writes an empty map as [], so a query without matches brings an array where an object is
// usual. The result handed over must still be an object.
TEST_F(OperationsTest, SemanticQueryAcceptsEmptyArrayResults) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        reply_json(res, R"({"query":{"results":[]}})");
    });
    auto wiki = facade();
    wiki->smw_query(q("[[分类:空]]"));
    wiki->wait_threads();
    EXPECT_EQ(lines(), std::vector<QString>{q("[线程-01] SMW查询条件下，获取到任何条目数据！")});
    EXPECT_EQ(wiki->get_result().at(0), Json::object());
}

TEST_F(OperationsTest, NamespacesAndPurge) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "purge") {
            // The titles travel in the address of a POST whose body is empty. These checks run on
            // the server's thread, so they are EXPECTs, which do not leave the handler without an
            // answer.
            EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
            EXPECT_TRUE(r.body.empty());
            EXPECT_EQ(r.param("forcelinkupdate"), "1");
            std::string titles = r.param("titles");
            Json list = Json::array();
            size_t start = 0;
            // Builds one entry per title, so "甲|乙|丙" gives three. The client takes its count from
            // this list.
            while (!titles.empty() && start <= titles.size()) {
                size_t bar = titles.find('|', start);
                if (bar == std::string::npos) bar = titles.size();
                list.push_back({{"title", titles.substr(start, bar - start)}, {"purged", ""}});
                start = bar + 1;
            }
            reply_json(res, Json{{"purge", list}}.dump());
        } else {
            reply_json(
                res,
                R"({"query":{"namespaces":{"-2":{"id":-2,"*":"媒体文件"},"0":{"id":0,"*":""},"14":{"id":14,"*":"分类"}}}})");
        }
    });
    auto wiki = facade();
    const std::map<long long, QString> ns = wiki->allnamespace();
    // Namespace 0 has an empty name and must be in the map all the same. QString treats null and
    // empty as equal, so QString() matches it.
    EXPECT_EQ(ns,
              (std::map<long long, QString>{{-2, q("媒体文件")}, {0, QString()}, {14, q("分类")}}));
    wiki->purge(q("甲"));
    wiki->purge(q("甲|乙|丙"));
    wiki->wait_threads();
    // A single title is named in the line; several are only counted.
    EXPECT_EQ(lines(), (std::vector<QString>{
                           q("[线程-01] [[甲]] 的刷新缓存申请提交完毕。"),
                           q("[线程-01] 3 个页面的刷新缓存申请提交完毕，请等待服务器处理。")}));
    // Index 0 is the namespace query, so this is the first purge.
    EXPECT_EQ(server.requests().at(1).method, "POST");
}

// Each call reads the page through index.php and then sends an edit that adds nothing, which makes
// the wiki rebuild the page. The five titles cover saving the text, a plain refresh, a change in
// between, a page missing at the read and one missing at the edit.
TEST_F(OperationsTest, BlankEditPurge) {
    std::vector<RecordedRequest> edits;
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (r.path == "/test/index.php") {
            if (r.param("title") == "Gone") {
                res.status = 404;
            } else {
                res.set_content("内容", "text/x-wiki");
            }
            return;
        }
        // Reads have returned above, so this list holds the edits alone.
        edits.push_back(r);
        const std::string title = r.form.at("title");
        if (title == "Changed") {
            // No "nochange" here: the empty edit produced a new revision, and the user is told to
            // look at the page.
            reply_json(res, R"({"edit":{"result":"Success","title":"Changed"}})");
        } else if (title == "Deleted") {
            reply_json(
                res,
                R"({"error":{"code":"missingtitle","info":"The page you specified doesn't exist."}})");
        } else {
            reply_json(res, "{\"edit\":{\"result\":\"Success\",\"nochange\":\"\",\"title\":\"" +
                                title + "\"}}");
        }
    });
    QTemporaryDir dir;
    auto wiki = facade();
    wiki->purge_blank_edit(q("Same"), dir.filePath(q("s.txt")));
    wiki->purge_blank_edit(q("Same2"));
    wiki->purge_blank_edit(q("Changed"));
    // The read gets a 404, so no edit follows; this is why five calls leave four edits.
    wiki->purge_blank_edit(q("Gone"));
    wiki->purge_blank_edit(q("Deleted"));
    wiki->wait_threads();
    EXPECT_EQ(lines(), (std::vector<QString>{
                           q("[线程-01] [[Same]] 源代码已保存，缓存刷新已完成。"),
                           q("[线程-01] [[Same2]] 缓存刷新已完成。"),
                           q("[线程-01] [[Changed]] 缓存刷新过程中内容发生变化，请检查！。"),
                           q("[线程-01] [[Gone]] 源代码获取失败，请联系软件作者排查原因。"),
                           q("[线程-01][错误] "
                             "发生错误！执行页面标题：[[Deleted]]"
                             "，错误代号：missingtitle，错误信息：请求的页面不存在"),
                       }));
    EXPECT_EQ(read_all(dir.filePath(q("s.txt"))), q("内容"));
    // A null edit: never the text read earlier, never a creation.
    ASSERT_EQ(edits.size(), 4u);
    // appendtext has to be there and be empty, hence both the count and the value: MediaWiki
    // rejects an edit that has no text field at all. nocreate turns a page deleted after the read
    // into the missingtitle error seen above.
    for (const RecordedRequest& e : edits) {
        EXPECT_FALSE(e.has("text")) << e.form.at("title");
        EXPECT_EQ(e.form.count("appendtext"), 1u) << e.form.at("title");
        EXPECT_EQ(e.form.at("appendtext"), "") << e.form.at("title");
        EXPECT_EQ(e.form.at("nocreate"), "1") << e.form.at("title");
    }
}

TEST_F(OperationsTest, DeleteAndUndelete) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        const std::string title = r.form.at("title");
        const std::string action = r.form.at("action");
        if (title == "Nope") {
            // The info text is just "x", so the Chinese wording expected below must come from the
            // client, chosen by the error code.
            reply_json(res, action == "delete" ? R"({"error":{"code":"missingtitle","info":"x"}})"
                                               : R"({"error":{"code":"cantundelete","info":"x"}})");
        } else if (action == "delete") {
            reply_json(res, "{\"delete\":{\"title\":\"" + title + "\",\"reason\":\"r\"}}");
        } else {
            reply_json(res, "{\"undelete\":{\"title\":\"" + title +
                                "\",\"revisions\":1,\"reason\":\"" + r.form.at("reason") + "\"}}");
        }
    });
    auto wiki = facade();
    wiki->delete_page(q("A"));
    wiki->delete_page(q("Nope"));
    wiki->undelete(q("A"), q("恢复"));
    // Fails after a success on the same worker: one command's error does not stop the others, and
    // the lines keep the order of the calls.
    wiki->undelete(q("Nope"));
    wiki->wait_threads();
    EXPECT_EQ(lines(),
              (std::vector<QString>{
                  q("[线程-01] [[A]] 删除完成。"),
                  q("[线程-01][错误] "
                    "发生错误！执行页面标题：[[Nope]]"
                    "，错误代号：missingtitle，错误信息：请求的页面不存在"),
                  q("[线程-01] [[A]] 恢复完成。（恢复）"),
                  q("[线程-01][错误] "
                    "发生错误！执行页面标题：[[Nope]]"
                    "，错误代号：cantundelete，错误信息：无法恢复删除（可能页面并未被删除）。"),
              }));
}

// Each queued edit reads its page first and then decides: existing templates are replaced slot by
// slot, a missing page is created from the full text, and a page that would come out the same is
// not sent.
TEST_F(OperationsTest, TemplateSlotEditMergesCreatesOrSkips) {
    std::vector<RecordedRequest> edits;
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        // Reads arrive as GET and edits as POST, which is enough to tell them apart.
        if (r.method == "GET") {
            const std::string title = r.param("titles");
            if (title == "New") {
                // No revision stands for a page that does not exist.
                reply_json(res, revision_answer(title, std::nullopt));
            } else if (title == "Same") {
                reply_json(res, revision_answer(title, "{{Infobox|x}}\n文字"));
            } else {
                reply_json(res, revision_answer(
                                    title, "前言{{Infobox|a}}<!--注-->{{Other}}{{infobox|b}}"));
            }
            return;
        }
        edits.push_back(r);
        reply_json(res,
                   "{\"edit\":{\"result\":\"Success\",\"title\":\"" + r.form.at("title") + "\"}}");
    });
    QTemporaryDir dir;
    // The number is the template's position among those of that name on the page, from 0. The page
    // above has two of them, so slot 2 finds no place.
    const Json slot_map = {
        {"Infobox", {{"0", "{{Infobox|x}}"}, {"1", "{{Infobox|y}}"}, {"2", "{{Infobox|z}}"}}}};
    auto wiki = facade();
    queue_template_slot_edit(*wiki, q("Page"), q("whole"), slot_map, dir.filePath(q("p.txt")));
    queue_template_slot_edit(*wiki, q("New"), q("{{Infobox|x}}"), slot_map,
                             dir.filePath(q("n.txt")));
    queue_template_slot_edit(*wiki, q("Same"), q("{{Infobox|x}}"),
                             Json{{"Infobox", {{"0", "{{Infobox|x}}"}}}}, dir.filePath(q("s.txt")));
    wiki->wait_threads();
    ASSERT_EQ(edits.size(), 2u);
    // Slot 0 replaces a with x, and slot 1 replaces b with y although the page writes "infobox" in
    // lower case. Slot 2 is appended on a line of its own. The comment and {{Other}} stay
    // untouched.
    EXPECT_EQ(edits[0].form.at("title") + "=" + edits[0].form.at("text"),
              "Page=前言{{Infobox|x}}<!--注-->{{Other}}{{Infobox|y}}\n{{Infobox|z}}");
    // The new page gets the full text given to the call; the slots y and z are not added to it.
    EXPECT_EQ(edits[1].form.at("title") + "=" + edits[1].form.at("text"), "New={{Infobox|x}}");
    // The edit of a page read rests on that revision and never creates; the
    // creation of a page read as missing never overwrites.
    EXPECT_FALSE(edits[0].has("basetimestamp"));
    // With baserevid the wiki can detect an edit made since the read and report a conflict instead
    // of overwriting it.
    EXPECT_EQ(edits[0].form.at("baserevid"), std::to_string(kRevisionId));
    EXPECT_EQ(edits[0].form.at("starttimestamp"), kReadTime);
    EXPECT_EQ(edits[0].form.at("nocreate"), "1");
    EXPECT_FALSE(edits[0].has("createonly"));
    EXPECT_EQ(edits[1].form.at("createonly"), "1");
    // Taken from the wiki's clock at the read, not the local one, so a wrong local clock does no
    // harm.
    EXPECT_EQ(edits[1].form.at("starttimestamp"), kReadTime);
    EXPECT_FALSE(edits[1].has("basetimestamp"));
    EXPECT_FALSE(edits[1].has("baserevid"));
    EXPECT_FALSE(edits[1].has("nocreate"));
    // The read asks for the revision's timestamp and the wiki's clock.
    const RecordedRequest read = server.requests().at(0);
    // Workers read through api.php here, not through the raw address, because the revision id and
    // time are needed for the edit.
    EXPECT_EQ(read.path, "/test/api.php");
    EXPECT_EQ(read.param("prop"), "revisions");
    EXPECT_EQ(read.param("rvprop"), "ids|content|timestamp");
    EXPECT_EQ(read.param("rvslots"), "main");
    EXPECT_EQ(read.param("curtimestamp"), "1");
    EXPECT_EQ(lines(), (std::vector<QString>{q("[线程-01] [[Page]] 更新完成。"),
                                             q("[线程-01] [[New]] 更新完成。"),
                                             q("[线程-01] [[Same]] 无改动。")}));
    // The mirror holds the full text given to the call, not the merged page that was sent.
    EXPECT_EQ(read_all(dir.filePath(q("p.txt"))), q("whole"));
    // Written even though nothing was sent for this page.
    EXPECT_EQ(read_all(dir.filePath(q("s.txt"))), q("{{Infobox|x}}"));
    // The skipped page counts as a step too, otherwise progress would end short of its total.
    EXPECT_EQ(runner.steps(), 3);
}

}  // namespace
}  // namespace zelvo::test
