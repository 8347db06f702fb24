// What the journal says of a run cut short through zelvowiki_cli on the
// local farm must match what the wiki holds: a write that landed is never
// put down as stopped, and a resume or undo then finds it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <QProcess>
#include <QThread>

#include <csignal>
#include <map>
#include <set>

#include "journal_cli.h"
#include "text/qt_text.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using Json = RunJournal::Json;

using zelvo::to_qstring;
using zelvo::to_utf8;

// Text that makes the wiki take its time over each edit, so requests are
// under way when the run is stopped.
QByteArray slow_text(const QString& title, const QByteArray& ending = QByteArray()) {
    QByteArray t = title.toUtf8() + "\n";
    for (int i = 0; i < 400; ++i) t += "[[链接" + QByteArray::number(i) + "]] {{!}} ";
    return t + "结束" + ending;
}

class JournalTruth : public JournalCli {
protected:
    // A fixed first letter: the wiki would capitalise a tag's.
    QString page(const char* kind, int i) const {
        return QStringLiteral("记录%1%2%3").arg(QString::fromUtf8(kind), cli->tag()).arg(i);
    }

    // The SHA-1 of each page's current text (pages that do not exist are left out).
    static std::map<QString, std::string> wiki_sha1(const QStringList& titles) {
        std::map<QString, std::string> out;
        for (int first = 0; first < titles.size(); first += 50) {
            const Json answer =
                api({{"action", "query"},
                     {"prop", "revisions"},
                     {"rvprop", "sha1"},
                     {"titles", to_utf8(titles.mid(first, 50).join(QLatin1Char('|')))}});
            for (const Json& p : answer["query"]["pages"])
                if (p.contains("revisions"))
                    out[QString::fromStdString(p["title"])] = p["revisions"][0]["sha1"];
        }
        return out;
    }

    // A text push project over `files` (title -> text).
    QString text_project(const QString& folder, const std::map<QString, QByteArray>& files,
                         const Json& keys = Json::object()) {
        const QString src = cli->path(folder);
        for (const auto& [title, text] : files)
            write_bytes(src + QLatin1Char('/') + title + QStringLiteral(".wiki"), text);
        Json p = cli_project("以文本更新",
                             {{"upload_dir", to_utf8(src)},
                              {"wikitext_path", to_utf8(src + QStringLiteral("_mirror"))}});
        for (auto it = keys.begin(); it != keys.end(); ++it) p[it.key()] = it.value();
        return cli->import_project(p);
    }

    // Per title, the status of its result line in a journal ("" when none).
    static std::map<QString, std::string> statuses(const JournalReading& j) {
        std::map<long long, QString> titles;
        for (const Json& line : j.of_kind("planned"))
            titles[line["entry"].get<long long>()] =
                QString::fromStdString(journal_text(line, "title"));
        std::map<QString, std::string> out;
        for (const auto& [entry, title] : titles) out[title];
        for (const Json& line : j.of_kind("result"))
            out[titles[line["entry"].get<long long>()]] = journal_text(line, "status");
        return out;
    }

    static QString run_id_of(const QString& journal) {
        return QFileInfo(journal).completeBaseName();
    }

    // A push of 40 slow pages (texts ending in `ending`) stopped with
    // Ctrl+C at its first finished edit: the pages, their texts, the run's
    // journal and what each page held right after.
    struct Stopped {
        QStringList titles;
        std::map<QString, QByteArray> files;
        QString project;
        QString journal;
        std::map<QString, std::string> status;
        std::map<QString, std::string> wiki;
    };
    Stopped stopped_push(const char* kind, const QByteArray& ending) {
        Stopped s;
        for (int i = 0; i < 40; ++i) {
            s.titles << page(kind, i);
            s.files[s.titles.last()] = slow_text(s.titles.last(), ending);
        }
        s.project =
            text_project(QString::fromUtf8(kind), s.files, {{"thread_num", 5}, {"sleep_time", 0}});
        EXPECT_FALSE(s.project.isEmpty());
        bool seen = false;
        const CliResult r = cli->run_and_interrupt(s.project, {QStringLiteral("更新完成")}, &seen);
        EXPECT_TRUE(seen) << r.dump();
        EXPECT_EQ(r.code, kRunStopped) << r.dump();
        s.journal = journals().last();
        s.status = statuses(read(s.journal));
        // The wiki may still be saving a request the stop cut off.
        s.wiki = wiki_sha1(s.titles);
        for (int i = 0; i < 30; ++i) {
            QThread::msleep(1000);
            auto again = wiki_sha1(s.titles);
            if (again == s.wiki) break;
            s.wiki = std::move(again);
        }
        return s;
    }

