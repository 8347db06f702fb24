// config.dat: what survives a write and a read, the cookie rule, bad files,
// and atomic replacement when the writer dies mid-write.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/app_settings.h"
#include "app/settings_file.h"
#include "console_capture.h"

using namespace zelvo;
using json = nlohmann::ordered_json;

namespace {

QString write_raw(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("config.dat"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

Cookie make_cookie(const std::string& name, const std::string& value) {
    Cookie c;
    c.name = name;
    c.value = value;
    c.domain = ".farm.localhost";
    c.include_subdomains = true;
    c.path = "/";
    c.expires = 4102444800;  // 2100-01-01
    c.secure = true;
    c.http_only = true;
    return c;
}

}  // namespace

TEST(SettingsFile, EveryKindOfValueSurvivesAWriteAndARead) {
    QTemporaryDir dir;
    const double tricky_id = 0.1 + 0.2;
    const double tiny_id = std::nextafter(0.0, 1.0);
    const double near_one = std::nextafter(1.0, 0.0);
    json doc = {
        {"alldata",
         {{project_id_key(tricky_id).toStdString(),
           {{"name", "项目 \"甲\"\n第二行"}, {"id", tricky_id}}},
          {project_id_key(tiny_id).toStdString(), json::object()},
          {project_id_key(near_one).toStdString(), {{"list", json::array()}}}}},
        {"alldata_order", {tricky_id, tiny_id, near_one}},
        {"whole", 42},
        {"real", 42.0},
        {"negative", -7},
        {"flag", false},
        {"text", "emoji 🐢 and \u00e9 and 中文"},
        {"empty_map", json::object()},
        {"empty_list", json::array()},
        {"unknown_from_newer_version", {{"nested", {1, 2.5, "x", nullptr}}}},
    };
    const QString path = dir.filePath(QStringLiteral("config.dat"));
    ASSERT_TRUE(SettingsFile::save_obj(doc, path));
    auto back = SettingsFile::load_obj(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
    EXPECT_TRUE((*back)["whole"].is_number_integer());
    EXPECT_TRUE((*back)["real"].is_number_float());
    const auto& order = (*back)["alldata_order"];
    EXPECT_EQ(order[0].get<double>(), tricky_id);  // bit for bit
    EXPECT_EQ(order[1].get<double>(), tiny_id);
    EXPECT_EQ(order[2].get<double>(), near_one);
    for (const auto& id : order) {
        EXPECT_TRUE((*back)["alldata"].contains(project_id_key(id.get<double>()).toStdString()));
    }
    EXPECT_EQ(project_id_from_key(project_id_key(tricky_id)), tricky_id);
}

TEST(SettingsFile, IsOwnerOnly) {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.dat"));
    ASSERT_TRUE(SettingsFile::save_obj(json::object(), path));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
#endif
}

struct BadFile {
    const char* name;
    QByteArray bytes;
    bool damaged = true;  // an empty file holds nothing to lose: a first start
};

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList damaged_copies(const QTemporaryDir& dir) {
    return QDir(dir.path())
        .entryList({QStringLiteral("config.dat.bad-*")}, QDir::Files, QDir::Name);
}

class UnreadableSettings : public ::testing::TestWithParam<BadFile> {};

TEST_P(UnreadableSettings, AreTreatedAsAbsent) {
    QTemporaryDir dir;
    const QString path = write_raw(dir, GetParam().bytes);
    EXPECT_FALSE(SettingsFile::load_obj(path).has_value());
    AppSettings s = AppSettings::load(dir.path());
    EXPECT_EQ(s.params()["autologin"], false);
    EXPECT_EQ(s.params()["need_login"], true);
    EXPECT_EQ(s.params()["userinfo"], json::object());
    EXPECT_EQ(s.params()["config_path"].get<std::string>(), path.toStdString());
    EXPECT_EQ(s.damaged(), GetParam().damaged);
}

// A file that cannot be read keeps its bytes: it is copied aside, and no
// write replaces it before the user agreed.
TEST_P(UnreadableSettings, AreKeptAndNeverWrittenOverUnasked) {
    if (!GetParam().damaged) GTEST_SKIP() << "nothing in it to keep";
    QTemporaryDir dir;
    const QByteArray bytes = GetParam().bytes;
    const QString path = write_raw(dir, bytes);
    AppSettings s = AppSettings::load(dir.path());
    ASSERT_TRUE(s.damaged());
    const QStringList copies = damaged_copies(dir);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(dir.filePath(copies.first()), s.damaged_copy());
    EXPECT_EQ(read_bytes(s.damaged_copy()), bytes);
#ifdef Q_OS_UNIX
    // File modes are Unix's: on Windows the copy takes the access list of the
    // user's own folder it lies in, and wine keeps no access lists to check.
    EXPECT_EQ(QFileInfo(s.damaged_copy()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              0);
#endif
    EXPECT_TRUE(s.damage_message().contains(QStringLiteral("已损坏")))
        << s.damage_message().toStdString();
    EXPECT_TRUE(s.damage_message().contains(QDir::toNativeSeparators(s.damaged_copy())));

    s.params()["wiki_filter"] = "www";
    QString why;
    EXPECT_FALSE(s.write(&why));
    EXPECT_EQ(why, s.damage_message());
    EXPECT_EQ(read_bytes(path), bytes);

    const QString copy = s.damaged_copy();
    ASSERT_TRUE(s.accept_damaged());
    EXPECT_FALSE(s.damaged());
    ASSERT_TRUE(s.write());
    EXPECT_EQ((*SettingsFile::load_obj(path))["wiki_filter"], "www");
    EXPECT_EQ(read_bytes(copy), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSettings,
    ::testing::Values(
        BadFile{"empty", QByteArray(), false},
        BadFile{"truncated", QByteArray("{\"autologin\": true, \"alldata\": {\"0.5\": {")},
        BadFile{"trailing_comma", QByteArray("{\"alldata\": {\"0.5\": {\"id\": 0.5}},\n}")},
        BadFile{"binary", QByteArray("\x00\x01\xff\xfe\x80garbage", 12)},
        BadFile{"array", QByteArray("[1, 2, 3]")}, BadFile{"number", QByteArray("0.25")},
        BadFile{"not_utf8", QByteArray("{\"a\": \"\xff\xfe\"}")},
        BadFile{"deep", QByteArray(100000, '[') + QByteArray(100000, ']')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, DamagedCopiesAreMadeOncePerContentAndOnlyTheNewestKept) {
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i) {
        write_raw(dir, "{ same damage");
        EXPECT_TRUE(AppSettings::load(dir.path()).damaged());
    }
    EXPECT_EQ(damaged_copies(dir).size(), 1);
    for (int i = 0; i < AppSettings::kKeptDamagedCopies + 3; ++i) {
        write_raw(dir, "{ damage " + QByteArray::number(i));
        AppSettings::load(dir.path());
    }
    const QStringList copies = damaged_copies(dir);
    ASSERT_EQ(copies.size(), AppSettings::kKeptDamagedCopies);
    EXPECT_EQ(read_bytes(dir.filePath(copies.last())),
              "{ damage " + QByteArray::number(AppSettings::kKeptDamagedCopies + 2));
    EXPECT_EQ(read_bytes(dir.filePath(copies.first())), QByteArray("{ damage 3"));
}

// Damage that shows up while the program runs (a hand edit with a stray
// comma) is found at the next write and not written over either.
TEST(SettingsFile, DamageFoundAtAWriteIsKeptUntilAccepted) {
    QTemporaryDir dir;
    AppSettings s = AppSettings::load(dir.path());
    s.params()["alldata"] = {{"0.5", {{"id", 0.5}, {"name", "甲"}}}};
    s.params()["alldata_order"] = {0.5};
    ASSERT_TRUE(s.write());
    const QByteArray edited = read_bytes(s.config_path()).replace("\"甲\"", "\"甲\",");
    write_raw(dir, edited);
    s.params()["wiki_filter"] = "abc";
    EXPECT_FALSE(s.write());
    EXPECT_TRUE(s.damaged());
    EXPECT_EQ(read_bytes(s.config_path()), edited);
    EXPECT_EQ(read_bytes(s.damaged_copy()), edited);
    const QString copy = s.damaged_copy();
    ASSERT_TRUE(s.accept_damaged());
    ASSERT_TRUE(s.write());
    const json back = *SettingsFile::load_obj(s.config_path());
    EXPECT_EQ(back["alldata"]["0.5"]["name"], "甲");  // this program's settings replace it whole
    EXPECT_EQ(back["wiki_filter"], "abc");
}

// Two processes on one file: each write lays only its own changes over the
// other's, and the mapping object the callers hold stays the same object.
TEST(SettingsFile, TwoWritersKeepEachOthersChanges) {
    QTemporaryDir dir;
    AppSettings gui = AppSettings::load(dir.path());
    AppSettings cli = AppSettings::load(dir.path());
    json* held = &gui.params();
    gui.params()["alldata"] = {{"0.25", {{"id", 0.25}, {"name", "窗口的"}}}};
    gui.params()["alldata_order"] = {0.25};
    ASSERT_TRUE(gui.write());
    cli.params()["alldata"] = {{"0.75", {{"id", 0.75}, {"name", "命令行的"}}}};
    cli.params()["alldata_order"] = {0.75};
    ASSERT_TRUE(cli.write());
    gui.params()["wiki_filter"] = "abc";
    ASSERT_TRUE(gui.write());
    EXPECT_EQ(&gui.params(), held);
    EXPECT_EQ(gui.params()["alldata_order"], json({0.25, 0.75}));
    const json disk = *SettingsFile::load_obj(gui.config_path());
    EXPECT_EQ(disk["alldata_order"], json({0.25, 0.75}));
    EXPECT_EQ(disk["alldata"]["0.75"]["name"], "命令行的");
    EXPECT_EQ(disk["wiki_filter"], "abc");
    // The command line deletes its project; the window's stays.
    cli.params()["alldata"].erase("0.75");
    cli.params()["alldata_order"] = {0.25};
    ASSERT_TRUE(cli.write());
    EXPECT_EQ((*SettingsFile::load_obj(gui.config_path()))["alldata_order"], json({0.25}));
}

TEST(SettingsFile, ALoginElsewhereIsTakenInWhenTheSignInIsUntouchedHere) {
    QTemporaryDir dir;
    AppSettings first = AppSettings::load(dir.path());
    ASSERT_TRUE(first.write());
    AppSettings other = AppSettings::load(dir.path());
    other.params()["autologin"] = true;
    other.params()["userinfo"] = {{"name", "Bot"}, {"id", 7}};
    other.cookie_jar()->set_cookies({make_cookie("wikidb_session", "fresh")});
    ASSERT_TRUE(other.write());
    const CookieJarPtr old_jar = first.cookie_jar();
    first.params()["wiki_filter"] = "www";
    ASSERT_TRUE(first.write());
    EXPECT_EQ(first.params()["userinfo"]["name"], "Bot");
    EXPECT_FALSE(first.params()["userinfo"].contains("cookie"));
    ASSERT_EQ(first.cookie_jar()->cookies().size(), 1u);
    EXPECT_EQ(first.cookie_jar()->cookies()[0].value, "fresh");
    EXPECT_NE(first.cookie_jar(), old_jar);  // a run still going keeps its own jar
    EXPECT_FALSE(first.changed());
}

TEST(SettingsFile, AWriteThatChangesNothingLeavesTheFileUntouched) {
    QTemporaryDir dir;
    AppSettings s = AppSettings::load(dir.path());
    s.params()["autologin"] = true;  // as a login with "保持登录状态" leaves it
    s.params()["need_login"] = false;
    s.params()["userinfo"] = {{"name", "Bot"}};
    s.cookie_jar()->set_cookies({make_cookie("wikidb_session", "abc")});
    ASSERT_TRUE(s.write());
    const QString path = s.config_path();
    const QDateTime old_time = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
    }
    const QByteArray before = read_bytes(path);
    AppSettings again = AppSettings::load(dir.path());
    EXPECT_FALSE(again.changed());
    ASSERT_TRUE(again.write());
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC().toSecsSinceEpoch(),
              old_time.toSecsSinceEpoch());
    // A cookie the server refreshed is a change.
    again.cookie_jar()->set_cookies({make_cookie("wikidb_session", "refreshed")});
    EXPECT_TRUE(again.changed());
    ASSERT_TRUE(again.write());
    EXPECT_TRUE(read_bytes(path).contains("refreshed"));
    EXPECT_FALSE(again.changed());
}

// A writer waits for a lock that a live process holds, however long, and
// says so once its wait is long; the lock of a process that died is taken
// over at once.
TEST(SettingsFile, AWriterWaitsForALiveLockAndTakesOverADeadOne) {
    struct Case {
        const char* name;
        bool live;  // held by this process, released after a while
    };
    const Case cases[] = {{"held by a live process", true}, {"left by a dead process", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        AppSettings s = AppSettings::load(dir.path());
        s.set_lock_wait(50);
        s.params()["wiki_filter"] = "www";
        const QString lock_path = s.config_path() + QStringLiteral(".lock");
        auto held = std::make_unique<QLockFile>(lock_path);
        if (c.live) {
            ASSERT_TRUE(held->tryLock(0));
        } else {
            // A process that has ended: its lock, as the lock file writes it
            // (the host names and ids it compares), names a process id no
            // longer in use.
#ifdef Q_OS_WIN
            const QString program = QStringLiteral("cmd.exe");
            const QStringList args{QStringLiteral("/c"), QStringLiteral("exit")};
#else
            const QString program = QStringLiteral("true");
            const QStringList args;
#endif
            QProcess gone;
            gone.start(program, args);
            ASSERT_TRUE(gone.waitForStarted());
            const qint64 pid = gone.processId();
            ASSERT_TRUE(gone.waitForFinished());
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(held->tryLock(0));
            QFile f(lock_path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QList<QByteArray> lines = f.readAll().split('\n');
            f.close();
            held->unlock();
            ASSERT_FALSE(lines.isEmpty());
            lines[0] = QByteArray::number(pid);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(lines.join('\n'));
            f.close();
        }
        auto notices = std::make_shared<QStringList>();
        s.set_notice([notices](const QString& line) { *notices << line; });
        testing::internal::CaptureStdout();
        std::atomic_bool written{false};
        bool ok = false;
        QString why;
        std::thread writer([&] {
            ok = s.write(&why);
            written = true;
        });
        if (c.live) {
            // Well past the writer's wait: it must still be waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_FALSE(written.load());
            held.reset();
        }
        writer.join();
        // Said to the notice sink only.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const QString said = notices->join(QLatin1Char('\n'));
        EXPECT_TRUE(ok) << why.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("继续等待锁文件")), c.live) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("config.dat.lock")) || !c.live);
        EXPECT_FALSE(said.contains(QStringLiteral("保存失败"))) << said.toStdString();
        EXPECT_EQ((*SettingsFile::load_obj(s.config_path()))["wiki_filter"], "www");
        EXPECT_FALSE(QFileInfo::exists(lock_path));
    }
}

TEST(SettingsFile, AFolderInPlaceOfTheFileIsTreatedAsAbsent) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("config.dat"));
    EXPECT_FALSE(SettingsFile::load_obj(dir.filePath(QStringLiteral("config.dat"))).has_value());
    AppSettings s = AppSettings::load(dir.path());
    EXPECT_EQ(s.params()["need_login"], true);
    EXPECT_FALSE(s.write());  // cannot replace a folder; reported, not fatal
}

