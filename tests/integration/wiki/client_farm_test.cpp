// The wiki client end to end over HTTPS against the local wiki farm.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "app/program_settings.h"
#include "console_capture.h"
#include "fake_clock.h"
#include "farm_env.h"
#include "recording_output.h"
#include "wiki/wiki_client.h"

namespace zelvo::test {
namespace {

// Both overloads decode UTF-8, which the Chinese literals and the account data in these tests
// depend on.
QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(const char* s) { return QString::fromUtf8(s); }

const char* kCategory = "客户端测试大类";
// Large enough to supply the 1001 ids of the bulk read, and small enough to fit into one listing
// answer of up to 5,000 members.
const int kSeeded = 1200;

// Each test gets a fresh recorder and clock, while the bot's cookies, the program settings and the
// seeded pages are shared by the whole process.
class FarmClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        const FarmEnv& env = FarmEnv::instance();
        // Without the farm the test is skipped rather than failed, and the skip returns from SetUp
        // before farm is set.
        if (!env.ok()) GTEST_SKIP() << "local wiki farm unavailable: " << env.error();
        farm = &env;
        // The settings must point at the farm before the first client is built and signs in.
        use_farm();
        // One sign-in serves all tests. If it fails the jar stays empty, so the next test tries
        // again instead of inheriting the failure.
        if (!bot_jar()) {
            WikiClient login(q("www"));
            const FarmAccount a = farm->account(FarmRole::Bot);
            testing::internal::CaptureStdout();
            login.login(q(a.user), q(a.password));
            testing::internal::GetCapturedStdout();
            bot_jar() = login.cookies();
        }
        // A fatal failure in SetUp keeps the test body from running without a session.
        ASSERT_TRUE(bot_jar()) << "the bot could not sign in";
    }

    // Changes the settings of the whole process. An empty pattern stands for the farm's own
    // address; the certificate test passes another one, or leaves the CA out.
    void use_farm(const std::string& pattern = std::string(), bool with_ca = true) {
        ProgramSettings s = ProgramSettings::current();
        s.url_pattern = q(pattern.empty() ? farm->url_pattern() : pattern);
        s.ca_bundle = with_ca ? q(farm->ca_bundle()) : QString();
        // The settings start as a copy of the current ones, so without clearing the list each call
        // would append the same accounts again.
        s.privileged_accounts.clear();
        for (const std::string& p : farm->privileged_accounts()) s.privileged_accounts << q(p);
        ProgramSettings::set_current(s);
    }

    // gtest builds a new fixture object for every test, so the jar lives in a function static.
    // Returning a reference lets SetUp fill it.
    static CookieJarPtr& bot_jar() {
        static CookieJarPtr jar;
        return jar;
    }

    // A facade on the wiki "test" signed in as the bot, with a token.
    std::unique_ptr<WikiClient> wiki(int threads = 4) {
        // The client reports to runner and takes its time from clock. Both belong to the fixture
        // and therefore outlive a client held in a test body.
        auto w = std::make_unique<WikiClient>(q("test"), QString(), bot_jar(), &runner);
        w->set_clock(clock);
        w->set_sleep_time(0);
        w->set_thread_number(threads);
        w->set_timeout(30);
        // An ASSERT cannot be used in a function that returns a value, so a missing token is
        // recorded here and the test goes on.
        EXPECT_TRUE(w->get_edit_token());
        return w;
    }

    // Seeds the category pages once per process (titles 客户端测试/批量NNNN).
    void seed_bulk() {
        // The flag is set after seeding has succeeded, so a failed attempt is repeated by the next
        // caller.
        static bool seeded = false;
        if (seeded) return;
        std::map<std::string, std::string> pages;
        for (int i = 0; i < kSeeded; ++i) {
            char title[64];
            std::snprintf(title, sizeof title, "客户端测试/批量%04d", i);
            pages[title] =
                std::string("正文 ") + std::to_string(i) + "\n[[分类:" + kCategory + "]]";
        }
        // The redirects carry no category link, so the category keeps exactly kSeeded members. The
        // listing test relies on these three for its minimum number of redirects.
        for (int i = 0; i < 3; ++i)
            pages["客户端测试/重定向" + std::to_string(i)] = "#REDIRECT [[客户端测试/批量0001]]";
        std::string error;
        ASSERT_TRUE(farm->seed_pages(pages, &error)) << error;
        seeded = true;
    }

