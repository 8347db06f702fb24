// The run journal: what the writer puts down is what the reader gets back,
// from many threads at once, and a journal cut short by a kill or edited by
// hand yields its readable lines and a list of the others.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <thread>

#include "journal/run_journal.h"

using namespace zelvo;
using Json = RunJournal::Json;

namespace {

// A file that cannot be opened gives empty bytes, the same as an empty file, so the tests go on to
// check the content or what is read from it.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed create
// therefore yields null, and callers have to assert the pointer before using it.
std::shared_ptr<RunJournal> make_journal(const QTemporaryDir& dir) {
    auto made = RunJournal::create(dir.path(), Json{{"wikikey", "www"},
                                                    {"order", "以文本更新"},
                                                    {"mode", "real"},
                                                    {"project", {{"id", 3}, {"name", "项目"}}}});
    EXPECT_TRUE(made) << made.error().toStdString();
    return made ? *made : nullptr;
}

// 4 threads with 40 writes each give 160 entries of three lines, all through one journal object
// and with no lock on the side of the test.
TEST(RunJournal, WhatIsWrittenFromManyThreadsIsReadBackWhole) {
    QTemporaryDir dir;
    auto journal = make_journal(dir);
    ASSERT_TRUE(journal);
    EXPECT_EQ(QFileInfo(journal->path()).dir().absolutePath(),
              QDir(RunJournal::folder(dir.path())).absolutePath());
    EXPECT_TRUE(journal->path().endsWith(journal->run_id() + QStringLiteral(".jsonl")));

    const int threads = 4, per_thread = 40;
    // A long text makes torn or mixed lines likely if writes were not whole.
    const std::string text(20000, 'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop changes it while the thread runs. The rest is taken by
        // reference and outlives the threads, which are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string title = "页面" + std::to_string(t) + "-" + std::to_string(i);
                // The journal hands out the entry number, and sent and result must pass the same
                // one back; it is what ties the three lines together when other threads write in
                // between.
                const long long e =
                    journal->planned(Json{{"action", "edit"}, {"title", title}, {"note", text}});
                journal->sent(e, 1);
                journal->result(e, Json{{"status", "ok"}, {"title", title}});
            }
        });
    }
    // The file is read only after every writer is done, so a missing or broken line cannot be one
    // that was still on its way.
    for (auto& w : workers) w.join();
    EXPECT_TRUE(journal->intact());

    const JournalReading r = read_journal(file_bytes(journal->path()));
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(r.bad.empty()) << r.bad.front().why.toStdString();
    EXPECT_EQ(r.header.value("kind", ""), "run");
    EXPECT_EQ(r.header.value("run_id", ""), journal->run_id().toStdString());
    EXPECT_EQ(r.header.value("wikikey", ""), "www");
    EXPECT_EQ(r.header.value("order", ""), "以文本更新");
    EXPECT_EQ(r.header["project"]["name"], "项目");
    EXPECT_FALSE(r.header.value("started", "").empty());

    // Every entry has its three lines, in order, with the planned title.
    std::map<long long, std::vector<std::string>> kinds;
    std::map<long long, std::string> titles;
    // Lines of different entries may be mixed in the file. Sorting them by entry keeps the file
    // order within each entry, which is the order checked at the end.
    for (const Json& line : r.lines) {
        const long long e = line.at("entry").get<long long>();
        kinds[e].push_back(line.at("kind").get<std::string>());
        if (line.at("kind") == "planned") {
            titles[e] = line.at("title").get<std::string>();
            EXPECT_EQ(line.at("note").get<std::string>().size(), text.size());
        }
        // Relies on the planned line having come first. A result ahead of it would be compared
        // with an empty title and fail.
        if (line.at("kind") == "result") {
            EXPECT_EQ(line.at("title"), titles[e]);
        }
    }
    // 4 * 40 = 160 different numbers; if two threads had been given the same one, the map would be
    // smaller.
    ASSERT_EQ(kinds.size(), static_cast<size_t>(threads * per_thread));
    for (const auto& [e, k] : kinds)
        EXPECT_EQ(k, (std::vector<std::string>{"planned", "sent", "result"})) << e;
}

