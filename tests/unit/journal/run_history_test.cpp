// The run history of a project: its journals, newest first, with their kind
// and how they ended.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "journal/run_history.h"
#include "journal/run_journal.h"

using namespace zelvo;
using Json = RunJournal::Json;

namespace {

// Three journals are made in one folder: a finished real run, a run of another project, and a dry
// undo that is left without an end line.
TEST(RunHistory, ListsAProjectsRunsNewestFirstWithTheirEnds) {
    QTemporaryDir dir;
    const Json project = {{"id", 0.25}, {"name", "项目"}};
    auto first = RunJournal::create(dir.path(), {{"project", project}, {"mode", "real"}});
    ASSERT_TRUE(first);
    // Start times are kept to the millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (*first)->ended({{"code", 1}, {"done", 4}, {"unchanged", 1}, {"skipped", 0}, {"failed", 2}});
    // Must be left out by its project id; it is the reason why only 2 of the 3 journals are
    // expected below.
    auto other = RunJournal::create(dir.path(), {{"project", {{"id", 0.5}}}, {"mode", "real"}});
    ASSERT_TRUE(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The caller's "kind" is stored as run_kind, because the header needs "kind" for itself.
    auto undo = RunJournal::create(
        dir.path(), {{"project", project}, {"mode", "dry"}, {"kind", "undo"}, {"undoes", "r1"}});
    ASSERT_TRUE(undo);
    // The header still reads as a header.
    auto read = read_journal_file((*undo)->path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header.value("kind", ""), "run");
    EXPECT_EQ(read->header.value("run_kind", ""), "undo");

    // The id is given as text here, while the headers hold the number 0.25, so the two forms have
    // to match.
    const std::vector<RunSummary> runs = project_runs(dir.path(), QStringLiteral("0.25"));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].run_id, (*undo)->run_id());
    EXPECT_EQ(runs[0].kind, QStringLiteral("undo"));
    EXPECT_EQ(runs[0].mode, QStringLiteral("dry"));
    EXPECT_EQ(runs[0].path, (*undo)->path());
    // No ended() call was made for the undo, so it reads as not finished.
    EXPECT_EQ(runs[0].outcome_text(), QStringLiteral("未结束"));
    EXPECT_EQ(runs[1].run_id, (*first)->run_id());
    // The first run was created without a kind, which gives an empty text and not "run".
    EXPECT_TRUE(runs[1].kind.isEmpty());
    // The counts come from the fields given to ended(), with 4 done, 1 unchanged, 0 skipped and 2
    // failed; a zero is still written out.
    EXPECT_EQ(runs[1].outcome_text(), QStringLiteral("完成：完成 4，无改动 1，跳过 0，失败 2"));
}

}  // namespace