    // The wiki's SHA-1 of a text once saved (the end's whitespace dropped).
    static std::string saved_sha1(QByteArray text) {
        while (!text.isEmpty() && QByteArray(" \t\r\n").contains(text.back())) text.chop(1);
        return sha1_hex(text);
    }

    // zelvowiki_cli with `args` whose files may grow to `kib` KiB at most (a
    // disk that fills up); a write past that fails instead of ending the
    // program.
    CliResult run_capped(const QStringList& args, int kib) const {
        QProcess p;
        p.setProcessEnvironment(cli->env);
        p.start(
            QStringLiteral("/bin/bash"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("ulimit -f %1; trap '' XFSZ; exec \"$0\" \"$@\"").arg(kib),
                        CliHarness::cli_path(), QStringLiteral("--base"), cli->base()} +
                args);
        CliResult r;
        if (!p.waitForStarted()) return r;
        p.closeWriteChannel();
        if (!p.waitForFinished(600000)) {
            r.timed_out = true;
            p.kill();
            p.waitForFinished(30000);
        }
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.code = r.crashed ? -1 : p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The titles of a journal's writes that have their planned and a sent line.
    static std::set<QString> recorded_sends(const QString& journal) {
        auto r = read_journal_file(journal);
        EXPECT_TRUE(r);
        if (!r) return {};
        std::map<long long, QString> planned;
        for (const Json& line : r->of_kind("planned"))
            planned[line["entry"].get<long long>()] =
                QString::fromStdString(journal_text(line, "title"));
        std::set<QString> out;
        for (const Json& line : r->of_kind("sent")) {
            const auto it = planned.find(line["entry"].get<long long>());
            if (it != planned.end()) out.insert(it->second);
        }
        return out;
    }
};

TEST_F(JournalTruth, CtrlCNeverPutsALandedWriteDownAsStoppedAndUndoListsTheUnknownOnes) {
    std::map<QString, QByteArray> files;
    QStringList titles;
    for (int i = 0; i < 40; ++i) {
        titles << page("停", i);
        files[titles.last()] = slow_text(titles.last());
    }
    const QString id =
        text_project(QStringLiteral("stop"), files, {{"thread_num", 5}, {"sleep_time", 0}});
    ASSERT_FALSE(id.isEmpty());
    bool seen = false;
    const CliResult r = cli->run_and_interrupt(id, {QStringLiteral("更新完成")}, &seen);
    ASSERT_TRUE(seen) << r.dump();
    EXPECT_EQ(r.code, kRunStopped) << r.dump();
    ASSERT_EQ(journals().size(), 1);
    const QString run = journals().first();
    const auto status = statuses(read(run));
    const auto now = wiki_sha1(titles);
    for (const QString& title : titles) {
        const auto it = status.find(title);
        const std::string said = it == status.end() ? "<not planned>" : it->second;
        SCOPED_TRACE(to_utf8(title) + ": " + said);
        const auto on_wiki = now.find(title);
        if (on_wiki != now.end() && on_wiki->second == sha1_hex(files[title])) {
            EXPECT_TRUE(said == "ok" || said == "unknown");
        } else {
            EXPECT_NE(said, "ok");
        }
    }

    // An undo of the run names each write whose outcome it cannot take from
    // the journal, or takes it back.
    const CliResult u = cli->run({QStringLiteral("undo"), run_id_of(run), QStringLiteral("--yes")});
    EXPECT_FALSE(u.crashed) << u.dump();
    for (const auto& [title, said] : status) {
        if (said != "unknown") continue;
        EXPECT_TRUE(u.has(QStringLiteral("[[%1]]").arg(title)) || !cli->page_text(title))
            << to_utf8(title) << "\n"
            << u.dump();
    }
}

// A journal that cannot be written stops the run before its next write,
// says so and ends with 1: the runs folder taken by a file, a disk that
// fills up during a run, and during an undo.
TEST_F(JournalTruth, AWriteGoesOutOnlyAfterItsJournalLinesAreOnDisk) {
    std::map<QString, QByteArray> files;
    QStringList titles;
    for (int i = 0; i < 40; ++i) {
        titles << page("满", i);
        files[titles.last()] = QByteArray("记录满页面 ") + QByteArray::number(i);
    }
    const QString id = text_project(QStringLiteral("full"), files, {{"thread_num", 4}});
    ASSERT_FALSE(id.isEmpty());
    const QString runs = RunJournal::folder(cli->base());

    {
        SCOPED_TRACE("runs is a file");
        write_bytes(runs, "不是文件夹");
        const CliResult r = cli->run_project(id);
        EXPECT_EQ(r.code, kRunStopped) << r.dump();
        EXPECT_TRUE(r.has(QStringLiteral("无法创建运行记录"))) << r.dump();
        EXPECT_TRUE(r.has(QStringLiteral("运行未开始"))) << r.dump();
        EXPECT_TRUE(wiki_sha1(titles).empty());
        ASSERT_TRUE(QFile::remove(runs));
    }
#ifdef Q_OS_WIN
    // The full disk is a file-size limit (ulimit -f) set by bash for the
    // program it starts; a Windows program has no such limit, and under wine
    // bash cannot be waited for.
    GTEST_SKIP() << "no file-size limit for a Windows program: the full disk during a run and "
                    "an undo is checked by the Linux build";
#endif
    {
        SCOPED_TRACE("the disk fills up during the run");
        const CliResult r = run_capped({QStringLiteral("run"), id, QStringLiteral("--yes")}, 12);
        EXPECT_FALSE(r.crashed) << r.dump();
        EXPECT_EQ(r.code, kRunStopped) << r.dump();
        EXPECT_TRUE(r.has(QStringLiteral("运行记录无法写入"))) << r.dump();
        ASSERT_EQ(journals().size(), 1);
        const std::set<QString> recorded = recorded_sends(journals().first());
        const auto now = wiki_sha1(titles);
        EXPECT_LT(now.size(), static_cast<size_t>(titles.size()));
        for (const auto& [title, sha1] : now) EXPECT_TRUE(recorded.count(title)) << to_utf8(title);
    }
    {
        SCOPED_TRACE("the disk fills up during an undo");
        const CliResult done = cli->run(
            {QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
        ASSERT_EQ(done.code, kRunDone) << done.dump();
        ASSERT_EQ(wiki_sha1(titles).size(), static_cast<size_t>(titles.size()));
        const QString resumed = journals().last();
        const CliResult r =
            run_capped({QStringLiteral("undo"), run_id_of(resumed), QStringLiteral("--yes")}, 6);
        EXPECT_FALSE(r.crashed) << r.dump();
        EXPECT_EQ(r.code, kRunStopped) << r.dump();
        EXPECT_TRUE(r.has(QStringLiteral("运行记录无法写入"))) << r.dump();
        const std::set<QString> recorded = recorded_sends(journals().last());
        const auto now = wiki_sha1(titles);
        EXPECT_GT(now.size(), 0u);
        for (const QString& title : titles) {
            if (!now.count(title)) {
                EXPECT_TRUE(recorded.count(title)) << to_utf8(title);
            }
        }
    }
}

// A write cut off by the stop that landed is found by the resume although
// the wiki dropped the line feeds and spaces at the end of its text.
TEST_F(JournalTruth, AResumeFindsALandedTextThatEndedInALineFeed) {
    const Stopped s = stopped_push("尾", "\n  \r\n\n");
    std::set<QString> landed;
    for (const auto& [title, said] : s.status)
        if (said == "unknown" && s.wiki.count(title) &&
            s.wiki.at(title) == saved_sha1(s.files.at(title)))
            landed.insert(title);
    ASSERT_FALSE(landed.empty()) << "no landed write was under way at the stop";
    const CliResult r = cli->run(
        {QStringLiteral("run"), s.project, QStringLiteral("--yes"), QStringLiteral("--resume")});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    const auto resumed = statuses(read(journals().last()));
    for (const QString& title : landed)
        EXPECT_EQ(resumed.at(title), "done_before") << to_utf8(title);
    const auto now = wiki_sha1(s.titles);
    for (const QString& title : s.titles)
        EXPECT_EQ(now.count(title) ? now.at(title) : "", saved_sha1(s.files.at(title)))
            << to_utf8(title);
}

// A resume keeps what another account saved after the stop: over a write
// that landed (its revision is in the history, no longer the newest) and
// over one that did not (a conflict, not sent).
TEST_F(JournalTruth, AResumeKeepsAnotherAccountsEditMadeAfterTheStop) {
    CliHarness someone(FarmEnv::instance());
    ASSERT_TRUE(someone.login(FarmRole::Priv));
    auto other_push = [&](const QString& folder, const std::map<QString, QByteArray>& files) {
        const QString src = someone.path(folder);
        for (const auto& [title, text] : files)
            write_bytes(src + QLatin1Char('/') + title + QStringLiteral(".wiki"), text);
        const QString id = someone.import_project(
            cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                       {"wikitext_path", to_utf8(src + QStringLiteral("_m"))}}));
        ASSERT_FALSE(id.isEmpty());
        const CliResult r = someone.run_project(id);
        ASSERT_EQ(r.code, kRunDone) << r.dump();
    };
    std::map<QString, QByteArray> before;
    for (int i = 0; i < 40; ++i) before[page("他", i)] = "原文";
    other_push(QStringLiteral("before"), before);

    const Stopped s = stopped_push("他", QByteArray());
    std::map<QString, QByteArray> theirs;
    std::set<QString> landed;
    for (const auto& [title, said] : s.status) {
        if (said != "unknown") continue;
        theirs[title] = "他人的修改";
        if (s.wiki.at(title) == sha1_hex(s.files.at(title))) landed.insert(title);
    }
    ASSERT_FALSE(landed.empty()) << "no landed write was under way at the stop";
    other_push(QStringLiteral("after"), theirs);

    const CliResult r = cli->run(
        {QStringLiteral("run"), s.project, QStringLiteral("--yes"), QStringLiteral("--resume")});
    const bool conflicts = landed.size() < theirs.size();
    EXPECT_EQ(r.code, conflicts ? kRunSomeFailed : kRunDone) << r.dump();
    const auto resumed = statuses(read(journals().last()));
    for (const auto& [title, text] : theirs) {
        SCOPED_TRACE(to_utf8(title));
        EXPECT_EQ(cli->page_text(title).value_or(QString()), QStringLiteral("他人的修改"));
        EXPECT_EQ(resumed.at(title), landed.count(title) ? "done_before" : "error");
    }
}

// One project runs once at a time: a second run, resume or undo of it
// while it runs is refused with a line naming the running one, and the
// lock goes with a process that is killed.
TEST_F(JournalTruth, ASecondRunOfAProjectWhileItRunsIsRefused) {
    std::map<QString, QByteArray> files;
    QStringList titles;
    for (int i = 0; i < 30; ++i) {
        titles << page("锁", i);
        files[titles.last()] = QByteArray("记录锁页面 ") + QByteArray::number(i);
    }
    const QString id =
        text_project(QStringLiteral("lock"), files, {{"thread_num", 1}, {"sleep_time", 1}});
    ASSERT_FALSE(id.isEmpty());
    const QString since = QDateTime::currentDateTimeUtc().addSecs(-1).toString(Qt::ISODate);

    QProcess first;
    first.setProcessEnvironment(cli->env);
    first.start(CliHarness::cli_path(), {QStringLiteral("--base"), cli->base(),
                                         QStringLiteral("run"), id, QStringLiteral("--yes")});
    ASSERT_TRUE(first.waitForStarted());
    first.closeWriteChannel();
    QByteArray seen;
    while (!console_text(seen).contains(QStringLiteral("更新完成")) &&
           first.state() == QProcess::Running) {
        first.waitForReadyRead(200);
        seen += first.readAllStandardOutput();
    }
    ASSERT_EQ(first.state(), QProcess::Running) << to_utf8(console_text(seen));
    const QString pid = QString::number(first.processId());

    struct Case {
        const char* name;
        QStringList args;
    };
    const QString run_id = run_id_of(journals().last());
    const std::vector<Case> cases = {
        {"run", {QStringLiteral("run"), id, QStringLiteral("--yes")}},
        {"resume",
         {QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")}},
        {"undo", {QStringLiteral("undo"), run_id, QStringLiteral("--yes")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = cli->run(c.args);
        EXPECT_EQ(r.code, kRunStopped) << r.dump();
        EXPECT_TRUE(r.has(QStringLiteral("正在运行（zelvowiki_cli，进程 %1）").arg(pid)))
            << r.dump();
    }
    // None of them made a journal of its own.
    EXPECT_EQ(journals().size(), 1);

    // Killed outright, the run leaves its lock behind, and it is free.
    first.kill();  // SIGKILL; TerminateProcess on Windows
    first.waitForFinished(30000);
    const CliResult resumed =
        cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
    EXPECT_EQ(resumed.code, kRunDone) << resumed.dump();
    EXPECT_EQ(wiki_sha1(titles).size(), static_cast<size_t>(titles.size()));
    // Each page written once.
    const std::string user = FarmEnv::instance().account(FarmRole::Bot).user;
    std::map<std::string, int> revisions;
    const Json answer = api({{"action", "query"},
                             {"list", "usercontribs"},
                             {"ucuser", user},
                             {"ucdir", "newer"},
                             {"ucstart", to_utf8(since)},
                             {"uclimit", "500"}});
    for (const Json& c : answer["query"]["usercontribs"])
        if (QString::fromStdString(c["title"]).startsWith(page("锁", 0).chopped(1)))
            ++revisions[c["title"]];
    for (const auto& [title, n] : revisions) EXPECT_EQ(n, 1) << title;
}

// A hand-edited journal: a line past the bound, a line of invalid UTF-8, a
// second result for an entry and a line of another run under an entry id
// already taken. Resume and undo say which lines they leave out, and go on
// with the rest.
TEST_F(JournalTruth, JournalLinesThatCannotBeTrustedAreReportedAndLeftOut) {
    std::map<QString, QByteArray> files;
    QStringList titles;
    for (int i = 0; i < 3; ++i) {
        titles << page("改", i);
        files[titles.last()] = QByteArray("记录改页面 ") + QByteArray::number(i);
    }
    const QString foreign = page("外", 0);
    std::string error;
    ASSERT_TRUE(FarmEnv::instance().seed_pages({{to_utf8(foreign), "别处的页面"}}, &error))
        << error;
    // Without the mirror's comparison every write reaches the journal's say.
    const QString id = text_project(QStringLiteral("edited"), files, {{"wikitext_compare", false}});
    ASSERT_FALSE(id.isEmpty());
    const CliResult first = cli->run_project(id);
    ASSERT_EQ(first.code, kRunDone) << first.dump();
    const QString path = journals().last();
    QList<QByteArray> lines = read_text(path).toUtf8().split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    ASSERT_TRUE(lines.last().contains("\"kind\":\"end\""));
    lines.removeLast();  // as if killed before its end
    const Json header = Json::parse(lines.first().toStdString());
    QByteArray edited = lines.first() + '\n';
    // Line 2: over 64 MiB.
    edited += "{\"kind\":\"planned\",\"entry\":99,\"title\":\"";
    edited += QByteArray(65 * 1024 * 1024, 'a');
    edited += "\"}\n";
    for (int i = 1; i < lines.size(); ++i) edited += lines[i] + '\n';
    const int after = lines.size() + 2;  // number of the next line
    edited += "{\"kind\":\"planned\",\"entry\":98,\"title\":\"\xff\xfe\"}\n";
    const std::string time = header["started"];
    Json second_result = {{"kind", "result"}, {"entry", 1}, {"time", time}, {"status", "failed"}};
    edited += QByteArray::fromStdString(second_result.dump()) + '\n';
    Json other_run = {
        {"kind", "planned"},         {"entry", 2},       {"time", time}, {"action", "edit"},
        {"title", to_utf8(foreign)}, {"text_sha1", "00"}};
    edited += QByteArray::fromStdString(other_run.dump()) + '\n';
    write_bytes(path, edited);
    const QString name = run_id_of(path);
    const QStringList reports = {
        QStringLiteral("运行记录 %1 第 2 行超过 64 MiB，未读取，已忽略。").arg(name),
        QStringLiteral("运行记录 %1 第 %2 行含有无效的 UTF-8 字节，已忽略。").arg(name).arg(after),
        QStringLiteral("运行记录 %1 第 %2 行条目 1 的结果记录重复，已忽略。")
            .arg(name)
            .arg(after + 1),
        QStringLiteral("运行记录 %1 第 %2 行条目 2 的计划记录重复，已忽略。")
            .arg(name)
            .arg(after + 2),
    };

    const long long change = latest_change();
    const CliResult resumed =
        cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
    EXPECT_EQ(resumed.code, kRunDone) << resumed.dump();
    for (const QString& line : reports) EXPECT_TRUE(resumed.has(line)) << to_utf8(line);
    EXPECT_EQ(resumed.count(QStringLiteral("上次运行已完成，跳过。")), titles.size())
        << resumed.dump();
    EXPECT_EQ(latest_change(), change);

    const CliResult undone = cli->run({QStringLiteral("undo"), name, QStringLiteral("--yes")});
    EXPECT_EQ(undone.code, kRunDone) << undone.dump();
    for (const QString& line : reports) EXPECT_TRUE(undone.err.contains(line)) << to_utf8(line);
    EXPECT_FALSE(undone.has(foreign)) << undone.dump();
    for (const QString& title : titles) EXPECT_FALSE(cli->page_text(title)) << to_utf8(title);
    EXPECT_EQ(cli->page_text(foreign).value_or(QString()), QStringLiteral("别处的页面"));
}

// With keepfile off, the local copy of an upload that landed without an
// answer goes once the resume finds it on the wiki, as after any upload.
TEST_F(JournalTruth, AResumeRemovesTheLocalCopyOfAnUploadThatLandedUnanswered) {
    const QString dir = cli->path(QStringLiteral("images"));
    std::map<QString, QByteArray> images;
    const int seed = static_cast<int>(qHash(cli->tag()) % 100000) * 64;
    for (int i = 0; i < 40; ++i) {
        const QString name = page("图", i) + QStringLiteral(".png");
        images[name] = tiny_png(seed + i);
        write_bytes(dir + QLatin1Char('/') + name, images[name]);
    }
    const QString id = cli->import_project(cli_project("上传图片", {{"upload_dir", to_utf8(dir)},
                                                                    {"upload_keepfile", false},
                                                                    {"thread_num", 5},
                                                                    {"sleep_time", 0}}));
    ASSERT_FALSE(id.isEmpty());
    bool seen = false;
    const CliResult r = cli->run_and_interrupt(id, {QStringLiteral("上传完毕")}, &seen);
    ASSERT_TRUE(seen) << r.dump();
    QThread::msleep(3000);  // what the stop cut off may still be saving
    const auto status = statuses(read(journals().last()));
    std::set<QString> landed;
    for (const auto& [name, bytes] : images) {
        const auto it = status.find(QStringLiteral("文件:") + name);
        if (it == status.end() || it->second != "unknown") continue;
        const Json answer = api({{"action", "query"},
                                 {"titles", "File:" + to_utf8(name)},
                                 {"prop", "imageinfo"},
                                 {"iiprop", "sha1"}});
        const Json& p = answer["query"]["pages"][0];
        if (p.contains("imageinfo") && p["imageinfo"][0].value("sha1", "") == sha1_hex(bytes))
            landed.insert(name);
    }
    ASSERT_FALSE(landed.empty()) << "no landed upload was under way at the stop";
    for (const QString& name : landed) EXPECT_TRUE(QFile::exists(dir + QLatin1Char('/') + name));

    const CliResult resumed =
        cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
    EXPECT_EQ(resumed.code, kRunDone) << resumed.dump();
    for (const QString& name : landed)
        EXPECT_FALSE(QFile::exists(dir + QLatin1Char('/') + name)) << to_utf8(name);
}

}  // namespace
