// How a run ends, through zelvowiki_cli on the local farm: the counts line
// and the exit code for clean and partly failed runs, and a sign-in that the
// wiki drops in the middle of a run or before the next one.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include "signed_in_cli.h"
#include "text/qt_text.h"

using namespace zelvo::test;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

const QString kExpired = QStringLiteral("[错误] 登录状态已失效，请重新登录后继续运行。");

class RunOutcome : public SignedInCli {
protected:
    // A folder of `n` pages named <tag>N (plus any extra files) as a text project.
    QString text_project(int n, const std::map<QString, QByteArray>& extra = {}, int threads = 3) {
        const QString src = cli->path(QStringLiteral("src"));
        for (int i = 0; i < n; ++i)
            write_bytes(src + QStringLiteral("/%1N%2.wiki").arg(cli->tag()).arg(i),
                        QByteArray("页面 ") + QByteArray::number(i));
        for (const auto& [name, bytes] : extra) write_bytes(src + QLatin1Char('/') + name, bytes);
        return cli->import_project(cli_project(
            "以文本更新", {{"upload_dir", to_utf8(src)},
                           {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))},
                           {"thread_num", threads},
                           {"sleep_time", 1}}));
    }
    QString page(int i) const { return QStringLiteral("%1N%2").arg(cli->tag()).arg(i); }

    // Runs the project; once a line holds `trigger`, signs the bot out on
    // the server (every session of the account), then waits for the end.
    CliResult run_and_drop_session(const QString& id, const QString& trigger, bool* dropped) {
        *dropped = false;
        QProcess p;
        p.setProcessEnvironment(cli->env);
        p.start(CliHarness::cli_path(), {QStringLiteral("--base"), cli->base(),
                                         QStringLiteral("run"), id, QStringLiteral("--yes")});
        CliResult r;
        if (!p.waitForStarted()) return r;
        p.closeWriteChannel();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300000 && p.state() == QProcess::Running && !*dropped) {
            p.waitForReadyRead(200);
            r.out += console_text(p.readAllStandardOutput());
            if (r.out.contains(trigger)) {
                const FarmEnv& farm = FarmEnv::instance();
                const FarmCommandResult c = farm.run_farm(
                    "php", {"invalidateUserSessions", "--user", farm.account(FarmRole::Bot).user});
                EXPECT_TRUE(c.ok()) << c.output;
                *dropped = p.state() == QProcess::Running;
            }
        }
        p.waitForFinished(300000);
        r.out += console_text(p.readAllStandardOutput());
        r.err = console_text(p.readAllStandardError());
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }
};

TEST_F(RunOutcome, CleanRunCountsItsItemsAndExitsZero) {
    const QString id = text_project(2);
    ASSERT_FALSE(id.isEmpty());
    const CliResult first = cli->run_project(id);
    EXPECT_EQ(first.code, kRunDone) << first.dump();
    EXPECT_TRUE(first.has(QStringLiteral("统计：完成 2，无改动 0，跳过 0，失败 0。")))
        << first.dump();
    const CliResult again = cli->run_project(id);
    EXPECT_EQ(again.code, kRunDone) << again.dump();
    // Both files equal their mirrors now: nothing is sent.
    EXPECT_TRUE(again.has(QStringLiteral("统计：完成 0，无改动 0，跳过 2，失败 0。")))
        << again.dump();
}

TEST_F(RunOutcome, RunWithAFailedItemExitsTwoWithTheCounts) {
    // A name the wiki refuses as a title.
    const QString id = text_project(1, {{cli->tag() + QStringLiteral("Bad{x}.wiki"), "x"}});
    ASSERT_FALSE(id.isEmpty());
    const CliResult r = cli->run_project(id);
    EXPECT_EQ(r.code, kRunSomeFailed) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 1，无改动 0，跳过 0，失败 1。"))) << r.dump();
    // The counts come last before the end banner, then the number of
    // failures with the way to retry only them.
    const int counts = r.out.indexOf(QStringLiteral("统计："));
    const int failures =
        r.out.indexOf(QStringLiteral("有 1 项失败，可在运行历史中选中本次运行，点“只重试失败”"));
    const int banner = r.out.indexOf(done_line());
    EXPECT_TRUE(counts >= 0 && failures > counts && banner > failures) << r.dump();
    // The wiki's refusal is said in Chinese first.
    EXPECT_TRUE(r.has(QStringLiteral("错误代号：invalidtitle，错误信息：标题无效"))) << r.dump();
    EXPECT_TRUE(cli->page_text(page(0)));
}

