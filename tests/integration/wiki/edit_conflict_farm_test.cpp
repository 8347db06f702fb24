// Another account edits a page between the read an edit of the tool rests on
// and its write, on the local wiki farm: that edit must survive.
#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>

#include "app/program_settings.h"
#include "fake_clock.h"
#include "farm_env.h"
#include "recording_output.h"
#include "tasks/template_slot_edit.h"
#include "wiki/wiki_client.h"

namespace zelvo::test {
namespace {

// Each test lets the bot client read a page, then uses the set_between_read_and_write hook to have
// a second account save or delete that page before the bot writes. After wait_threads the page is
// read back through a separate client, and both its source and the messages collected in runner
// are checked. Cookie jars outlive a single test, while the stamp, the clock and the two outputs
// belong to one test. Where a page must exist beforehand, create() comes first, because it writes
// through runner too and then clears it.
QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(const char* s) { return QString::fromUtf8(s); }

// These must match the program's messages to the letter, since one test compares whole output
// lines built from them.
const char* kAgain = "编辑冲突：页面在读取后已被他人修改，重新读取后再次合并。";
const char* kGiveUp = "编辑冲突：页面在读取后已被他人修改，本次未保存。";

class FarmConflictTest : public ::testing::Test {
protected:
    void SetUp() override {
        const FarmEnv& env = FarmEnv::instance();
        // A skip in SetUp also keeps the test body from running, so no test sees farm as null.
        if (!env.ok()) GTEST_SKIP() << "local wiki farm unavailable: " << env.error();
        farm = &env;
        // Set before the first sign_in, so the clients created from here on find the farm's URL
        // pattern and CA bundle in place.
        ProgramSettings s = ProgramSettings::current();
        s.url_pattern = q(farm->url_pattern());
        s.ca_bundle = q(farm->ca_bundle());
        ProgramSettings::set_current(s);
        // Signs in only while the jar is null, so later tests in the process reuse the session and
        // a sign-in that gave no jar is tried again.
        if (!jar(FarmRole::Bot)) jar(FarmRole::Bot) = sign_in(FarmRole::Bot);
        if (!jar(FarmRole::Sysop)) jar(FarmRole::Sysop) = sign_in(FarmRole::Sysop);
        ASSERT_TRUE(jar(FarmRole::Bot) && jar(FarmRole::Sysop)) << "the accounts could not sign in";
        // Milliseconds in the titles keep pages left by earlier runs out of the way; the test of a
        // newly created page depends on its title being absent.
        stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    }

    // Returns a reference into a static map, and an unseen role gets a null entry, so SetUp can
    // test and fill it through the same call.
    static CookieJarPtr& jar(FarmRole role) {
        static std::map<FarmRole, CookieJarPtr> jars;
        return jars[role];
    }

    CookieJarPtr sign_in(FarmRole role) const {
        WikiClient login(q("www"));
        const FarmAccount a = farm->account(role);
        // The captured text is dropped, which keeps the login's own output out of the test log.
        testing::internal::CaptureStdout();
        login.login(q(a.user), q(a.password));
        testing::internal::GetCapturedStdout();
        return login.cookies();
    }

    // The bot's facade on the wiki "test", one worker, with a token.
    std::unique_ptr<WikiClient> bot() {
        auto w = std::make_unique<WikiClient>(q("test"), QString(), jar(FarmRole::Bot), &runner);
        w->set_clock(clock);
        w->set_sleep_time(0);
        // A single worker keeps the label 线程-01 in the messages, which the whole-line comparisons
        // expect.
        w->set_thread_number(1);
        w->set_timeout(30);
        // EXPECT, because the ASSERT macros need a function returning void; the client is returned
        // even if this fails.
        EXPECT_TRUE(w->get_edit_token());
        return w;
    }