    const FarmEnv* farm = nullptr;
    RecordingOutput runner;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(FarmClientTest, SignInProfileAndWrongPassword) {
    const FarmAccount a = farm->account(FarmRole::Bot);
    // The capture spans both sign-ins, so the password search below covers the accepted and the
    // refused one.
    testing::internal::CaptureStdout();
    WikiClient good(q("www"));
    std::optional<Json> answer = good.login(q(a.user), q(a.password));
    WikiClient bad(q("www"));
    std::optional<Json> refused = bad.login(q(a.user), q(a.password + "-falsch"));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->at("clientlogin").at("status"), "PASS");
    ASSERT_TRUE(good.cookies());
    EXPECT_FALSE(good.cookies()->empty());
    // A refused password is still an answer from the server, so the result has a value and no
    // cookies are kept. A failed connection, as in the certificate test, gives no value at all.
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->at("clientlogin").at("status"), "PASS");
    EXPECT_FALSE(bad.cookies());
    // The wrong password begins with the right one, so this single search would find either of
    // them in the output.
    EXPECT_EQ(out.find(a.password), std::string::npos);

    // The new client gets nothing but the cookies, which shows that the session travels with the
    // jar and not with the object that signed in.
    WikiClient profile(q("www"), QString(), good.cookies());
    std::optional<Json> info = profile.get_zelvouserinfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->at("profile").at("name"), a.user);
    EXPECT_TRUE(info->at("profile").at("id").is_number());
}

TEST_F(FarmClientTest, PermissionLevelOfEachAccount) {
    // BotOnly has a level of its own, -2, while Sysop shares -1 with a visitor who is not signed
    // in.
    const std::pair<FarmRole, int> cases[] = {{FarmRole::Bot, 1},
                                              {FarmRole::Priv, 311},
                                              {FarmRole::Staff, 999},
                                              {FarmRole::BotOnly, -2},
                                              {FarmRole::Sysop, -1}};
    for (const auto& c : cases) {
        const FarmAccount a = farm->account(c.first);
        SCOPED_TRACE(a.user);
        testing::internal::CaptureStdout();
        WikiClient login(q("www"));
        login.login(q(a.user), q(a.password));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(login.cookies());
        // Sign-in takes place on www, and the level is then read on test with the same cookies.
        WikiClient w(q("test"), QString(), login.cookies());
        EXPECT_EQ(w.check_usergroups(), c.second);
    }
    WikiClient anonymous(q("test"));
    EXPECT_EQ(anonymous.check_usergroups(), -1);
    EXPECT_FALSE(anonymous.get_edit_token());  // the anonymous token "+\"
}

TEST_F(FarmClientTest, CertificateIsChecked) {
    const FarmAccount a = farm->account(FarmRole::Bot);
    testing::internal::CaptureStdout();
    // Without the farm's CA its certificate cannot be verified, so the sign-in must end before
    // there is any answer.
    use_farm(std::string(), /*with_ca=*/false);
    WikiClient untrusted(q("www"));
    EXPECT_FALSE(untrusted.login(q(a.user), q(a.password)).has_value());
    EXPECT_TRUE(untrusted.last_failure().startsWith(q("证书验证失败：")))
        << untrusted.last_failure().toStdString();
    // The right CA, but an address the certificate does not name.
    use_farm("https://127.0.0.1:" + std::to_string(farm->https_port()) + "/");
    WikiClient wrong_host(q("www"));
    EXPECT_FALSE(wrong_host.login(q(a.user), q(a.password)).has_value());
    EXPECT_TRUE(wrong_host.last_failure().startsWith(q("证书验证失败：")))
        << wrong_host.last_failure().toStdString();
    const QString out =
        QString::fromStdString(console_utf8(testing::internal::GetCapturedStdout()));
    // Told as what it is, once per sign-in: a certificate does not fix itself on retry.
    EXPECT_EQ(out.count(q("证书验证失败：")), 2) << out.toStdString();
    EXPECT_EQ(out.count(q("该请求不再重试")), 2) << out.toStdString();
    EXPECT_FALSE(out.contains(q("操作超时"))) << out.toStdString();
    // Puts the farm's address and CA back, because the settings outlive this test.
    use_farm();
}