// The end of a run says what it did: pages, not requests, are counted; a
// report names what it wrote; an empty input says so.
TEST_F(RunOutcome, EndLinesSayWhatTheRunDid) {
    const QString src = cli->path(QStringLiteral("two"));
    for (int i = 0; i < 2; ++i)
        write_bytes(src + QStringLiteral("/%1E%2.wiki").arg(cli->tag()).arg(i), "页面");
    QDir().mkpath(cli->path(QStringLiteral("empty")));
    QDir().mkpath(cli->path(QStringLiteral("empty-mirror")));
    struct Case {
        const char* order;
        CliJson keys;
        std::vector<QString> lines;
    };
    const std::vector<Case> cases = {
        {"以文本更新",
         {{"upload_dir", to_utf8(src)},
          {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))},
          {"pagelist",
           to_utf8(cli->tag() + QStringLiteral("E0|") + cli->tag() + QStringLiteral("E1"))}},
         {QStringLiteral("统计：完成 2，无改动 0，跳过 0，失败 0。")}},
        {"以文本更新",
         {{"upload_dir", to_utf8(cli->path(QStringLiteral("empty")))},
          {"wikitext_path", to_utf8(cli->path(QStringLiteral("empty-mirror")))}},
         {QStringLiteral("没有找到要处理的文件。")}},
        {"读取重定向",
         {{"redirect_path", to_utf8(cli->path(QStringLiteral("redirects.xlsx")))}},
         {QStringLiteral("已写入 ") +
              QDir::toNativeSeparators(cli->path(QStringLiteral("redirects.xlsx"))) +
              QStringLiteral("："),
          QStringLiteral(" 个重定向。")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const QString id = cli->import_project(cli_project(c.order, c.keys));
        ASSERT_FALSE(id.isEmpty());
        const CliResult r = cli->run_project(id);
        EXPECT_EQ(r.code, kRunDone) << r.dump();
        for (const QString& line : c.lines) EXPECT_TRUE(r.has(line)) << to_utf8(line) << r.dump();
        EXPECT_FALSE(r.has(QStringLiteral("项失败"))) << r.dump();
    }
}

TEST_F(RunOutcome, SessionDroppedMidRunStopsSendingAndExitsThree) {
    const int n = 20;
    const QString id = text_project(n, {}, 1);
    ASSERT_FALSE(id.isEmpty());
    bool dropped = false;
    const CliResult r = run_and_drop_session(id, QStringLiteral("更新完成"), &dropped);
    ASSERT_TRUE(dropped) << r.dump();
    EXPECT_EQ(r.code, kRunSignInExpired) << r.dump();
    EXPECT_EQ(r.count(kExpired), 1) << r.dump();
    EXPECT_TRUE(r.err.contains(QStringLiteral("zelvowiki_cli login"))) << r.dump();
    EXPECT_FALSE(r.has(done_line())) << r.dump();
    EXPECT_TRUE(r.has(stopped_line())) << r.dump();
    EXPECT_FALSE(r.has(QStringLiteral("badtoken"))) << r.dump();
    EXPECT_FALSE(r.has(QStringLiteral("发生错误"))) << r.dump();
    // Nothing was saved after the loss was known, and every save was reported.
    const int loss = r.out.indexOf(kExpired);
    EXPECT_EQ(r.out.indexOf(QStringLiteral("更新完成"), loss), -1) << r.dump();
    int saved = 0;
    for (int i = 0; i < n; ++i) saved += cli->page_text(page(i)) ? 1 : 0;
    EXPECT_EQ(saved, r.count(QStringLiteral("更新完成"))) << r.dump();
    EXPECT_LT(saved, n);

    // The next start finds the sign-in gone: the same line, not a rights refusal.
    const CliResult next = cli->run_project(id);
    EXPECT_EQ(next.code, kRunSignInExpired) << next.dump();
    EXPECT_EQ(next.count(kExpired), 1) << next.dump();
    EXPECT_FALSE(next.has(QStringLiteral("账号权限不足"))) << next.dump();
    EXPECT_TRUE(next.err.contains(QStringLiteral("zelvowiki_cli login"))) << next.dump();

    // A new sign-in lets the run finish the rest.
    ASSERT_TRUE(cli->login(FarmRole::Bot));
    const CliResult rest = cli->run_project(id);
    EXPECT_EQ(rest.code, 0) << rest.dump();
    for (int i = 0; i < n; ++i) EXPECT_TRUE(cli->page_text(page(i))) << i;
}

}  // namespace
