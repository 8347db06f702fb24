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