TEST(SettingsFile, StartUpRulesForAutologin) {
    struct Case {
        const char* name;
        json stored;
        bool autologin, need_login;
    } cases[] = {
        {"remembered", {{"autologin", true}, {"userinfo", {{"name", "Bot"}}}}, true, false},
        {"not_remembered", {{"autologin", false}, {"userinfo", {{"name", "Bot"}}}}, false, true},
        {"first_start", {{"alldata", json::object()}}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(SettingsFile::save_obj(c.stored, dir.filePath(QStringLiteral("config.dat"))));
        AppSettings s = AppSettings::load(dir.path());
        EXPECT_EQ(s.params()["autologin"], c.autologin);
        EXPECT_EQ(s.params()["need_login"], c.need_login);
        EXPECT_EQ(s.params()["base_path"].get<std::string>(), dir.path().toStdString());
    }
}

TEST(SettingsFile, CookiesAreWrittenOnlyWhileAutologinIsOn) {
    QTemporaryDir dir;
    AppSettings s = AppSettings::load(dir.path());
    s.params()["userinfo"] = {{"name", "Bot"}, {"id", 7}, {"userimg", "https://a/my_wiki_7_m.png"}};
    const std::vector<Cookie> cookies = {make_cookie("wikidb_session", "abc123"),
                                         make_cookie("wikidbUserID", "7")};
    s.cookie_jar()->set_cookies(cookies);
    const QString path = s.config_path();

    s.params()["autologin"] = false;
    ASSERT_TRUE(s.write());
    auto off = SettingsFile::load_obj(path);
    ASSERT_TRUE(off);
    EXPECT_FALSE((*off)["userinfo"].contains("cookie"));
    EXPECT_EQ((*off)["userinfo"]["name"], "Bot");
    QFile raw(path);
    raw.open(QIODevice::ReadOnly);
    EXPECT_FALSE(raw.readAll().contains("abc123"));
    raw.close();

    s.params()["autologin"] = true;
    ASSERT_TRUE(s.write());
    AppSettings again = AppSettings::load(dir.path());
    auto got = again.cookie_jar()->cookies();
    ASSERT_EQ(got.size(), cookies.size());
    for (const Cookie& c : cookies) {
        EXPECT_NE(std::find(got.begin(), got.end(), c), got.end()) << c.name;
    }
    // The live jar is not duplicated into the in-memory mapping.
    EXPECT_FALSE(again.params()["userinfo"].contains("cookie"));
}

TEST(SettingsFile, AFailedWriteKeepsTheSettingsAndTheNextWriteRetries) {
#ifdef Q_OS_UNIX
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
#endif
    QTemporaryDir dir;
    const QString sub = dir.filePath(QStringLiteral("locked"));
    QDir().mkpath(sub);
    AppSettings s = AppSettings::load(sub);
    s.params()["wiki_filter"] = "www";
#ifdef Q_OS_WIN
    // Windows ignores a folder's read-only attribute; what stops a write there
    // is another program holding the file open without sharing it.
    s.params()["wiki_filter"] = "zh";
    ASSERT_TRUE(s.write());
    const std::wstring file = QDir::toNativeSeparators(s.config_path()).toStdWString();
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    s.params()["wiki_filter"] = "www";
    EXPECT_FALSE(s.write());
    EXPECT_EQ(s.params()["wiki_filter"], "www");
    CloseHandle(held);
    EXPECT_EQ((*SettingsFile::load_obj(s.config_path()))["wiki_filter"], "zh");
#else
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(s.write());
    EXPECT_EQ(s.params()["wiki_filter"], "www");
    QFile::setPermissions(sub,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    EXPECT_TRUE(s.write());
    EXPECT_EQ((*SettingsFile::load_obj(s.config_path()))["wiki_filter"], "www");
}

TEST(SettingsFile, AMissingFolderFailsTheWriteWithoutEndingTheProgram) {
    QTemporaryDir dir;
    AppSettings s = AppSettings::load(dir.filePath(QStringLiteral("does/not/exist")));
    EXPECT_FALSE(s.write());
}

#ifdef Q_OS_UNIX
// A child process writes two settings documents in turn as fast as it can;
// the parent kills it at random moments. Whatever the moment, the file on
// disk is one of the two documents in full.
TEST(SettingsFile, KillingTheWriterMidWriteNeverLeavesABrokenFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.dat"));
    auto make_doc = [](int tag) {
        json d = {{"tag", tag}, {"alldata", json::object()}, {"alldata_order", json::array()}};
        for (int i = 0; i < 2000; ++i) {
            const double id = (i + 0.5) / 2000.0;
            d["alldata"][project_id_key(id).toStdString()] = {{"name", "项目" + std::to_string(i)},
                                                              {"tag", tag}};
            d["alldata_order"].push_back(id);
        }
        return d;
    };
    const json a = make_doc(1), b = make_doc(2);
    ASSERT_TRUE(SettingsFile::save_obj(a, path));
    srand(12345);
    for (int round = 0; round < 60; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i) (void)SettingsFile::save_obj(i % 2 ? a : b, path);
        }
        usleep(static_cast<useconds_t>(1000 + rand() % 30000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        auto back = SettingsFile::load_obj(path);
        ASSERT_TRUE(back.has_value()) << "round " << round;
        EXPECT_TRUE(*back == a || *back == b) << "round " << round;
    }
    // Leftover temporary files of killed writers never replace the settings.
    EXPECT_TRUE(SettingsFile::load_obj(path).has_value());
}
#endif
