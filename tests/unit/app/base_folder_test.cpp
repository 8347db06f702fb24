#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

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
        EXPECT_EQ(windows_base_folder(QString::fromUtf8(c.exe)), QString::fromUtf8(c.folder))
            << c.exe;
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
    EXPECT_EQ(find_base_folder({QStringLiteral("x"), QStringLiteral("--base"),
                                dir.filePath(QStringLiteral("arg"))},
                               exe),
              dir.filePath(QStringLiteral("arg")));
    EXPECT_EQ(find_base_folder({QStringLiteral("x"), QStringLiteral("--base=") + dir.path()}, exe),
              dir.path());
    qunsetenv("ZELVOWIKI_BASE");
    EXPECT_EQ(
        strip_base_argument({QStringLiteral("x"), QStringLiteral("--base"), QStringLiteral("d"),
                             QStringLiteral("run"), QStringLiteral("--base=e")}),
        QStringList({QStringLiteral("x"), QStringLiteral("run")}));
}

#ifndef Q_OS_WIN
namespace {
bool never_writable(const QString&) { return false; }
bool always_writable(const QString&) { return true; }
}  // namespace

// Build folder, installed copy, --base and ZELVOWIKI_BASE: which folder wins.
TEST(BaseFolder, InstalledCopyUsesTheUserConfigurationFolder) {
    QTemporaryDir dir;
    const QString build = dir.filePath(QStringLiteral("build/src/gui"));
    const QString bindir = dir.filePath(QStringLiteral("prefix/bin"));
    const QString config = dir.filePath(QStringLiteral("home/.config/zelvowiki"));
    const QString arg = dir.filePath(QStringLiteral("arg"));
    const QString env = dir.filePath(QStringLiteral("env"));
    QDir().mkpath(build);
    QDir().mkpath(bindir);
    struct Case {
        const char* name;
        QString exe_folder;
        bool (*writable)(const QString&);
        QStringList extra_args;
        QString env;
        QString expected;
    } cases[] = {
        {"build folder, writable", build, always_writable, {}, {}, build},
        {"install bindir", bindir, always_writable, {}, {}, config},
        {"install bindir given with a trailing slash", bindir, always_writable, {}, {}, config},
        {"unknown folder the user may not write", build, never_writable, {}, {}, config},
        {"--base wins over the installed rule",
         bindir,
         never_writable,
         {QStringLiteral("--base"), arg},
         {},
         arg},
        {"--base=DIR", bindir, always_writable, {QStringLiteral("--base=") + arg}, {}, arg},
        {"ZELVOWIKI_BASE wins over the installed rule", bindir, never_writable, {}, env, env},
        {"--base wins over ZELVOWIKI_BASE",
         build,
         always_writable,
         {QStringLiteral("--base"), arg},
         env,
         arg},
        {"ZELVOWIKI_BASE over a build folder", build, always_writable, {}, env, env},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallLayout layout;
        layout.bindirs = QStringList{QString::fromUtf8(c.name).contains(QStringLiteral("trailing"))
                                         ? QString(bindir + QLatin1Char('/'))
                                         : bindir};
        layout.config_folder = config;
        layout.writable = c.writable;
        if (c.env.isEmpty())
            qunsetenv("ZELVOWIKI_BASE");
        else
            qputenv("ZELVOWIKI_BASE", c.env.toUtf8());
        const QString exe = c.exe_folder + QStringLiteral("/zelvowiki_bot_gui");
        EXPECT_EQ(find_base_folder(QStringList{QStringLiteral("x")} + c.extra_args, exe, layout),
                  c.expected);
    }
    qunsetenv("ZELVOWIKI_BASE");
    // The configuration folder is made on first use, so the settings can be written there.
    EXPECT_TRUE(QFileInfo(config).isDir());
}

TEST(BaseFolder, InstalledBindirMatchesThroughSymbolicLinks) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("usr/bin"));
    QDir().mkpath(real);
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("usr")), dir.filePath(QStringLiteral("link"))));
    InstallLayout layout;
    layout.bindirs = QStringList{dir.filePath(QStringLiteral("link/bin"))};
    layout.writable = always_writable;
    EXPECT_TRUE(is_installed_copy(QFileInfo(real).canonicalFilePath(), layout));
    EXPECT_FALSE(is_installed_copy(dir.filePath(QStringLiteral("usr")), layout));
    // Without a configuration folder the executable's folder stays the base.
    EXPECT_EQ(
        find_base_folder({QStringLiteral("x")}, real + QStringLiteral("/zelvowiki_cli"), layout),
        QFileInfo(real).canonicalFilePath());
}

TEST(BaseFolder, CurrentLayoutKnowsThePackageBindirAndAFolderOfItsOwn) {
    const InstallLayout l = InstallLayout::current();
    EXPECT_TRUE(l.bindirs.contains(QStringLiteral("/usr/bin")));
    EXPECT_TRUE(l.config_folder.endsWith(QStringLiteral("/zelvowiki")));
    ASSERT_NE(l.writable, nullptr);
    QTemporaryDir dir;
    EXPECT_TRUE(l.writable(dir.path()));
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::getuid() != 0) {
        EXPECT_FALSE(l.writable(dir.path()));  // root writes anywhere
    }
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
#endif

