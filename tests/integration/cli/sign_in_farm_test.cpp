// Signing in the ways the farm allows, end to end through zelvowiki_cli: a
// bot password runs a text push and is stopped before a delete it has no
// grant for, the two-step account reads its code after the password, and a
// run through a local proxy reaches the wiki only through it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cli_harness.h"
#ifndef _WIN32
#include "local_proxy.h"
#endif
#include "text/qt_text.h"

using namespace zelvo::test;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

class SignInFarm : public ::testing::Test {
protected:
    void SetUp() override {
        if (!farm().ok()) GTEST_SKIP() << "local wiki farm unavailable: " << farm().error();
        if (!QFileInfo::exists(CliHarness::cli_path())) GTEST_SKIP() << "zelvowiki_cli not built";
        cli = std::make_unique<CliHarness>(farm());
    }
    static const FarmEnv& farm() { return FarmEnv::instance(); }

    CliResult login(const FarmAccount& a, const QByteArray& after_password = QByteArray()) {
        return cli->run(
            {QStringLiteral("login"), QString::fromStdString(a.user), QStringLiteral("--remember")},
            QByteArray::fromStdString(a.password) + "\n" + after_password);
    }
    // A text push of one page; gives the project's id.
    QString text_push(const QString& title, const QString& text) {
        const QString src = cli->path(QStringLiteral("src-") + title);
        write_bytes(src + QLatin1Char('/') + title + QStringLiteral(".wiki"), text.toUtf8());
        return cli->import_project(
            cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                       {"wikitext_path", to_utf8(src + QStringLiteral("/wt"))}}));
    }
    QString config() const {
        QFile f(cli->base() + QStringLiteral("/config.dat"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::unique_ptr<CliHarness> cli;
};

TEST_F(SignInFarm, BotPasswordPushesTextAndIsStoppedBeforeADeleteItHasNoGrantFor) {
    const FarmAccount bot = farm().account(FarmRole::BotPassword);
    ASSERT_FALSE(bot.user.empty()) << "the farm made no bot password";
    ASSERT_EQ(farm().value("FARM_BOTPW_GRANTS").find("delete"), std::string::npos);
    const CliResult signed_in = login(bot);
    ASSERT_EQ(signed_in.code, 0) << signed_in.dump();
    // The bot password itself is stored nowhere, only the session.
    EXPECT_FALSE(config().contains(QString::fromStdString(bot.password)));

    const QString title = QStringLiteral("机器人密码") + cli->tag();
    const CliResult pushed = cli->run_project(text_push(title, QStringLiteral("由机器人密码写入")));
    EXPECT_EQ(pushed.code, kRunDone) << pushed.dump();
    EXPECT_EQ(cli->page_text(title).value_or(QString()), QStringLiteral("由机器人密码写入"));

    const QString list = cli->path(QStringLiteral("delete.txt"));
    write_bytes(list, title.toUtf8() + "\n");
    const QString del = cli->import_project(
        cli_project("批量删除 / 恢复", {{"del_mode", 0}, {"del_path", to_utf8(list)}}));
    const CliResult refused = cli->run_project(del);
    EXPECT_EQ(refused.code, kRunStopped) << refused.dump();
    EXPECT_TRUE(refused.has(QStringLiteral("没有“delete”权限"))) << refused.dump();
    EXPECT_TRUE(refused.has(QStringLiteral("批量删除 / 恢复"))) << refused.dump();
    EXPECT_TRUE(cli->page_text(title).has_value()) << "the page must not be deleted";
}

TEST_F(SignInFarm, TwoStepAccountReadsItsCodeAfterThePassword) {
    const FarmAccount two = farm().account(FarmRole::TwoStep);
    ASSERT_FALSE(two.user.empty());
    struct Case {
        const char* name;
        QByteArray after_password;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"no code", QByteArray(), 1, "两步验证"},
        {"wrong code, then the right one",
         QByteArray("000000\n") + QByteArray::fromStdString(farm().two_step_code()) + "\n", 0,
         "登录成功"},
        {"the right code", QByteArray::fromStdString(farm().two_step_code()) + "\n", 0, "登录成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = login(two, c.after_password);
        EXPECT_EQ(r.code, c.code) << r.dump();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.says)) ||
                    r.err.contains(QString::fromUtf8(c.says)))
            << r.dump();
    }
    const CliResult help = cli->run({QStringLiteral("--help")});
    EXPECT_TRUE(help.has(QStringLiteral("两步验证"))) << help.dump();
    EXPECT_TRUE(help.has(QStringLiteral("账号@机器人名"))) << help.dump();
}

#ifndef _WIN32
// The local proxy is written on POSIX sockets: the Linux build runs this case.
TEST_F(SignInFarm, RunThroughAProxyReachesTheWikiOnlyThroughIt) {
    LocalProxy proxy(farm().https_port());
    if (!proxy.ok()) GTEST_SKIP() << to_utf8(proxy.error());
    // The proxy resolves names through the system; farm.sh adds them as root.
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly) || !hosts.readAll().contains("www.farm.localhost"))
        GTEST_SKIP() << "the farm's names are not in /etc/hosts (farm.sh adds them as root)";
    write_bytes(cli->base() + QStringLiteral("/zelvowiki.ini"),
                "[net]\nproxy=" + proxy.address().toUtf8() + "\n");
    ASSERT_EQ(login(farm().account(FarmRole::Bot)).code, 0);
    const QString title = QStringLiteral("代理") + cli->tag();
    const QString id = text_push(title, QStringLiteral("经代理写入"));
    const CliResult pushed = cli->run_project(id);
    EXPECT_EQ(pushed.code, kRunDone) << pushed.dump();
    EXPECT_EQ(cli->page_text(title).value_or(QString()), QStringLiteral("经代理写入"));
    const QString target = QStringLiteral("CONNECT www.farm.localhost:%1").arg(farm().https_port());
    // The sign-in and the run each opened tunnels of their own.
    EXPECT_GE(proxy.log().count(target), 2) << to_utf8(proxy.log());

    // With the proxy gone nothing reaches the wiki another way.
    proxy.stop();
    const CliResult down = login(farm().account(FarmRole::Bot));
    EXPECT_EQ(down.code, 1) << down.dump();
    EXPECT_TRUE(down.err.contains(QStringLiteral("代理服务器")) ||
                down.out.contains(QStringLiteral("代理服务器")))
        << down.dump();
}

#endif

}  // namespace
