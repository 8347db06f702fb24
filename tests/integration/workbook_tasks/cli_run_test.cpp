// The workbook orders run the way a scheduler runs them: zelvowiki_cli with
// a remembered sign-in, an imported project and "run".
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "harness.h"

using namespace wbt;

namespace {

// Runs the built command-line program as a child process and checks its exit codes, its output,
// the farm page and the report file. Calls share state through one temporary base directory: login
// with --remember comes first, import then prints a project id, and run takes that id. One project
// uploads a workbook row as a JSON page and is run twice, the other writes a redirect report. The
// program is looked up under ZELVO_BINARY_DIR, where the environment variable wins over the
// compiled-in value.
QString cli_path() {
    return qEnvironmentVariable("ZELVO_BINARY_DIR", QStringLiteral(ZELVO_BINARY_DIR)) +
           QStringLiteral("/src/cli/zelvowiki_cli");
}

class CliRun : public ::testing::Test {
protected:
    struct Out {
        int code;
        QString out;
        QString err;
    };
    Out cli(const QStringList& args, const QByteArray& input = QByteArray()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto& farm = ::zelvo::test::FarmEnv::instance();
        // The child does not share this process's settings, so the farm's values reach it through
        // its environment.
        for (const char* k : {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "ZELVOWIKI_AVATAR_URL", "ZELVOWIKI_PRIVILEGED"})
            env.insert(QString::fromLatin1(k), QString::fromStdString(farm.value(k)));
        p.setProcessEnvironment(env);
        // The same base directory on every call lets a later command find the remembered sign-in
        // and the imported projects.
        p.start(cli_path(), QStringList{QStringLiteral("--base"), dir_.path()} + args);
        p.waitForStarted();
        p.write(input);
        // Closing the channel gives the child end of input, so a command reading stdin to its end
        // does not hang.
        p.closeWriteChannel();
        p.waitForFinished(300000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // Sends the project through stdin and returns the trimmed stdout as its id. A failed import is
    // recorded but does not stop the caller, hence the callers' isEmpty checks.
    QString import(const Json& project) {
        const Out r = cli({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
                          QByteArray::fromStdString(project.dump()));
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        return r.out.trimmed();
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(CliRun, JsonOrderThenRedirectReport) {
    WBT_FARM_OR_SKIP();
    if (!QFileInfo::exists(cli_path())) GTEST_SKIP() << "zelvowiki_cli not built";
    const auto account = farm_.account(::zelvo::test::FarmRole::Bot);
    const Out login = cli({QStringLiteral("login"), QString::fromStdString(account.user), QStringLiteral("--remember")},
                          QByteArray::fromStdString(account.password + "\n"));
    ASSERT_EQ(login.code, 0) << login.out.toStdString() << login.err.toStdString();

    // Keeps at most eight digits: 1700000123456 gives WbtCli123456. Names can repeat only after
    // 100000000 ms, a little under 28 hours.
    const std::string t = "WbtCli" + std::to_string(QDateTime::currentMSecsSinceEpoch() % 100000000);
    // The title cell names the page and is not part of its JSON. The list written as text in 标签
    // must arrive as a real array, and 3 as a number.
    write_xlsx(path(QStringLiteral("j.xlsx")),
               Json::array({{{"name", "数据"}, {"rows", rows({{"title", "名称", "数量", "标签"}, {t, "苹果", 3, "['红', '甜']"}})}}}));
    QDir().mkpath(path(QStringLiteral("mirror")));
    const QString json_id = import({{"wikikey", "www"},
                                    {"name", "json"},
                                    {"order", "上传Excel文件（JSON）"},
                                    {"template_excel_path", path(QStringLiteral("j.xlsx")).toStdString()},
                                    {"template_upload_mode", 0},
                                    {"template_compare", true},
                                    {"template_wikitext_dir", path(QStringLiteral("mirror")).toStdString()},
                                    {"thread_num", 2},
                                    {"sleep_time", 1}});
    ASSERT_FALSE(json_id.isEmpty());
    const Out run = cli({QStringLiteral("run"), json_id, QStringLiteral("--yes")});
    ASSERT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("开始上传工作表《数据》……"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("======运行脚本·完成======")));
    // Both sides are parsed, so whitespace in the saved page does not matter.
    EXPECT_EQ(Json::parse(page_text("Data:" + t + ".json")),
              Json::parse(R"({"名称": "苹果", "数量": 3, "标签": ["红", "甜"]})"));

    // Unchanged workbook, second run: the mirror file stops the request.
    const Out again = cli({QStringLiteral("run"), json_id, QStringLiteral("--yes")});
    ASSERT_EQ(again.code, 0);
    EXPECT_FALSE(again.out.contains(QStringLiteral("更新完成"))) << again.out.toStdString();

    // Unlike mirror, the out directory is not made here, so the run has to create it for the
    // report to be readable.
    const QString report = path(QStringLiteral("out/redirects.xlsx"));
    const QString redirect_id = import({{"wikikey", "www"},
                                        {"name", "redirects"},
                                        {"order", "读取重定向"},
                                        {"redirect_path", report.toStdString()},
                                        {"sleep_time", 1}});
    ASSERT_FALSE(redirect_id.isEmpty());
    const Out r2 = cli({QStringLiteral("run"), redirect_id, QStringLiteral("--yes")});
    ASSERT_EQ(r2.code, 0) << r2.out.toStdString() << r2.err.toStdString();
    EXPECT_TRUE(r2.out.contains(QStringLiteral("数据保存成功。")));
    const Json book = read_xlsx(report);
    // Checks only that both sheets are there; which redirects the wiki holds is not set up by this
    // test.
    ASSERT_TRUE(sheet_rows(book, "页面内容"));
    ASSERT_TRUE(sheet_rows(book, "页面对应关系"));
}

}  // namespace
