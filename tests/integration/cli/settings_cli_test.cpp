// config.dat through the command line: a damaged file is never replaced and
// never read as "no projects", writers running at once keep each other's
// projects, and deep JSON is refused without a crash.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_harness.h"
#include "scripted_server.h"

using namespace zelvo::test;
using Json = nlohmann::ordered_json;

namespace {

// Runs zelvowiki_cli as separate processes on a temporary base folder and judges them by exit
// code, output and the bytes left in config.dat. Starting and finishing a process are separate
// steps, so a test can let several overlap, and run joins the two for the plain case. The derived
// fixture adds a scripted wiki and a remembered sign-in to the same folder, so that a run has
// something of its own to write back. Its settings must be changed on disk before the process that
// should read them starts.
struct Result {
    int code = -1;
    bool crashed = false;
    QString out;
    QString err;
    std::string dump() const {
        return QString(out + QStringLiteral("\n--- stderr ---\n") + err).toStdString();
    }
};

// The environment variable wins over the build folder compiled into the test, so a moved build can
// still be tested.
QString cli_path() {
    return qEnvironmentVariable("ZELVO_BINARY_DIR", QStringLiteral(ZELVO_BINARY_DIR)) +
           QStringLiteral("/src/cli/zelvowiki_cli");
}

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one, and since it is not
    // valid JSON, disk() does not take it for settings.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Opening for writing alone empties an existing file first. The file is closed when the helper
    // returns, so the next process reads the complete bytes.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class SettingsCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(cli_path())) GTEST_SKIP() << "zelvowiki_cli not built";
        base = tmp.path();
        config = base + QStringLiteral("/config.dat");
        images = base + QStringLiteral("/img");
        QDir().mkpath(images);
    }
    // Returns while the process is still running, which lets a test start others beside it. The
    // caller owns the process and hands it to finish for its result.
    std::unique_ptr<QProcess> start(const QStringList& args,
                                    const QByteArray& input = QByteArray()) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(cli_path(), QStringList{QStringLiteral("--base"), base} + args);
        p->waitForStarted();
        p->write(input);
        // Closing the channel marks the end of the input. A command that reads its record from "-"
        // would otherwise keep waiting for more.
        p->closeWriteChannel();
        return p;
    }
    static Result finish(QProcess& p) {
        // The exit code and status mean something only after the process has ended, so the wait of
        // up to two minutes comes first.
        p.waitForFinished(120000);
        return {p.exitCode(), p.exitStatus() == QProcess::CrashExit,
                console_text(p.readAllStandardOutput()), console_text(p.readAllStandardError())};
    }
    Result run(const QStringList& args, const QByteArray& input = QByteArray()) {
        // The temporary pointer lives to the end of this statement, so the process outlasts finish
        // and its output is copied out before it is destroyed.
        return finish(*start(args, input));
    }
    Json project(const QString& name) const {
        return {{"wikikey", "www"},
                {"name", name.toStdString()},
                {"order", "上传图片"},
                {"upload_dir", images.toStdString()}};
    }
    QString import(const Json& record) {
        const Result r =
            run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
                QByteArray::fromStdString(record.dump()));
        EXPECT_EQ(r.code, 0) << r.dump();
        // The trimmed output is the new project's id, which callers pass on to later commands. The
        // expectation above does not stop a failed import, so they check the id for being empty.
        return r.out.trimmed();
    }
    // Damaged content gives a discarded value instead of an exception, so a test can check
    // is_object and print the bytes.
    Json disk() const { return Json::parse(read_bytes(config).toStdString(), nullptr, false); }

    QTemporaryDir tmp;
    QString base, config, images;
    // Every process gets this environment. It starts as a copy of the test's own, and the derived
    // fixture changes it before its first start.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

}  // namespace