#ifdef Q_OS_WIN
// An installed copy (the installer's marker beside it) keeps its files in
// %APPDATA%\zelvowiki for both programs; a portable copy keeps them beside
// itself, the command line in the same folder as the window program.
TEST(BaseFolder, WindowsInstalledByMarkerPortableBesideItself) {
    qunsetenv("ZELVOWIKI_BASE");
    QTemporaryDir dir;
    const QString portable = dir.filePath(QStringLiteral("便携 版"));
    const QString installed = dir.filePath(QStringLiteral("Program Files/zelvowiki"));
    const QString appdata = dir.filePath(QStringLiteral("AppData/Roaming/zelvowiki"));
    QDir().mkpath(portable);
    QDir().mkpath(installed);
    QFile marker(QDir(installed).filePath(QLatin1String(kInstalledMarker)));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    InstallLayout layout = InstallLayout::current();
    EXPECT_TRUE(layout.config_folder.endsWith(QStringLiteral("/zelvowiki")));
    layout.config_folder = appdata;
    struct Case {
        QString exe;
        QString expected;
    } cases[] = {
        {portable + QStringLiteral("/zelvowiki_bot_gui.exe"), portable.toLower()},
        {portable + QStringLiteral("/zelvowiki_cli.exe"), portable.toLower()},
        {installed + QStringLiteral("/zelvowiki_bot_gui.exe"), appdata},
        {installed + QStringLiteral("/zelvowiki_cli.exe"), appdata},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_base_folder({QStringLiteral("x")}, c.exe, layout).toLower(),
                  c.expected.toLower())
            << c.exe.toStdString();
    }
    EXPECT_TRUE(QFileInfo(appdata).isDir());
}
#endif

TEST(ProgramSettings, DefaultsFileAndEnvironment) {
    for (const char* v :
         {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "ZELVOWIKI_AVATAR_URL",
          "ZELVOWIKI_PRIVILEGED", "ZELVOWIKI_FARM_DOMAIN", "ZELVOWIKI_AVATAR_HOST"}) {
        qunsetenv(v);
    }
    QTemporaryDir dir;
    ProgramSettings d = ProgramSettings::load(dir.path());
    EXPECT_EQ(d.api_url(QStringLiteral("www")),
              QStringLiteral("https://www.zelvowiki.com/api.php"));
    EXPECT_EQ(d.avatar_address(7), QStringLiteral("https://avatar.zelvowiki.com/my_wiki_7_m.png"));
    EXPECT_TRUE(d.privileged_accounts.isEmpty());

    QFile ini(dir.filePath(QStringLiteral("zelvowiki.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        "[farm]\nurl_pattern=https://{key}.farm.localhost:8443/\nprivileged_accounts=Bot A|Bot B\n"
        "ca_bundle=/tmp/ca.pem\n");
    ini.close();
    ProgramSettings f = ProgramSettings::load(dir.path());
    EXPECT_EQ(f.index_url(QStringLiteral("test")),
              QStringLiteral("https://test.farm.localhost:8443/index.php"));
    EXPECT_EQ(f.privileged_accounts,
              QStringList({QStringLiteral("Bot A"), QStringLiteral("Bot B")}));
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
        {"proxy of an unknown kind", "[net]\nproxy=ftp://user:Geheim@127.0.0.1:21\n",
         "[net] proxy"},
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
        EXPECT_TRUE(s.problems.first().contains(QString::fromUtf8(c.problem)))
            << s.problems.first().toStdString();
        // A proxy's password is never shown.
        EXPECT_FALSE(s.problems.first().contains(QStringLiteral("Geheim")));
    }
    QTemporaryDir empty;
    qunsetenv("ZELVOWIKI_PROXY");
    qunsetenv("ZELVOWIKI_NO_PROXY");
    const ProgramSettings d = ProgramSettings::load(empty.path());
    EXPECT_TRUE(d.problems.isEmpty());
    EXPECT_FALSE(d.allow_insecure_http);
    EXPECT_EQ(d.maxlag, 5);
    EXPECT_EQ(d.max_answer_bytes, 64LL << 20);
}

// [net] proxy and no_proxy reach the transports' setting as written; the
// environment's proxy variables are left to the transport.
TEST(ProgramSettings, NetProxyIsRead) {
    qunsetenv("ZELVOWIKI_PROXY");
    qunsetenv("ZELVOWIKI_NO_PROXY");
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("zelvowiki.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[net]\nproxy=socks5h://u:p@127.0.0.1:1080\nno_proxy=a.example,.b.example\n");
    ini.close();
    const ProgramSettings s = ProgramSettings::load(dir.path());
    EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(s.proxy_setting().proxy, "socks5h://u:p@127.0.0.1:1080");
    EXPECT_EQ(s.proxy_setting().no_proxy, "a.example,.b.example");
}