// A caller may name the kind of run but cannot take over the fields by which a reader knows the
// header: its run_id and format 99 give way to the journal's own, while "resumes" passes through
// unchanged.
TEST(RunJournal, AFrontEndsKindOfRunIsKeptBesideTheHeadersOwnFields) {
    QTemporaryDir dir;
    auto made = RunJournal::create(dir.path(), Json{{"kind", "resume"},
                                                    {"resumes", "earlier"},
                                                    {"run_id", "not this"},
                                                    {"format", 99},
                                                    {"mode", "real"}});
    ASSERT_TRUE(made) << made.error().toStdString();
    const JournalReading r = read_journal(file_bytes((*made)->path()));
    EXPECT_TRUE(r.bad.empty());
    EXPECT_EQ(r.header.value("kind", ""), "run");
    EXPECT_EQ(r.header.value("run_kind", ""), "resume");
    EXPECT_EQ(r.header.value("resumes", ""), "earlier");
    EXPECT_EQ(r.header.value("run_id", ""), (*made)->run_id().toStdString());
    EXPECT_EQ(r.header.value("format", 0), RunJournal::kFormat);
}

// The runs start right after one another in the same folder, so file names have to differ even for
// start times that lie close together.
TEST(RunJournal, EachRunGetsANewFileAndOldOnesStayAsTheyAre) {
    QTemporaryDir dir;
    auto first = make_journal(dir);
    ASSERT_TRUE(first);
    first->planned(Json{{"action", "delete"}, {"title", "甲"}});
    // Taken before the other journals are made, so that the comparison at the end would show any
    // change made to the old file by them.
    const QByteArray before = file_bytes(first->path());
    std::set<QString> paths{first->path()};
    for (int i = 0; i < 5; ++i) {
        auto next = make_journal(dir);
        ASSERT_TRUE(next);
        paths.insert(next->path());
    }
    // The first path and the 5 new ones; a reused name would make the set smaller.
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_EQ(file_bytes(first->path()), before);
}

// Base folders whose names no single code page holds (the user's own name, an
// emoji) still get their journal, and it reads back.
TEST(RunJournal, AnyFolderNameHoldsAJournal) {
    // The base folder is made by the test, and the journal has to add its own folder below it.
    QTemporaryDir dir;
    for (const QString& name :
         {QStringLiteral("数据 更新器"), QStringLiteral("Zoë 🙂 文件夹")}) {
        SCOPED_TRACE(name.toStdString());
        const QString base = dir.filePath(name);
        ASSERT_TRUE(QDir().mkpath(base));
        auto made = RunJournal::create(base, Json{{"wikikey", "www"}, {"mode", "real"}});
        ASSERT_TRUE(made) << made.error().toStdString();
        (*made)->planned(Json{{"action", "delete"}, {"title", "甲"}});
        EXPECT_TRUE((*made)->path().startsWith(base));
        const QByteArray bytes = file_bytes((*made)->path());
        EXPECT_TRUE(bytes.contains("\u7532") || bytes.contains("甲")) << bytes.toStdString();
    }
}

// A base folder deeper than the old 260-character limit of Windows: the
// journal is made there, written and read back whole.
TEST(RunJournal, ABaseFolderOfMoreThan260CharactersHoldsAJournal) {
    QTemporaryDir dir;
    QString base = dir.path();
    // Each turn adds one more nested folder whose own name is short, so it is the length of the
    // whole path that passes the limit and not that of a single name.
    while (base.size() < 300)
        base += QStringLiteral("/很长的运行记录文件夹名称很长的运行记录文件夹");
    ASSERT_TRUE(QDir().mkpath(base));
    auto made = RunJournal::create(base, Json{{"wikikey", "www"}, {"mode", "real"}});
    ASSERT_TRUE(made) << made.error().toStdString();
    const long long e = (*made)->planned(Json{{"action", "delete"}, {"title", "甲"}});
    EXPECT_GE(e, 0);
    // The base alone has at least 300 characters, and the runs folder and file name come on top.
    EXPECT_GT((*made)->path().size(), 300);
    const Result<JournalReading> back = read_journal_file((*made)->path());
    ASSERT_TRUE(back) << back.error().toStdString();
    EXPECT_EQ(journal_text(back->header, "wikikey"), "www");
    // The journal object is still open here, so a planned line has to be readable by others before
    // the journal is closed.
    ASSERT_EQ(back->of_kind("planned").size(), 1u);
    EXPECT_EQ(journal_text(back->of_kind("planned")[0], "title"), "甲");
    EXPECT_TRUE(back->bad.empty());
}