// Each of five damaged contents meets five commands, readers and writers alike, and all 25 runs
// must refuse and leave the bytes as they were.
TEST_F(SettingsCli, ADamagedFileIsKeptAndEveryCommandRefuses) {
    // A complete, valid document from which most damages are made. Cutting its last 20 bytes, for
    // instance, ends the text inside the key alldata_order, just after its first two letters.
    const QByteArray good_start =
        R"({"autologin": true, "alldata": {"0.5": {"id": 0.5, "name": "甲"}}, "alldata_order": [0.5])";
    struct Damage {
        const char* name;
        QByteArray bytes;
    };
    // The junk bytes need an explicit length because they begin with a zero, which would otherwise
    // end the string at once. The list has one closing brace too many, so it is not valid JSON
    // either.
    const std::vector<Damage> damages = {
        {"truncated", good_start.left(good_start.size() - 20)},
        {"trailing comma", good_start + ",\n}"},
        {"binary junk", QByteArray("\x00\x9f\xff junk \x01", 11)},
        {"a list", "[" + good_start + "}]"},
        {"100000 brackets", QByteArray(100000, '[') + QByteArray(100000, ']')},
    };
    struct Command {
        QStringList args;
        QByteArray input;
    };
    const std::vector<Command> commands = {
        {{QStringLiteral("projects")}, {}},
        {{QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
         QByteArray::fromStdString(project(QStringLiteral("新")).dump())},
        {{QStringLiteral("export"), QStringLiteral("0.5")}, {}},
        {{QStringLiteral("run"), QStringLiteral("0.5"), QStringLiteral("--yes")}, {}},
        {{QStringLiteral("login"), QStringLiteral("someone"), QStringLiteral("--remember")},
         "password\n"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Clearing the folder removes the copies kept for the previous damage, so the count below
        // belongs to this one. The images folder goes with it and is made again.
        QDir(base).removeRecursively();
        QDir().mkpath(images);
        // Written once for all five commands, so they meet the same content again and again and
        // must still leave a single copy.
        write_file(config, d.bytes);
        for (const Command& c : commands) {
            SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
            const Result r = run(c.args, c.input);
            EXPECT_FALSE(r.crashed);
            EXPECT_EQ(r.code, 1) << r.dump();
            // Nothing may reach standard output, or a script reading it could take the refusal of
            // the projects command for a list.
            EXPECT_TRUE(r.out.trimmed().isEmpty()) << r.dump();
            EXPECT_TRUE(r.err.contains(
                QStringLiteral("配置文件 %1 已损坏").arg(QDir::toNativeSeparators(config))))
                << r.dump();
            EXPECT_TRUE(r.err.contains(QStringLiteral("config.dat.bad-"))) << r.dump();
            EXPECT_EQ(read_bytes(config), d.bytes);
        }
        const QStringList copies =
            QDir(base).entryList({QStringLiteral("config.dat.bad-*")}, QDir::Files);
        ASSERT_EQ(copies.size(), 1);  // one copy of one content, however often it is met
        EXPECT_EQ(read_bytes(base + QLatin1Char('/') + copies.first()), d.bytes);
        // A refusal must not leave the lock file behind either.
        EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral(".lock")));
    }
}