    // The second account, a real sign-in of its own, edits or deletes a page.
    static void other_edit(const QString& title, const QString& text) { as_other(title, &text); }
    static void other_delete(const QString& title) { as_other(title, nullptr); }
    // A null text means delete. Messages go to a local output, so this account's 更新完成 is not
    // counted among the bot's in runner.
    static void as_other(const QString& title, const QString* text) {
        RecordingOutput seen;
        WikiClient w(q("test"), QString(), jar(FarmRole::Sysop), &seen);
        w.set_sleep_time(0);
        ASSERT_TRUE(w.get_edit_token());
        if (text) {
            w.edit(title, *text, QString(), q("另一账号的修改"));
        } else {
            w.delete_page(title, q("另一账号的删除"));
        }
        // The hook must not return before this change is saved, or the bot's write could come
        // first and no conflict would arise.
        w.wait_threads();
        ASSERT_EQ(seen.count(q(text ? "更新完成" : "删除完成")), 1)
            << "the other account's change failed";
    }

    // The page's current source; nullopt when it is missing.
    std::optional<std::string> page(const QString& title) {
        // Reading through reader keeps these messages out of runner, whose lines some tests
        // compare after calling page().
        WikiClient w(q("test"), QString(), jar(FarmRole::Bot), &reader);
        w.set_sleep_time(0);
        w.raw(title, QString(), QString(), false);
        w.wait_threads();
        // Returns on the first pass, so this takes the first result; with no results the loop is
        // skipped.
        for (const Json& r : w.get_result()) return r.at("rawtext").get<std::string>();
        return std::nullopt;
    }

    void create(const QString& title, const QString& text) {
        auto w = bot();
        w->edit(title, text);
        w->wait_threads();
        ASSERT_EQ(runner.count(q("更新完成")), 1);
        runner.clear();
    }