TEST_F(FarmClientTest, EditNewChangedUnchangedAndMirror) {
    QTemporaryDir dir;
    const QString mirror = dir.filePath(q("mirror.txt"));
    // The time stamp gives a title that no earlier run has used, so the first edit creates a page.
    // The underscore is there to show that reports print it as a space.
    const QString title =
        q("客户端测试/编辑_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    auto w = wiki();
    // One worker handles the edits in the order they were queued and gives every line the label
    // 线程-01; with several, the expected list would not be stable.
    w->set_thread_number(1);
    w->edit(title, q("第一版"), mirror);
    w->edit(title, q("第二版\n两行"), mirror);
    w->edit(title, q("第二版\n两行"), mirror);
    // The edits run on worker threads, so the recorded lines and the mirror file are complete only
    // after this wait.
    w->wait_threads();
    QString shown = title;
    shown.replace(QLatin1Char('_'), QLatin1Char(' '));
    EXPECT_EQ(runner.lines(), (std::vector<QString>{q("[线程-01] [[%1]] 更新完成。").arg(shown),
                                                    q("[线程-01] [[%1]] 更新完成。").arg(shown),
                                                    q("[线程-01] [[%1]] 无改动。").arg(shown)}));
    QFile f(mirror);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The mirror holds the last text, with its line break stored as CRLF although the edit was
    // given a plain \n. The file is opened without text mode so that the bytes are compared as
    // they are.
    EXPECT_EQ(f.readAll(),
              QByteArray("\xE7\xAC\xAC\xE4\xBA\x8C\xE7\x89\x88\r\n\xE4\xB8\xA4\xE8\xA1\x8C"));
}

TEST_F(FarmClientTest, UploadSkipOverwriteAndKeepfile) {
    QTemporaryDir dir;
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString name = q("客户端测试") + stamp + q(".png");
    auto png = [](int variant) {
        // A valid 1x1 PNG; the variant changes a byte of the image data's CRC-free text chunk.
        QByteArray bytes = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
            "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        // The suffix goes behind the decoded image, so png(1) to png(3) differ in content while
        // the image part stays the same.
        bytes.append(QByteArray("variant") + QByteArray::number(variant));
        return bytes;
    };
    // The file is closed when the local QFile goes out of scope, so its content is on disk before
    // the path reaches upload_image().
    auto file = [&](const QString& n, const QByteArray& b) {
        const QString p = dir.filePath(n);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(b);
        return p;
    };
    auto w = wiki(1);
    const QString p1 = file(q("1.png"), png(1));
    // The two flags after the type are overwrite and keep file. Here the name is new and the local
    // file has to survive the upload.
    w->upload_image(name, png(1), p1, q("png"), false, true, q("[[分类:客户端测试图片]]"));
    w->wait_threads();
    const QString p2 = file(q("2.png"), png(2));
    w->upload_image(name, png(2), p2);  // exists, no overwrite: skipped, file kept
    w->wait_threads();
    const QString p3 = file(q("3.png"), png(3));
    w->upload_image(name, png(3), p3, q("png"), true, false);  // overwrite, file removed
    w->wait_threads();
    const std::vector<QString> lines = runner.lines();
    ASSERT_EQ(lines.size(), 3u) << lines.back().toStdString();
    EXPECT_TRUE(lines[0].endsWith(q(" 上传完毕。")));
    EXPECT_EQ(lines[1], q("[线程-01] “文件:%1”已经存在，跳过上传。").arg(name));
    EXPECT_TRUE(lines[2].endsWith(q(" 上传完毕。")));
    EXPECT_TRUE(QFile::exists(p1));
    EXPECT_TRUE(QFile::exists(p2));
    // The third upload passed false for keeping the file, so its local copy is gone once the
    // upload is through. The first was kept on request, the second because nothing was uploaded.
    EXPECT_FALSE(QFile::exists(p3));
}

TEST_F(FarmClientTest, DeleteUndeleteAndTheirErrors) {
    const QString title =
        q("客户端测试/删除") + QString::number(QDateTime::currentMSecsSinceEpoch());
    auto w = wiki(1);
    w->edit(title, q("将被删除"));
    w->wait_threads();
    // Drops the line of the preparing edit, so the comparison below sees just the four calls that
    // follow.
    runner.clear();
    // Each operation runs twice in a row: the first call succeeds and the second meets a page
    // already in the wanted state, which gives the error. This depends on the single worker
    // keeping the order.
    w->delete_page(title);
    w->delete_page(title);
    w->undelete(title, q("恢复测试"));
    w->undelete(title);
    w->wait_threads();
    EXPECT_EQ(
        runner.lines(),
        (std::vector<QString>{
            q("[线程-01] [[%1]] 删除完成。").arg(title),
            q("[线程-01][错误] "
              "发生错误！执行页面标题：[[%1]]，错误代号：missingtitle，错误信息：请求的页面不存在")
                .arg(title),
            q("[线程-01] [[%1]] 恢复完成。（恢复测试）").arg(title),
            q("[线程-01][错误] "
              "发生错误！执行页面标题：[[%1]]"
              "，错误代号：cantundelete，错误信息：无法恢复删除（可能页面并未被删除）。")
                .arg(title),
        }));
}

TEST_F(FarmClientTest, MoveWithTalkSubpagesAndConflicts) {
    const QString s = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString from = q("客户端测试移动") + s, to = q("客户端测试移到") + s;
    auto w = wiki(1);
    w->edit(from, q("源"));
    w->edit(q("Talk:") + from, q("讨论"));
    w->edit(from + q("/子页"), q("子"));
    // This page occupies the target of the later moves. The first move goes to the free title
    // without the B.
    w->edit(to + q("B"), q("挡路"));
    w->wait_threads();
    runner.clear();
    w->move(from, to, QString(), true, true, true);
    w->wait_threads();
    EXPECT_EQ(runner.lines(),
              std::vector<QString>{q("[线程-01] 已把[[%1]]移动到[[%2]]。").arg(from, to)});
    runner.clear();
    // Without a redirect the old title is free; the talk page and sub-page moved along.
    w->raw(from);
    // The talk page was written under Talk: and is read under 讨论:, two names for the same
    // namespace.
    w->raw(q("讨论:") + to);
    w->raw(to + q("/子页"));
    w->wait_threads();
    EXPECT_EQ(runner.lines(),
              (std::vector<QString>{q("[线程-01] [[%1]] 页面不存在。").arg(from),
                                    q("[线程-01] [[讨论:%1]] 源代码读取完成。").arg(to),
                                    q("[线程-01] [[%1/子页]] 源代码读取完成。").arg(to)}));
    runner.clear();
    // With default flags an occupied target is an error, and the page stays where it is, so the
    // next move can start from the same title.
    w->move(to, to + q("B"));
    w->wait_threads();
    ASSERT_EQ(runner.lines().size(), 1u);
    // Just the start of the line is compared, because the server's own message follows the error
    // code.
    EXPECT_TRUE(runner.lines()[0].startsWith(
        q("[线程-01][错误] 发生错误！执行页面标题：[[%1]]，错误代号：articleexists，错误信息：")
            .arg(to)));
    runner.clear();
    // The last flag allows an occupied target to be deleted first. The expected lines show the
    // order: notice, deletion, then the move.
    w->move(to, to + q("B"), QString(), false, false, false, true);
    w->wait_threads();
    EXPECT_EQ(runner.lines(),
              (std::vector<QString>{q("[线程-01] 目标页面[[%1B]]已经存在，准备删除…").arg(to),
                                    q("[线程-01] [[%1B]] 删除完成。").arg(to),
                                    q("[线程-01] 已把[[%1]]移动到[[%1B]]。").arg(to)}));
}

TEST_F(FarmClientTest, PageReadsAndPurges) {
    const QString s = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString title = q("客户端测试 读取/") + s;
    QTemporaryDir dir;
    const QString save = dir.filePath(q("save.txt")), mirror = dir.filePath(q("mirror.txt"));
    auto w = wiki(1);
    w->edit(title, q("读取的内容"));
    w->wait_threads();
    runner.clear();
    // The first read writes the save file and the mirror; the second finds the same text and
    // reports it as unmodified.
    w->raw(title, save, mirror);
    w->raw(title, save, mirror);
    w->raw(q("客户端测试/不存在的页面") + s);
    w->purge(title);
    // The bar separates titles within one request. It names three pages, and the one that does not
    // exist is still part of the reported count.
    w->purge(title + q("|首页|客户端测试/不存在") + s);
    w->wait_threads();
    EXPECT_EQ(
        runner.lines(),
        (std::vector<QString>{q("[线程-01] [[%1]] 源代码保存完成。").arg(title),
                              q("[线程-01] [[%1]] 源代码未修改。").arg(title),
                              q("[线程-01] [[客户端测试/不存在的页面%1]] 页面不存在。").arg(s),
                              q("[线程-01] [[%1]] 的刷新缓存申请提交完毕。").arg(title),
                              q("[线程-01] 3 个页面的刷新缓存申请提交完毕，请等待服务器处理。")}));
    const std::vector<Json> results = w->get_result();
    // Three reads leave two results, and the first holds the text of the first read.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].at("rawtext"), "读取的内容");
    EXPECT_TRUE(QFile::exists(mirror));
}

TEST_F(FarmClientTest, ListingsBulkReadAndQuery) {
    seed_bulk();
    // An ASSERT inside seed_bulk() returns from that helper alone, so the test has to check for
    // the failure itself before it goes on.
    if (HasFatalFailure()) return;
    auto w = wiki();
    w->categorymembers(q(kCategory));
    w->wait_threads();
    std::vector<Json> results = w->get_result();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].size(), static_cast<size_t>(kSeeded));
    // A bot lists up to 5,000 members per request ("max"): one answer.
    EXPECT_TRUE(runner.contains(
        q("[线程-01] 已经获取【分类:%1】下 %2 个条目数据...").arg(q(kCategory)).arg(kSeeded)));
    EXPECT_TRUE(
        runner.contains(q("[线程-01] 【分类:%1】下的条目数据获取完成！").arg(q(kCategory))));

    std::vector<long long> ids;
    for (const Json& m : results[0]) ids.push_back(m.at("pageid").get<long long>());
    // Bots may ask for 500 pages per request, so 1001 ids need three: 500, 500 and 1. The progress
    // maximum and the step count below are both 3 for that reason.
    ids.resize(1001);
    runner.clear();
    w->raw_by_id_list(ids);
    w->wait_threads();
    // get_result() hands over what has gathered since the last call, so this again finds one
    // result and not the category listing as well.
    results = w->get_result();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size(), 1001u);
    EXPECT_EQ(runner.max_raised(), 3);
    EXPECT_EQ(runner.steps(), 3);
    // Results are keyed by the page id as text. The last id requested is looked up, so a lost
    // final batch would show.
    const Json& some = results[0].at(std::to_string(ids[1000]));
    EXPECT_NE(some.at("content").get<std::string>().find("[[分类:"), std::string::npos);

    runner.clear();
    w->allpage(0);
    w->allredirects(0);
    w->wait_threads();
    results = w->get_result();
    ASSERT_EQ(results.size(), 2u);
    size_t pages = 0, redirects = 0;
    for (const Json& list : results) {
        // The two listings run on several workers and may finish in either order, so they are told
        // apart by the fromid field, which redirect entries have.
        const bool is_redirects = !list.empty() && list[0].contains("fromid");
        (is_redirects ? redirects : pages) = list.size();
    }
    // Lower bounds are used because the namespace also holds pages written by other tests.
    EXPECT_GE(pages, static_cast<size_t>(kSeeded));
    EXPECT_GE(redirects, 3u);
    EXPECT_TRUE(runner.contains(q("【命名空间:0】下的条目数据获取完成！")));
    EXPECT_TRUE(runner.contains(q("【命名空间:0】下的重定向数据获取完成！")));

    const std::map<long long, QString> ns = w->allnamespace();
    // The numbers 14 and 6 are MediaWiki's fixed ids for categories and files; the names come from
    // the wiki in its own language.
    EXPECT_EQ(ns.at(14), q("分类"));
    EXPECT_EQ(ns.at(6), q("文件"));

    runner.clear();
    w->smw_query(q("[[分类:%1]]").arg(q(kCategory)));
    w->wait_threads();
    results = w->get_result();
    ASSERT_EQ(results.size(), 1u);
    // The query has to return every seeded page, not just the first portion of the answer.
    EXPECT_EQ(results[0].size(), static_cast<size_t>(kSeeded));
    EXPECT_TRUE(runner.contains(q("SMW查询条件下的条目数据获取完成！")));
}

}  // namespace
}  // namespace zelvo::test
