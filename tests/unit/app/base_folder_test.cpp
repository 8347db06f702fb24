#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/base_folder.h"
#include "app/program_settings.h"

using namespace zelvo;

TEST(BaseFolder, WindowsRule) {
    struct Case {
        const char* exe;
        const char* folder;
    } cases[] = {
        {R"(C:\Tools\ZelvoWiki\zelvowiki_bot_gui.exe)", R"(c:\tools\zelvowiki)"},
        {R"(C:\Tools\ZelvoWiki\ZELVOWIKI_BOT_GUI.EXE)", R"(c:\tools\zelvowiki)"},
        {R"(D:\Apps\Updater.exe)", R"(d:\apps\updater)"},
        {R"(D:\Apps\zelvowiki_bot_gui)", R"(d:\apps)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_base_folder(QString::fromUtf8(c.exe)), QString::fromUtf8(c.folder)) << c.exe;
    }
}

TEST(BaseFolder, ArgumentThenEnvironmentThenExecutableFolder) {
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("Bin/zelvowiki_cli"));
    qunsetenv("ZELVOWIKI_BASE");
#ifndef Q_OS_WIN
    // Case is kept on case-sensitive file systems.
    EXPECT_EQ(find_base_folder({QStringLiteral("x")}, exe), dir.filePath(QStringLiteral("Bin")));
#endif
    qputenv("ZELVOWIKI_BASE", dir.filePath(QStringLiteral("env")).toUtf8());
    EXPECT_EQ(find_base_folder({QStringLiteral("x")}, exe), dir.filePath(QStringLiteral("env")));
    EXPECT_EQ(find_base_folder({QStringLiteral("x"), QStringLiteral("--base"), dir.filePath(QStringLiteral("arg"))}, exe),
              dir.filePath(QStringLiteral("arg")));
    EXPECT_EQ(find_base_folder({QStringLiteral("x"), QStringLiteral("--base=") + dir.path()}, exe), dir.path());
    qunsetenv("ZELVOWIKI_BASE");
    EXPECT_EQ(strip_base_argument({QStringLiteral("x"), QStringLiteral("--base"), QStringLiteral("d"),
                                   QStringLiteral("run"), QStringLiteral("--base=e")}),
              QStringList({QStringLiteral("x"), QStringLiteral("run")}));
}

TEST(ProgramSettings, DefaultsFileAndEnvironment) {
    for (const char* v : {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "ZELVOWIKI_AVATAR_URL",
                          "ZELVOWIKI_PRIVILEGED", "ZELVOWIKI_FARM_DOMAIN", "ZELVOWIKI_AVATAR_HOST"}) {
        qunsetenv(v);
    }
    QTemporaryDir dir;
    ProgramSettings d = ProgramSettings::load(dir.path());
    EXPECT_EQ(d.api_url(QStringLiteral("www")), QStringLiteral("https://www.zelvowiki.com/api.php"));
    EXPECT_EQ(d.avatar_address(7), QStringLiteral("https://avatar.zelvowiki.com/my_wiki_7_m.png"));
    EXPECT_TRUE(d.privileged_accounts.isEmpty());

    QFile ini(dir.filePath(QStringLiteral("zelvowiki.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[farm]\nurl_pattern=https://{key}.farm.localhost:8443/\nprivileged_accounts=Bot A|Bot B\n"
              "ca_bundle=/tmp/ca.pem\n");
    ini.close();
    ProgramSettings f = ProgramSettings::load(dir.path());
    EXPECT_EQ(f.index_url(QStringLiteral("test")), QStringLiteral("https://test.farm.localhost:8443/index.php"));
    EXPECT_EQ(f.privileged_accounts, QStringList({QStringLiteral("Bot A"), QStringLiteral("Bot B")}));
    EXPECT_EQ(f.ca_bundle, QStringLiteral("/tmp/ca.pem"));

    qputenv("ZELVOWIKI_URL_PATTERN", "http://127.0.0.1:9/{key}");
    EXPECT_EQ(ProgramSettings::load(dir.path()).api_url(QStringLiteral("www")),
              QStringLiteral("http://127.0.0.1:9/www/api.php"));
    qunsetenv("ZELVOWIKI_URL_PATTERN");
}

// A broken zelvowiki.ini or a CA file that is not there is reported, not
// quietly replaced by the defaults.
TEST(ProgramSettings, ProblemsAreReported) {
    for (const char* v : {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "ZELVOWIKI_MAXLAG",
                          "ZELVOWIKI_ALLOW_INSECURE_HTTP", "ZELVOWIKI_MAX_ANSWER_MIB"}) {
        qunsetenv(v);
    }
    struct Case {
        const char* name;
        const char* ini;
        const char* problem;  // part of the one problem line; nullptr for none
    };
    const Case cases[] = {
        {"valid", "[farm]\nallow_insecure_http=true\n[api]\nmaxlag=0\nmax_answer_mib=8\n", nullptr},
        {"line without a value", "[farm]\nurl_pattern https://{key}.example/\n", "第2行无法识别"},
        {"unclosed group", "[farm\nfarm_domain=x\n", "第1行的分组名格式错误"},
        {"missing CA file", "[farm]\nca_bundle=/nonexistent/zelvo-ca.pem\n", "证书文件不存在"},
        {"maxlag not a number", "[api]\nmaxlag=soon\n", "maxlag"},
        {"negative maxlag", "[api]\nmaxlag=-1\n", "maxlag"},
        {"flag that is no flag", "[farm]\nallow_insecure_http=perhaps\n", "allow_insecure_http"},
        {"not UTF-8", "[farm]\nfarm_domain=\xff\xfe\n", "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QFile ini(dir.filePath(QStringLiteral("zelvowiki.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(c.ini);
        ini.close();
        const ProgramSettings s = ProgramSettings::load(dir.path());
        if (!c.problem) {
            EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(s.allow_insecure_http);
            EXPECT_EQ(s.maxlag, 0);
            EXPECT_EQ(s.max_answer_bytes, 8LL << 20);
            continue;
        }
        ASSERT_EQ(s.problems.size(), 1) << s.problems.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(s.problems.first().contains(QString::fromUtf8(c.problem))) << s.problems.first().toStdString();
    }
    QTemporaryDir empty;
    const ProgramSettings d = ProgramSettings::load(empty.path());
    EXPECT_TRUE(d.problems.isEmpty());
    EXPECT_FALSE(d.allow_insecure_http);
    EXPECT_EQ(d.maxlag, 5);
    EXPECT_EQ(d.max_answer_bytes, 64LL << 20);
}