    const FarmEnv* farm = nullptr;
    QString stamp;
    RecordingOutput runner;
    RecordingOutput reader;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

// The braces build an object of objects: key Cbox holds key 0, which holds the new call text.
const Json kSlots = {{"Cbox", {{"0", "{{Cbox|a=new}}"}}}};

TEST_F(FarmConflictTest, MergeKeepsAnEditMadeBetweenItsReadAndItsWrite) {
    struct Case {
        const char* name;
        const char* before;  // the page as the merge reads it first
        const char* other;   // the other account's text, saved after that read
        const char* after;   // the page in the end
    };
    // On the line the merge changes, the wiki cannot combine both edits and
    // refuses the write; on another line it may combine them itself. Either
    // way both edits are on the page.
    const Case cases[] = {
        {"same line", "前言 {{Cbox|a=old}} 结尾\n第二行", "他人的前言 {{Cbox|a=old}} 结尾\n第二行",
         "他人的前言 {{Cbox|a=new}} 结尾\n第二行"},
        {"other line", "前言\n{{Cbox|a=old}}\n中间\n结尾", "前言\n{{Cbox|a=old}}\n中间\n他人的结尾",
         "前言\n{{Cbox|a=new}}\n中间\n他人的结尾"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = q("冲突测试/合并 ") + q(c.name) + QLatin1Char(' ') + stamp;
        create(title, q(c.before));
        auto w = bot();
        int calls = 0;
        // Only the first attempt is disturbed, so a repeated merge can succeed. In "same line" the
        // first write is refused, the second read sees 他人的前言 with a=old, and the merge saves it
        // with a=new, giving calls == 2.
        w->set_between_read_and_write([&](const std::string& t, int attempt) {
            ++calls;
            if (attempt == 1) other_edit(q(t), q(c.other));
        });
        queue_template_slot_edit(*w, title, q("{{Cbox|a=new}}"), kSlots);
        w->wait_threads();
        EXPECT_EQ(page(title).value_or("(missing)"), c.after);
        EXPECT_EQ(runner.count(q("[[%1]] 更新完成。").arg(title)), 1) << runner.lines().size();
        EXPECT_EQ(runner.count(q(kGiveUp)), 0);
        // A refused write is read and merged again, once.
        EXPECT_EQ(calls, runner.contains(q(kAgain)) ? 2 : 1);
        // Proves that a conflict really took place; the final text alone would not show it.
        if (std::string(c.name) == "same line") EXPECT_TRUE(runner.contains(q(kAgain)));
        runner.clear();
    }
}

TEST_F(FarmConflictTest, SecondConflictIsReportedAndSavesNothing) {
    const QString title = q("冲突测试/两次冲突 ") + stamp;
    create(title, q("前言 {{Cbox|a=old}}"));
    auto w = bot();
    w->set_between_read_and_write([&](const std::string& t, int attempt) {
        // Disturbs every attempt. The number makes each text different, so the second save is a
        // real change and refuses the second write as well.
        other_edit(q(t), q("他人第%1次 {{Cbox|a=old}}").arg(attempt));
    });
    queue_template_slot_edit(*w, title, q("{{Cbox|a=new}}"), kSlots);
    w->wait_threads();
    EXPECT_EQ(page(title).value_or("(missing)"), "他人第2次 {{Cbox|a=old}}");
    // Comparing the full list also rules out a third attempt or a success message.
    EXPECT_EQ(runner.lines(),
              (std::vector<QString>{q("[线程-01] [[%1]] %2").arg(title, q(kAgain)),
                                    q("[线程-01][错误] [[%1]] %2").arg(title, q(kGiveUp))}));
}

TEST_F(FarmConflictTest, MergeDoesNotOverwriteAPageCreatedAfterItsRead) {
    const QString title = q("冲突测试/新建 ") + stamp;
    auto w = bot();
    // No create() here: the first read finds no page. The second attempt must merge into the other
    // account's text, so 他人新建 stays and a=theirs becomes a=new.
    w->set_between_read_and_write([&](const std::string& t, int attempt) {
        if (attempt == 1) other_edit(q(t), q("他人新建\n{{Cbox|a=theirs}}"));
    });
    queue_template_slot_edit(*w, title, q("{{Cbox|a=new}}"), kSlots);
    w->wait_threads();
    EXPECT_EQ(page(title).value_or("(missing)"), "他人新建\n{{Cbox|a=new}}");
    EXPECT_TRUE(runner.contains(q(kAgain)));
}

TEST_F(FarmConflictTest, BlankEditPurgeLeavesAnEditMadeAfterItsRead) {
    const QString title = q("冲突测试/刷新 ") + stamp;
    create(title, q("原文"));
    auto w = bot();
    w->set_between_read_and_write(
        [&](const std::string& t, int) { other_edit(q(t), q("他人的修改")); });
    w->purge_blank_edit(title);
    w->wait_threads();
    EXPECT_EQ(page(title).value_or("(missing)"), "他人的修改");
    // Exactly one line: the purge counts as done, with no conflict message, although the page
    // changed after the read.
    EXPECT_EQ(runner.lines(),
              (std::vector<QString>{q("[线程-01] [[%1]] 缓存刷新已完成。").arg(title)}));
}

TEST_F(FarmConflictTest, BlankEditPurgeDoesNotRecreateAPageDeletedAfterItsRead) {
    const QString title = q("冲突测试/刷新删除 ") + stamp;
    create(title, q("原文"));
    auto w = bot();
    // With the page gone at write time, the purge must end in the missingtitle error and leave the
    // page absent.
    w->set_between_read_and_write([&](const std::string& t, int) { other_delete(q(t)); });
    w->purge_blank_edit(title);
    w->wait_threads();
    EXPECT_FALSE(page(title).has_value());
    EXPECT_EQ(
        runner.lines(),
        (std::vector<QString>{
            q("[线程-01][错误] "
              "发生错误！执行页面标题：[[%1]]，错误代号：missingtitle，错误信息：请求的页面不存在")
                .arg(title)}));
}

}  // namespace
}  // namespace zelvo::test