TEST_F(SettingsCli, TwentyImportsAtOnceAllStay) {
    constexpr int n = 20;
    std::vector<std::unique_ptr<QProcess>> procs;
    // All processes are started before the first is waited for, so their reads and writes of the
    // one config.dat can overlap.
    for (int i = 0; i < n; ++i)
        procs.push_back(
            start({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
                  QByteArray::fromStdString(project(QStringLiteral("并发%1").arg(i)).dump())));
    QStringList ids;
    for (auto& p : procs) {
        const Result r = finish(*p);
        EXPECT_EQ(r.code, 0) << r.dump();
        // The ids are gathered in starting order, so ids.at(i) belongs to the project whose name
        // ends in i, whichever import finished first.
        ids << r.out.trimmed();
    }
    const Result list = run({QStringLiteral("projects")});
    ASSERT_EQ(list.code, 0) << list.dump();
    EXPECT_EQ(list.out.trimmed().split(QLatin1Char('\n')).size(), n) << list.dump();
    for (int i = 0; i < n; ++i) {
        // The tab after the name matters: without it, the name ending in 1 would also match those
        // ending in 10 to 19.
        EXPECT_TRUE(list.out.contains(ids.at(i) + QStringLiteral("\tWWW\t并发%1\t").arg(i)))
            << ids.at(i).toStdString();
    }
    const Json doc = disk();
    // The projects and their order are stored apart, so both sizes are checked: an entry lost from
    // just one of them would show here.
    EXPECT_EQ(doc["alldata"].size(), static_cast<size_t>(n));
    EXPECT_EQ(doc["alldata_order"].size(), static_cast<size_t>(n));
}

// 100000 levels are far beyond the limit of 256 that the message names. The file holds balanced
// brackets, the piped input only opening ones, and both must be refused for their depth.
TEST_F(SettingsCli, DeepProjectFilesAreRefusedWithoutACrash) {
    const QString file = base + QStringLiteral("/deep.json");
    write_file(file, "{\"name\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    const Result from_file = run({QStringLiteral("import"), file, QStringLiteral("--yes")});
    EXPECT_FALSE(from_file.crashed);
    EXPECT_EQ(from_file.code, 1);
    EXPECT_TRUE(from_file.err.contains(QStringLiteral("嵌套超过 256 层"))) << from_file.dump();
    const Result from_input =
        run({QStringLiteral("import"), QStringLiteral("-")}, QByteArray(100000, '{'));
    EXPECT_FALSE(from_input.crashed);
    EXPECT_EQ(from_input.code, 1);
    EXPECT_TRUE(from_input.err.contains(QStringLiteral("嵌套超过 256 层"))) << from_input.dump();
    // Neither refused import may have created a settings file.
    EXPECT_FALSE(QFileInfo::exists(config));
    // An id given on the command line is not parsed as deep JSON either.
    const Result odd_id = run({QStringLiteral("export"), QString(100000, QLatin1Char('['))});
    EXPECT_FALSE(odd_id.crashed);
    EXPECT_EQ(odd_id.code, 1);
}

// A run against a scripted wiki that holds its first answer until an import
// has finished, then refreshes the session cookie: the run's final write
// (the cookie is remembered) must keep the imported project.
class SettingsCliRun : public SettingsCli {
protected:
    void SetUp() override {
        SettingsCli::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // setup would go on with a program that is not there.
        if (IsSkipped()) return;
        env.insert(QStringLiteral("ZELVOWIKI_URL_PATTERN"),
                   QString::fromStdString(server.url_pattern()));
        env.remove(QStringLiteral("ZELVOWIKI_CA_BUNDLE"));
        // The import makes the program create config.dat itself, and the sign-in is then added to
        // that document.
        run_id = import(project(QStringLiteral("要运行的")));
        ASSERT_FALSE(run_id.isEmpty());
        // A remembered sign-in, as login --remember leaves it.
        Json doc = disk();
        doc["autologin"] = true;
        doc["need_login"] = false;
        // The cookie's value is "old" so that the "fresh" one sent by the server can be told
        // apart, and its expiry lies far ahead so that it still counts as valid.
        doc["userinfo"] = {{"name", "Bot"},
                           {"id", 7},
                           {"userimg", ""},
                           {"cookie", Json::array({{{"name", "wikidb_session"},
                                                    {"value", "old"},
                                                    {"domain", "127.0.0.1"},
                                                    {"path", "/"},
                                                    {"expires", 4102444800LL},
                                                    {"secure", false},
                                                    {"httponly", true},
                                                    {"subdomains", false}}})}};
        write_file(config, QByteArray::fromStdString(doc.dump(1, '\t')));
        // Read back through the program once so the file is in its own form.
        ASSERT_EQ(run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
                      QByteArray::fromStdString(project(QStringLiteral("第二个")).dump()))
                      .code,
                  0);
    }
    // Answers every request with a user lacking the needed groups, so the
    // run ends right after its rights check.
    void serve(bool new_cookie, std::atomic_bool* release) {
        // With a release flag the answer is held until the flag is set, for at most 600 waits of
        // 100 ms, about a minute, so the handler ends even if the flag never comes. A null flag
        // answers at once.
        server.on([new_cookie, release](const RecordedRequest&, httplib::Response& res) {
            for (int i = 0; release && !release->load() && i < 600; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (new_cookie) res.set_header("Set-Cookie", "wikidb_session=fresh; Path=/; HttpOnly");
            reply_json(res,
                       R"({"query":{"userinfo":{"id":7,"name":"Bot","groups":["*","user"]}}})");
        });
    }
    ScriptedServer server;
    QString run_id;
};

TEST_F(SettingsCliRun, AnImportDuringARunIsKept) {
    std::atomic_bool release{false};
    serve(true, &release);
    // Uses start instead of run because the import has to happen while this process is still
    // waiting for its answer.
    auto running = start({QStringLiteral("run"), run_id, QStringLiteral("--yes")});
    // The run is inside its rights check once the server has the request.
    for (int i = 0; i < 600 && server.request_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(server.request_count(), 0u);
    const QString imported = import(project(QStringLiteral("运行中导入的")));
    ASSERT_FALSE(imported.isEmpty());
    // Must come before finish, which would otherwise sit waiting while the server still holds the
    // answer back.
    release = true;
    const Result r = finish(*running);
    EXPECT_FALSE(r.crashed) << r.dump();
    const Json doc = disk();
    // The document is const, and reading an absent key of a const object is undefined, so its
    // shape is asserted first.
    ASSERT_TRUE(doc.is_object()) << read_bytes(config).toStdString();
    // Two projects come from SetUp and one from the import during the run.
    EXPECT_EQ(doc["alldata_order"].size(), 3u) << doc.dump();
    EXPECT_TRUE(doc["alldata"].contains(imported.toStdString())) << doc.dump();
    // The run's own change, the refreshed cookie, was written too.
    EXPECT_TRUE(
        QString::fromStdString(doc["userinfo"]["cookie"].dump()).contains(QStringLiteral("fresh")))
        << doc.dump();
}

TEST_F(SettingsCliRun, ARunThatChangesNothingLeavesTheFileAlone) {
    serve(false, nullptr);
    // The file is dated two days back so that a rewrite with the very same bytes would still show
    // in its time.
    const QDateTime old_time = QDateTime::currentDateTimeUtc().addDays(-2);
    {
        // Setting the time needs an open file, and ReadWrite keeps the content. The block closes
        // the file before the program runs.
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
    }
    const QByteArray before = read_bytes(config);
    const Result r = run({QStringLiteral("run"), run_id, QStringLiteral("--yes")});
    EXPECT_FALSE(r.crashed) << r.dump();
    // Shows that the run got as far as the wiki. If it had stopped earlier, an untouched file
    // would prove nothing.
    EXPECT_GT(server.request_count(), 0u) << r.dump();
    EXPECT_EQ(read_bytes(config), before);
    // Compared in whole seconds, since a file system may store times less finely than the clock
    // gives them.
    EXPECT_EQ(QFileInfo(config).lastModified().toUTC().toSecsSinceEpoch(),
              old_time.toSecsSinceEpoch());
}
