// The command line's own behaviour: refusals, the project store, sign-in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "cli_harness.h"
#include "farm_env.h"

using namespace zelvo::test;
using Json = nlohmann::ordered_json;

namespace {

// The outcome of one zelvowiki_cli process. run() fills it with a braced list in the order code,
// out, err; since out and err share a type, swapping those two fields would still compile and
// exchange the streams in every check.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

// The environment variable wins over the path compiled in, so another build tree can be tested
// without rebuilding the tests. The fallback applies only while the variable is unset: one that is
// set but empty gives "/src/cli/zelvowiki_cli".
QString cli_path() {
    return qEnvironmentVariable("ZELVO_BINARY_DIR", QStringLiteral(ZELVO_BINARY_DIR)) +
           QStringLiteral("/src/cli/zelvowiki_cli");
}

// Runs the real program against a project store of its own. googletest makes a new fixture for
// each test, so the temporary folder is new too. Within a test each run() is a separate process:
// what one command leaves for the next must go through the files under base, and the environment
// set in overrides lasts until the test changes it.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test goes on with base
        // still empty.
        if (!QFileInfo::exists(cli_path())) GTEST_SKIP() << "zelvowiki_cli not built";
        base = tmp.path();
    }
    // Starts the program once, feeds it input on stdin and collects both streams after it ends.
    // The environment is built in layers, the system's first, then the farm's values if with_farm
    // is set, then overrides; a later layer replaces the same name in an earlier one.
    Result run(const QStringList& args, const QByteArray& input = QByteArray(),
               bool with_farm = false) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (with_farm) {
            const FarmEnv& farm = FarmEnv::instance();
            for (const char* k :
                 {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "ZELVOWIKI_AVATAR_URL"})
                env.insert(QString::fromLatin1(k), QString::fromStdString(farm.value(k)));
        }
        // Has to come after the farm's values, or a test could not replace the farm's CA bundle.
        // An empty QString sets the variable to an empty value; it does not remove it.
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.start(cli_path(), QStringList{QStringLiteral("--base"), base} + args);
        p.waitForStarted();
        p.write(input);
        // Tells the program that stdin has ended once the input is written. Without it, a command
        // that reads to the end of its input, such as "import -", would wait until the timeout.
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitCode(), console_text(p.readAllStandardOutput()),
                console_text(p.readAllStandardError())};
    }
    // Imports j through stdin ("-") and returns the new project's id, which the command prints on
    // stdout. A refused import gives an empty string, so callers check for that before using the
    // id.
    QString import(const Json& j, bool yes = true) {
        QStringList args{QStringLiteral("import"), QStringLiteral("-")};
        if (yes) args << QStringLiteral("--yes");
        Result r = run(args, QByteArray::fromStdString(j.dump()));
        return r.code == 0 ? r.out.trimmed() : QString();
    }
    QTemporaryDir tmp;
    QString base;
    QMap<QString, QString> overrides;  // environment laid over the farm's
};

}  // namespace

TEST_F(Cli, ImportRebuildsStoresAndExportsTheRecord) {
    const QString dir = base + QStringLiteral("/lua");
    // Only the source folder is made here. The wikitext folder below it is left out on purpose of
    // the check further down that the import creates it.
    QDir().mkpath(dir);
    // A legacy order with foreign keys: migrated, rebuilt, given a new id.
    const Json in = {
        {"id", 0.5},
        {"wikikey", "abc"},
        {"name", "旧项目"},
        {"order", "更新Lua"},
        {"lua_dir", dir.toStdString()},
        {"lua_subdir", true},
        {"lua_subpage", true},
        {"lua_compare", true},
        {"lua_wikitext_path", QString(dir + QStringLiteral("/wikitext")).toStdString()},
        {"upload_category", "x"}};
    const QString id = import(in);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_NE(id, QStringLiteral("0.5"));
    Result e = run({QStringLiteral("export"), id});
    ASSERT_EQ(e.code, 0);
    const Json out = Json::parse(e.out.toStdString());
    // The export is a new process, so these values come from the store and not from the import's
    // memory. The old names come back under the current ones: "更新Lua" as "以文本更新", lua_dir as
    // upload_dir, lua_subpage as text_subpage, and the key "abc" in capitals.
    EXPECT_EQ(out["order"], "以文本更新");
    EXPECT_EQ(out["wikikey"], "ABC");
    EXPECT_EQ(out["upload_dir"], dir.toStdString());
    EXPECT_TRUE(out["text_subpage"].get<bool>());
    EXPECT_FALSE(out.contains("lua_dir"));
    EXPECT_FALSE(out.contains("upload_category"));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/wikitext"))
                    .isDir());  // the default backup folder was created
    Result list = run({QStringLiteral("projects")});
    // One line per project, with id, wiki key, name and order parted by tabs. Comparing the whole
    // output also proves that the single import stored a single project.
    EXPECT_EQ(list.out.trimmed(), id + QStringLiteral("\tABC\t旧项目\t以文本更新"));
}

