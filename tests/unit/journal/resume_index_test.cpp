// What a resumed run learns from the journals of the runs before it: per
// write, done, sent without an answer, or to be sent again; through a chain
// of resumed runs; and which run of a project is the one to resume.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include "journal/resume_gate.h"
#include "journal/resume_index.h"
#include "project/project_record.h"

using namespace zelvo;
using Json = RunJournal::Json;
using State = ResumeEntry::State;

namespace {

// Both have the same width and date and end in Z, so their order as text is their order in time:
// the run with kStart1 is the older one.
const char* const kStart1 = "2026-01-02T03:04:00.500Z";
const char* const kStart2 = "2026-01-02T04:00:00.000Z";

// Builds the first line of a journal as bytes, so tests can set run ids and start times that
// RunJournal::create would choose itself. The project id 0.25 has an exact binary form, so
// comparing it as a double holds.
QByteArray header(const char* run_id, const char* started, Json extra = Json::object()) {
    Json h = {{"kind", "run"},      {"format", 1},    {"run_id", run_id},
              {"started", started}, {"mode", "real"}, {"project", {{"id", 0.25}}}};
    // Assignment replaces a default as a whole instead of merging into it: {"mode", "dry"} turns
    // "real" into "dry", another "project" object drops the 0.25, and a key such as "resumes" is
    // added.
    for (auto it = extra.begin(); it != extra.end(); ++it) h[it.key()] = it.value();
    return QByteArray::fromStdString(h.dump()) + "\n";
}

// The default text_sha1 has to stay the same as that of edit_plan, or a lookup by plan would miss
// the line written here. The closing line end lets the callers join lines with a plain +.
QByteArray planned(int entry, const char* title, const char* text_sha1 = "aaa") {
    return QByteArray::fromStdString(Json{
               {"kind", "planned"},
               {"entry", entry},
               {"action", "edit"},
               {"title", title},
               {"text_sha1", text_sha1}}.dump()) +
           "\n";
}
// Puts down a send without its answer; a test that wants the answer adds a result line with the
// same entry number.
QByteArray sent(int entry) {
    return QByteArray::fromStdString(
               Json{{"kind", "sent"}, {"entry", entry}, {"attempt", 1}}.dump()) +
           "\n";
}
// The fields are copied over the two fixed ones, so the caller decides the status and whether
// attempts is there at all.
QByteArray result(int entry, Json fields) {
    Json line = {{"kind", "result"}, {"entry", entry}};
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    return QByteArray::fromStdString(line.dump()) + "\n";
}

// A write as a new run would plan it, with no kind and no entry number. Lookups that start from it
// show that a write is found again by its content, not by its number in an older journal.
Json edit_plan(const char* title, const char* text_sha1 = "aaa") {
    return Json{{"action", "edit"}, {"title", title}, {"text_sha1", text_sha1}};
}

// Occurrence counts from 1 among writes with the same key. Null means that the journals hold no
// such write, which the tests check before they use the pointer.
const ResumeEntry* find(const ResumeIndex& index, const Json& plan, int occurrence = 1) {
    return index.find(ResumeIndex::write_key(plan), occurrence);
}

// Makes the runs folder first, since a fresh temporary folder has none. The file is closed, and so
// flushed, when f goes out of scope, before a reader opens it. A failed ASSERT leaves this helper
// but not the test that called it.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each case is a one-run index in which the edit of one page is looked up. What decides is whether
// the wiki may have carried out the write while its answer is not known.
TEST(ResumeIndex, EachWriteIsDoneSentWithoutAnswerOrToBeSentAgain) {
    struct Case {
        const char* name;
        QByteArray lines;  // after the header, for the write of "甲"
        // No value means that the index must hold no entry for the write, which is different from
        // SendAgain, where the write was planned.
        std::optional<State> state;
    };
    // The same status can lead to two states, depending on attempts: "failed" with 1 attempt is
    // SentUnanswered, since the edit may have landed, while "failed" with 0 attempts is SendAgain.
    // An "error" is an answer, so the write did not land and may go out again even after a send. A
    // cut result line counts as no result, and a cut planned line leaves no write to find.
    const std::vector<Case> cases = {
        {"answered ok",
         planned(1, "甲") + sent(1) +
             result(1, {{"status", "ok"}, {"newrevid", 42}, {"attempts", 1}}),
         State::Done},
        {"found done by an earlier resume",
         planned(1, "甲") + result(1, {{"status", "done_before"}, {"newrevid", 42}}), State::Done},
        {"sent, no result", planned(1, "甲") + sent(1), State::SentUnanswered},
        {"failed after sending",
         planned(1, "甲") + sent(1) + result(1, {{"status", "failed"}, {"attempts", 1}}),
         State::SentUnanswered},
        {"stopped after sending",
         planned(1, "甲") + sent(1) + result(1, {{"status", "stopped"}, {"attempts", 1}}),
         State::SentUnanswered},
        {"result line cut off by the kill",
         planned(1, "甲") + sent(1) + R"({"kind":"result","entry":1,"sta)", State::SentUnanswered},
        {"the wiki refused it",
         planned(1, "甲") + sent(1) +
             result(1, {{"status", "error"}, {"code", "protectedpage"}, {"attempts", 1}}),
         State::SendAgain},
        {"failed before sending",
         planned(1, "甲") + result(1, {{"status", "failed"}, {"attempts", 0}}), State::SendAgain},
        {"stopped before sending",
         planned(1, "甲") + result(1, {{"status", "stopped"}, {"attempts", 0}}), State::SendAgain},
        {"not sent", planned(1, "甲") + result(1, {{"status", "not_sent"}, {"attempts", 0}}),
         State::SendAgain},
        {"planned, killed before sending", planned(1, "甲"), State::SendAgain},
        {"planned line cut off", R"({"kind":"planned","entry":1,"action":"ed)", std::nullopt},
        {"not reached", planned(1, "乙") + sent(1), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResumeIndex index =
            ResumeIndex::from_readings({read_journal(header("r1", kStart1) + c.lines)});
        const ResumeEntry* e = find(index, edit_plan("甲"));
        // Compares being found with being expected, so after this line a found entry also has an
        // expected state, and reading *c.state below is valid.
        ASSERT_EQ(e != nullptr, c.state.has_value());
        if (!e) continue;
        EXPECT_EQ(e->state, *c.state);
        EXPECT_EQ(e->run_id, "r1");
        EXPECT_EQ(e->entry, 1);
        EXPECT_EQ(e->started, kStart1);
    }
}

// Entries 1 and 2 are alike and share a key, so they are occurrences 1 and 2 of it. Entry 3
// carries another text and starts a count of its own.
TEST(ResumeIndex, AWriteIsKnownByWhatItCarriesAndItsPlaceAmongItsLikes) {
    const ResumeIndex index = ResumeIndex::from_readings({read_journal(
        header("r1", kStart1) + planned(1, "甲") + planned(2, "甲") + planned(3, "甲", "bbb") +
        sent(1) + sent(2) + sent(3) + result(2, {{"status", "ok"}, {"newrevid", 7}}) +
        result(3, {{"status", "ok"}}))});
    // The first planned of two alike is the first, whatever order the answers came in.
    ASSERT_TRUE(find(index, edit_plan("甲"), 1));
    // Entry 1 was sent and has no result. The ok in the journal belongs to entry 2 and must not be
    // credited to the first of the pair.
    EXPECT_EQ(find(index, edit_plan("甲"), 1)->state, State::SentUnanswered);
    ASSERT_TRUE(find(index, edit_plan("甲"), 2));
    EXPECT_EQ(find(index, edit_plan("甲"), 2)->state, State::Done);
    // The fields of the result line stay reachable through the answer, here the revision of entry
    // 2.
    EXPECT_EQ(find(index, edit_plan("甲"), 2)->answer["newrevid"], 7);
    // Three edits of this page were planned, but the third has the text "bbb", so the key with
    // "aaa" has no third occurrence.
    EXPECT_FALSE(find(index, edit_plan("甲"), 3));
    // Another text for the same page is another write.
    ASSERT_TRUE(find(index, edit_plan("甲", "bbb")));
    EXPECT_EQ(find(index, edit_plan("甲", "bbb"))->state, State::Done);
    EXPECT_FALSE(find(index, edit_plan("甲", "ccc")));
    Json move = {{"action", "move"}, {"title", "甲"}, {"target", "乙"}};
    // Same title, other action: a finished edit must not make a move of that page look done.
    EXPECT_NE(ResumeIndex::write_key(move), ResumeIndex::write_key(edit_plan("甲")));
    Json elsewhere = move;
    elsewhere["target"] = "丙";
    // The target is part of the key as well, or a move to one title would pass for a move to
    // another.
    EXPECT_NE(ResumeIndex::write_key(move), ResumeIndex::write_key(elsewhere));
}

// Six pages go through two runs, each with a different pair of outcomes, so that every title below
// tests one rule for joining what both journals say.
TEST(ResumeIndex, AChainOfRunsIsReadFromTheLastBackAndTheStrongestSignWins) {
    QTemporaryDir dir;
    const QString runs = RunJournal::folder(dir.path());
    // r1 was killed; r2 resumed it and was killed too.
    write_file(runs + QStringLiteral("/r1.jsonl"),
               header("r1", kStart1) +  //
                   planned(1, "甲") + sent(1) + result(1, {{"status", "ok"}, {"newrevid", 1}}) +
                   planned(2, "乙") + sent(2) +                                     // lost answer
                   planned(3, "丙") + sent(3) +                                     // lost answer
                   planned(4, "丁") + sent(4) + result(4, {{"status", "error"}}) +  //
                   planned(5, "戊") + sent(5));                                     // lost answer
    // Only the "resumes" field ties this journal to r1. It ends in a planned line cut short by the
    // kill, which must not spoil the lines before it.
    write_file(runs + QStringLiteral("/r2.jsonl"),
               header("r2", kStart2, {{"run_kind", "resume"}, {"resumes", "r1"}}) +
                   planned(1, "甲") + result(1, {{"status", "done_before"}, {"newrevid", 1}}) +
                   planned(2, "乙") + result(2, {{"status", "done_before"}, {"checked", true}}) +
                   planned(3, "丙") + sent(3) + result(3, {{"status", "error"}}) +  //
                   planned(4, "丁") + sent(4) +                                     // lost answer
                   planned(6, "己") + sent(6) + result(6, {{"status", "ok"}}) +
                   R"({"kind":"planned","ent)");

    // Only the last run is named; r1 is reached through the header of r2.
    Result<ResumeIndex> index = ResumeIndex::from_run(dir.path(), QStringLiteral("r2"));
    ASSERT_TRUE(index) << index.error().toStdString();
    // Reading goes from the last run back, but the list is given oldest first.
    EXPECT_EQ(index->runs(), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    struct Expect {
        const char* title;
        State state;
        const char* run;
        const char* started;
    };
    // Done outranks SentUnanswered, which outranks a refusal, whichever run it comes from. The
    // first page is Done in both runs and keeps r1, where it was sent. The second was unanswered
    // in r1 and found done in r2, so r2 counts. The fourth was refused in r1 but lost its answer
    // in r2, so it is unanswered with the start time of r2. The fifth is missing from r2 and keeps
    // what r1 knew.
    for (const Expect& x : std::vector<Expect>{
             {"甲", State::Done, "r1", kStart1},
             {"乙", State::Done, "r2", kStart2},
             // The wiki refused r2's send: r1's may still have landed.
             {"丙", State::SentUnanswered, "r1", kStart1},
             {"丁", State::SentUnanswered, "r2", kStart2},
             {"戊", State::SentUnanswered, "r1", kStart1},
             {"己", State::Done, "r2", kStart2},
         }) {
        SCOPED_TRACE(x.title);
        const ResumeEntry* e = find(*index, edit_plan(x.title));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->state, x.state);
        EXPECT_EQ(e->run_id, x.run);
        EXPECT_EQ(e->started, x.started);
    }

    // A chain that loops back, or reaches a journal that is gone, ends there.
    write_file(runs + QStringLiteral("/r3.jsonl"),
               header("r3", kStart1, {{"resumes", "r4"}}) + planned(1, "庚"));
    // r4 names r3 and r3 names r4 again, so a reader that did not remember the runs it had seen
    // would never finish.
    write_file(runs + QStringLiteral("/r4.jsonl"),
               header("r4", kStart2, {{"resumes", "r3"}}) + planned(1, "辛"));
    write_file(runs + QStringLiteral("/r5.jsonl"),
               header("r5", kStart2, {{"resumes", "gone"}}) + planned(1, "壬"));
    Result<ResumeIndex> loop = ResumeIndex::from_run(dir.path(), QStringLiteral("r4"));
    ASSERT_TRUE(loop);
    // Each run of the loop is listed once, and the one asked for comes last.
    EXPECT_EQ(loop->runs(), (QStringList{QStringLiteral("r3"), QStringLiteral("r4")}));
    Result<ResumeIndex> cut = ResumeIndex::from_run(dir.path(), QStringLiteral("r5"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->runs(), QStringList{QStringLiteral("r5")});
    // A missing journal is an error when it is the run asked for, but only the end of the chain
    // when an older run is missing, as with r5.
    EXPECT_FALSE(ResumeIndex::from_run(dir.path(), QStringLiteral("nothing")));
}

// Both ways of asking, by id and by project record, are run on the same folder and must agree on
// whether there is a run to resume.
TEST(UnfinishedRun, TheProjectsLatestRealRunIsResumedWhenItDidNotEndWell) {
    const QByteArray end_ok = R"({"kind":"end","code":1})"
                              "\n";
    const QByteArray end_stopped = R"({"kind":"end","code":-1})"
                                   "\n";
    auto head = [](const char* id, const char* started, Json extra = Json::object()) {
        return header(id, started, std::move(extra));
    };
    struct File {
        const char* name;
        QByteArray bytes;
    };
    struct Case {
        const char* name;
        std::vector<File> files;  // oldest first
        const char* found;        // run id, or null for none
        // Has no value both when no run is found and when the run found has no end line; the test
        // compares it only in the second case.
        std::optional<int> end_code;
    };
    const Json dry = {{"mode", "dry"}};
    const Json other = {{"project", {{"id", 0.75}}}};
    // The newest real run of the project decides alone. If b ended well, the older a stays
    // unresumed although it was cut off, and if b is an undo, the stopped a is not offered either.
    // Dry runs and runs of other projects are passed over first, so a well-ended b of those sorts
    // still leaves a to be found.
    const std::vector<Case> cases = {
        {"no runs", {}, nullptr, std::nullopt},
        {"cut off", {{"a", head("a", kStart1) + planned(1, "甲")}}, "a", std::nullopt},
        {"stopped", {{"a", head("a", kStart1) + end_stopped}}, "a", -1},
        {"ended well", {{"a", head("a", kStart1) + end_ok}}, nullptr, std::nullopt},
        {"ended well after one that did not",
         {{"a", head("a", kStart1)}, {"b", head("b", kStart2) + end_ok}},
         nullptr,
         std::nullopt},
        {"a dry run afterwards does not hide it",
         {{"a", head("a", kStart1)}, {"b", head("b", kStart2, dry) + end_ok}},
         "a",
         std::nullopt},
        {"another project's runs are not looked at",
         {{"a", head("a", kStart1) + end_stopped}, {"b", head("b", kStart2, other) + end_ok}},
         "a",
         -1},
        {"a resumed run that was cut off",
         {{"a", head("a", kStart1) + end_stopped},
          {"b", head("b", kStart2, {{"run_kind", "resume"}, {"resumes", "a"}})}},
         "b",
         std::nullopt},
        {"an undo is not resumed by running the order",
         {{"a", head("a", kStart1) + end_stopped},
          {"b", head("b", kStart2, {{"run_kind", "undo"}})}},
         nullptr,
         std::nullopt},
        {"not a journal at all", {{"a", "garbage\n"}}, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const File& f : c.files)
            write_file(RunJournal::folder(dir.path()) +
                           QStringLiteral("/%1.jsonl").arg(QString::fromUtf8(f.name)),
                       f.bytes);
        const auto run = find_unfinished_run(dir.path(), 0.25);
        ProjectRecord record;
        record.set_id(0.25);
        EXPECT_EQ(has_unfinished_run(dir.path(), record), c.found != nullptr);
        // Has to stop the test on a mismatch: past this line a found run means that c.found is not
        // null, and the lines below build strings from it.
        ASSERT_EQ(run.has_value(), c.found != nullptr);
        if (!run) continue;
        EXPECT_EQ(run->run_id.toStdString(), c.found);
        EXPECT_EQ(run->end_code, c.end_code);
        EXPECT_TRUE(run->path.endsWith(QString::fromUtf8(c.found) + QStringLiteral(".jsonl")));
    }
}

}  // namespace