// A plain file holds the path of the runs folder, so that folder cannot be made, and create has to
// return an error with a text instead of a journal.
TEST(RunJournal, ACreateThatCannotMakeItsFolderFails) {
    QTemporaryDir dir;
    // A file where the folder would go.
    QFile blocker(RunJournal::folder(dir.path()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto made = RunJournal::create(dir.path(), Json::object());
    EXPECT_FALSE(made);
    EXPECT_FALSE(made.error().isEmpty());
}

TEST(RunJournalReader, AHeaderNamingTheKindOfRunIsStillTheHeader) {
    QTemporaryDir dir;
    // "retry" moves to run_kind, and the line keeps the kind "run", without which the reader would
    // not take it as the header.
    auto made = RunJournal::create(dir.path(), Json{{"kind", "retry"}, {"retries_run_id", "r1"}});
    ASSERT_TRUE(made);
    (*made)->planned(Json{{"action", "edit"}, {"title", "甲"}});
    const JournalReading r = read_journal(file_bytes((*made)->path()));
    EXPECT_TRUE(r.bad.empty());
    EXPECT_EQ(r.header.value("kind", ""), "run");
    EXPECT_EQ(r.header.value("run_kind", ""), "retry");
    EXPECT_EQ(r.header.value("retries_run_id", ""), "r1");
    EXPECT_EQ(r.of_kind("planned").size(), 1u);
    // A line of another kind is no header, run id or not.
    const JournalReading odd = read_journal(R"({"kind":"retry","format":1,"run_id":"x"})");
    EXPECT_TRUE(odd.header.is_null());
    EXPECT_EQ(odd.bad.size(), 1u);
}

// The file has four lines: header, planned, sent and result. The cuts go through the result byte
// by byte, as a kill in the middle of a write could leave it.
TEST(RunJournalReader, ALastLineCutAnywhereLosesOnlyThatLine) {
    QTemporaryDir dir;
    auto journal = make_journal(dir);
    ASSERT_TRUE(journal);
    const long long e = journal->planned(Json{{"action", "edit"}, {"title", "乙"}});
    journal->sent(e, 1);
    journal->result(e, Json{{"status", "ok"}, {"revid", 42}});
    const QByteArray whole = file_bytes(journal->path());
    // The search starts at the byte before the closing line end, so it finds the line end of the
    // sent line; one further is the first byte of the result line.
    const int last_start = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    // Every cut inside the last line (but not of its line end alone).
    for (int cut = last_start + 1; cut < whole.size() - 1; ++cut) {
        const JournalReading r = read_journal(whole.left(cut));
        ASSERT_EQ(r.lines.size(), 2u) << cut;
        ASSERT_EQ(r.bad.size(), 1u) << cut;
        EXPECT_EQ(r.bad[0].number, 4) << cut;
        EXPECT_TRUE(r.bad[0].why.contains(QStringLiteral("不完整"))) << cut;
    }
    // Without its line end the last line is still whole.
    const JournalReading r = read_journal(whole.left(whole.size() - 1));
    // Planned, sent and result: a last line counts as whole when its JSON is complete, line end or
    // not.
    EXPECT_EQ(r.lines.size(), 3u);
    EXPECT_TRUE(r.bad.empty());
}

TEST(RunJournalReader, DamagedInputsGiveTheirReadableLinesAndTheBadOnes) {
    const QByteArray head = R"({"kind":"run","format":1,"run_id":"x"})";
    const QByteArray planned = R"({"kind":"planned","entry":1,"action":"edit"})";
    const QByteArray sent = R"({"kind":"sent","entry":1,"attempt":1})";
    struct Case {
        const char* name;
        QByteArray bytes;
        // Whether a header was accepted. A journal without one is no bad line by itself: its other
        // lines are still read and the header is left null.
        bool header;
        size_t lines;
        std::vector<int> bad;  // line numbers
    };
    const std::vector<Case> cases = {
        {"empty", "", false, 0, {}},
        {"header only", head + "\n", true, 0, {}},
        {"blank lines and CRLF are fine", head + "\r\n\n" + planned + "\r\n\n", true, 1, {}},
        {"garbage between lines", head + "\n#!garbage\n" + planned + "\n", true, 1, {2}},
        {"binary junk",
         head + "\n" + QByteArray("\x00\xff\xfe{", 4) + "\n" + sent + "\n",
         true,
         1,
         {2}},
        {"array instead of object", head + "\n[1,2]\n" + sent + "\n", true, 1, {2}},
        {"bare number", head + "\n17\n", true, 0, {2}},
        {"no kind", head + "\n{\"entry\":1}\n", true, 0, {2}},
        {"kind not text", head + "\n{\"kind\":5,\"entry\":1}\n", true, 0, {2}},
        {"unknown kind", head + "\n{\"kind\":\"later\",\"entry\":1}\n", true, 0, {2}},
        {"entry missing", head + "\n{\"kind\":\"sent\"}\n", true, 0, {2}},
        {"entry not a number", head + "\n{\"kind\":\"sent\",\"entry\":\"1\"}\n", true, 0, {2}},
        {"entry zero", head + "\n{\"kind\":\"sent\",\"entry\":0}\n", true, 0, {2}},
        {"second header", head + "\n" + planned + "\n" + head + "\n", true, 1, {3}},
        {"header not first", planned + "\n" + head + "\n", false, 1, {2}},
        {"end line needs no entry",
         head + "\n" + planned + "\n{\"kind\":\"end\",\"code\":1}\n",
         true,
         2,
         {}},
        {"no header at all", planned + "\n" + sent + "\n", false, 2, {}},
        {"nesting too deep",
         head + "\n" + QByteArray(100000, '[') + "\n" + sent + "\n",
         true,
         1,
         {2}},
        {"cut and then more lines", head + "\n{\"kind\":\"pla\n" + sent + "\n", true, 1, {2}},
        {"only a cut line", "{\"kind\":\"ru", false, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalReading r = read_journal(c.bytes);
        EXPECT_EQ(r.header.is_object(), c.header);
        EXPECT_EQ(r.lines.size(), c.lines);
        std::vector<int> numbers;
        for (const JournalBadLine& b : r.bad) {
            numbers.push_back(b.number);
            EXPECT_FALSE(b.why.isEmpty());
        }
        // Compares the numbers in order, so a bad line that is missed, added or listed out of
        // place fails the case.
        EXPECT_EQ(numbers, c.bad);
    }
}

TEST(RunJournalReader, AMissingFileIsAFailureNotAnEmptyJournal) {
    QTemporaryDir dir;
    const auto r = read_journal_file(dir.filePath(QStringLiteral("none.jsonl")));
    // Empty bytes read as a journal with no lines and no bad ones, so without an error a missing
    // file would look just like an empty journal.
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error().isEmpty());
}

TEST(RunJournal, Sha1NamesBytesTheUsualWay) {
    EXPECT_EQ(sha1_hex(std::string()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // The widely published test value for "abc". It fixes lower-case hex with 40 digits as the
    // form, which sums kept in journals must share to be comparable.
    EXPECT_EQ(sha1_hex(std::string("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The two overloads must agree, since the same text may be summed as a std::string in one
    // place and as a QByteArray in another.
    EXPECT_EQ(sha1_hex(QByteArray("abc")), sha1_hex(std::string("abc")));
}

}  // namespace