TEST_F(Cli, RefusalsInChinese) {
    const QString dir = base + QStringLiteral("/img");
    QDir().mkpath(dir);
    // One command line with its stdin, the exit code it must end with and a piece of text its
    // stderr must contain.
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        int code;
        const char* message;
    };
    const Json placeholder = {{"wikikey", "a"}, {"name", "n"}, {"order", "请选择指令"}};
    const Json missing = {
        {"wikikey", "a"}, {"name", "n"}, {"order", "上传图片"}, {"upload_dir", "/no/such/folder"}};
    // The upload folder exists, so the import gets past that check and reaches the question about
    // the backup folder. No --yes is passed and stdin ends after the JSON, so nothing agrees to
    // the default and the import is refused.
    const Json needs_question = {{"wikikey", "a"},
                                 {"name", "n"},
                                 {"order", "以文本更新"},
                                 {"upload_dir", dir.toStdString()},
                                 {"wikitext_path", "/no/such/backup"}};
    const std::vector<Case> cases = {
        {"placeholder order",
         {QStringLiteral("import"), QStringLiteral("-")},
         QByteArray::fromStdString(placeholder.dump()),
         1,
         "请选择一个任务指令，并配置好相关必要参数。"},
        {"missing folder",
         {QStringLiteral("import"), QStringLiteral("-")},
         QByteArray::fromStdString(missing.dump()),
         1,
         "上传图片的目录不存在，请检查。"},
        {"question answered No",
         {QStringLiteral("import"), QStringLiteral("-")},
         QByteArray::fromStdString(needs_question.dump()),
         1,
         "Wikitext存放目录不存在，是否使用默认目录？"},
        {"not JSON",
         {QStringLiteral("import"), QStringLiteral("-")},
         QByteArray("[1,2"),
         1,
         "不是 JSON 对象"},
        {"unknown project",
         {QStringLiteral("run"), QStringLiteral("没有这个")},
         {},
         1,
         "找不到项目“没有这个”"},
        // Usage errors end with 1 everywhere; 2 tells of a run with failed items.
        {"unknown command", {QStringLiteral("frobnicate")}, {}, 1, "未知命令"},
        {"no command", {}, {}, 1, ""},
        {"password on the command line",
         {QStringLiteral("login"), QStringLiteral("u"), QStringLiteral("secret")},
         {},
         1,
         "用法"},
        {"unknown option of projects",
         {QStringLiteral("projects"), QStringLiteral("--bogus")},
         {},
         1,
         "--bogus"},
        {"import without a file", {QStringLiteral("import")}, {}, 1, "用法"},
        {"export of two",
         {QStringLiteral("export"), QStringLiteral("a"), QStringLiteral("b")},
         {},
         1,
         "用法"},
        {"run without a project", {QStringLiteral("run")}, {}, 1, "用法"},
        {"undo without a run", {QStringLiteral("undo")}, {}, 1, "用法"},
        {"apply without a plan", {QStringLiteral("apply")}, {}, 1, "用法"},
        {"unknown option of run",
         {QStringLiteral("run"), QStringLiteral("x"), QStringLiteral("--bogus")},
         {},
         1,
         "--bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(c.args, c.input);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    }
    // The cases share one base folder, so one look at the end shows that none of the refused
    // imports left a project behind.
    EXPECT_TRUE(run({QStringLiteral("projects")}).out.isEmpty());
}

// The help and the man page tell the same exit codes and name every
// command and option the help offers.
TEST_F(Cli, HelpAndManPageTellTheExitCodesAndEveryOption) {
    const Result help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("1 用法错误"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("2 运行完成但有条目失败")))
        << help.out.toStdString();
    QFile man(QStringLiteral(ZELVO_SOURCE_DIR "/packaging/zelvowiki_cli.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    // groff writes a minus as "\-".
    const QString page =
        QString::fromUtf8(man.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Takes a long option without its value: from "--name=X" it would capture "--name". Short
    // options with a single dash are not collected.
    const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    // The commands have no mark a pattern could find, so they are listed by hand; a new command is
    // compared with the man page only once it is added here. The options are gathered from the
    // help itself.
    QStringList words = {QStringLiteral("login"),  QStringLiteral("projects"),
                         QStringLiteral("import"), QStringLiteral("export"),
                         QStringLiteral("run"),    QStringLiteral("apply"),
                         QStringLiteral("undo")};
    for (auto it = option.globalMatch(help.out); it.hasNext();) words << it.next().captured();
    words.removeDuplicates();
    for (const QString& w : words) EXPECT_TRUE(page.contains(w)) << w.toStdString();
    for (const char* code : {"1 用法错误", "2 运行完成但有条目失败", "3 登录状态已失效"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(code))) << code;
}

TEST_F(Cli, AmbiguousNameIsRefusedWithTheMatchesAndRunNeedsASignIn) {
    const QString dir = base + QStringLiteral("/img");
    QDir().mkpath(dir);
    const Json p = {{"wikikey", "a"},
                    {"name", "同名"},
                    {"order", "上传图片"},
                    {"upload_dir", dir.toStdString()}};
    // The same JSON is imported twice: names need not be unique, and each import gets its own id.
    const QString id1 = import(p);
    const QString id2 = import(p);
    ASSERT_FALSE(id1.isEmpty());
    ASSERT_NE(id1, id2);
    Result r = run({QStringLiteral("run"), QStringLiteral("同名")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(id1) && r.err.contains(id2)) << r.err.toStdString();
    // The id names one project, so this run gets past the ambiguity and stops at the next hurdle:
    // nobody has signed in under this base folder.
    r = run({QStringLiteral("run"), id1});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("尚未登录"))) << r.err.toStdString();
}

TEST_F(Cli, LoginStoresTheUserUnderTheCookieRule) {
    const FarmEnv& farm = FarmEnv::instance();
    if (!farm.ok()) GTEST_SKIP() << farm.error();
    const FarmAccount a = farm.account(FarmRole::Bot);
    // The password goes in as a line on stdin, since login refuses it as an argument.
    Result bad =
        run({QStringLiteral("login"), QString::fromStdString(a.user)}, "wrong-password\n", true);
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("登录失败，请检查用户名和密码！")));

    Result once = run({QStringLiteral("login"), QString::fromStdString(a.user)},
                      QByteArray::fromStdString(a.password) + "\n", true);
    EXPECT_EQ(once.code, 0) << once.err.toStdString();
    QFile f(base + QStringLiteral("/config.dat"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Json doc = Json::parse(f.readAll().toStdString());
    // f is opened again after the second login, and opening a QFile that is still open fails. The
    // new open reads what that login wrote.
    f.close();
    EXPECT_FALSE(doc["autologin"].get<bool>());
    EXPECT_FALSE(doc["userinfo"].contains("cookie"));
    EXPECT_EQ(doc["userinfo"]["name"], a.user);
    // Neither the group nor others may read the settings: mode 0600 passes, 0640 fails on
    // ReadGroup.
    EXPECT_EQ(QFileInfo(f).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    Result kept =
        run({QStringLiteral("login"), QString::fromStdString(a.user), QStringLiteral("--remember")},
            QByteArray::fromStdString(a.password) + "\n", true);
    EXPECT_EQ(kept.code, 0);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    doc = Json::parse(f.readAll().toStdString());
    EXPECT_TRUE(doc["autologin"].get<bool>());
    EXPECT_FALSE(doc["userinfo"]["cookie"].empty());
    // The picture's name is built from the stored user id: id 42 must give an address ending in
    // "my_wiki_42_m.png".
    EXPECT_TRUE(
        QString::fromStdString(doc["userinfo"]["userimg"].get<std::string>())
            .endsWith(
                QStringLiteral("my_wiki_%1_m.png").arg(doc["userinfo"]["id"].get<long long>())));
    // The password never reaches the settings file.
    EXPECT_FALSE(QString::fromStdString(doc.dump()).contains(QString::fromStdString(a.password)));
}

// What stands in the way is said at start or at the sign-in, instead of
// defaults taken in silence or "wrong password".
TEST_F(Cli, StartUpAndSignInFailuresSayWhy) {
    QFile ini(base + QStringLiteral("/zelvowiki.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[farm\nfarm_domain=example.org\n");
    ini.close();
    Result broken = run({QStringLiteral("projects")});
    EXPECT_EQ(broken.code, 1);
    EXPECT_TRUE(broken.err.contains(QStringLiteral("第1行的分组名格式错误")))
        << broken.err.toStdString();
    // The broken file must go first, or the runs below would stop at it and never reach the
    // certificate checks.
    ASSERT_TRUE(ini.remove());

    overrides[QStringLiteral("ZELVOWIKI_CA_BUNDLE")] = base + QStringLiteral("/no-such-ca.pem");
    Result no_ca = run({QStringLiteral("projects")});
    EXPECT_EQ(no_ca.code, 1);
    EXPECT_TRUE(no_ca.err.contains(QStringLiteral("证书文件不存在"))) << no_ca.err.toStdString();

    // Asked for only here, so the two checks above also run where the farm is not available.
    const FarmEnv& farm = FarmEnv::instance();
    if (!farm.ok()) GTEST_SKIP() << farm.error();
    // The farm's https without its CA: a certificate failure, told once.
    overrides[QStringLiteral("ZELVOWIKI_CA_BUNDLE")] = QString();
    const FarmAccount a = farm.account(FarmRole::Bot);
    // The password is the right one, which leaves the certificate as the reason for the failure;
    // the message must not send the user to check the password.
    Result untrusted = run({QStringLiteral("login"), QString::fromStdString(a.user)},
                           QByteArray::fromStdString(a.password) + "\n", true);
    EXPECT_EQ(untrusted.code, 1);
    EXPECT_TRUE(untrusted.err.contains(QStringLiteral("错误：登录失败：证书验证失败：")))
        << untrusted.err.toStdString();
    EXPECT_FALSE(untrusted.err.contains(QStringLiteral("请检查用户名和密码")));
    // Counted on stdout, apart from the final error on stderr checked above, so a message repeated
    // there for each attempt would fail the test.
    EXPECT_EQ(untrusted.out.count(QStringLiteral("证书验证失败")), 1)
        << untrusted.out.toStdString();
}
