// The journal of a project's run as ProjectRun keeps it: made at the start
// under the base folder with the run's header, handed to the runner with the
// dry-run switch, closed with the end line; a journal that cannot be made
// is said in the log and the run goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include "recording_output.h"
#include "tasks/project_run.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

TEST(ProjectRunJournal, StartMakesTheJournalAndEndClosesIt) {
    struct Case {
        const char* name;
        bool dry;
        QString once;
    };
    const Case cases[] = {
        {"real run of the order", false, QString()},
        {"dry run", true, QString()},
        {"dry one-shot task", true, QStringLiteral("create_template")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        std::vector<QString> lines;
        ProjectRun run([&lines](const QString& line) { lines.push_back(line); });
        run.set_journal_folder(base.path());
        run.start(c.once, c.dry);
        ASSERT_TRUE(run.journal());
        EXPECT_EQ(QFileInfo(run.journal()->path()).absolutePath(),
                  QDir(RunJournal::folder(base.path())).absolutePath());
        const bool dry_lines = std::any_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith(QStringLiteral("模拟运行"));
        });
        EXPECT_EQ(dry_lines, c.dry);

        RecordingOutput output;
        TaskRunner runner(output, run.record(), nullptr, c.once);
        run.attach(runner);
        EXPECT_EQ(runner.dry_run(), c.dry);

        RunCounts counts;
        counts.planned = c.dry ? 4 : 0;
        counts.done = c.dry ? 0 : 4;
        run.end(1, counts);

        const auto reading = read_journal_file(run.journal()->path());
        ASSERT_TRUE(reading);
        EXPECT_TRUE(reading->bad.empty());
        EXPECT_EQ(reading->header["mode"], c.dry ? "dry" : "real");
        EXPECT_EQ(reading->header["order_once"], c.once.toStdString());
        EXPECT_TRUE(reading->header.contains("project"));
        ASSERT_EQ(reading->lines.size(), 1u);
        EXPECT_EQ(reading->lines[0]["kind"], "end");
        EXPECT_EQ(reading->lines[0]["code"], 1);
        EXPECT_EQ(reading->lines[0]["planned"], counts.planned);
        EXPECT_EQ(reading->lines[0]["done"], counts.done);
    }
}

TEST(ProjectRunJournal, TheKindOfRunAFrontEndNamesLeavesTheHeaderReadable) {
    QTemporaryDir base;
    ProjectRun run([](const QString&) {});
    run.set_journal_folder(base.path());
    run.start(QString(), false, RunJournal::Json{{"kind", "apply"}, {"plan_run_id", "p-1"}});
    ASSERT_TRUE(run.journal());
    run.end(1, RunCounts());
    const auto reading = read_journal_file(run.journal()->path());
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->bad.empty());
    EXPECT_EQ(reading->header["kind"], "run");
    EXPECT_EQ(reading->header["run_kind"], "apply");
    EXPECT_EQ(reading->header["plan_run_id"], "p-1");
}

TEST(ProjectRunJournal, AJournalThatCannotBeMadeIsLoggedAndTheRunGoesOn) {
    QTemporaryDir base;
    QFile blocker(RunJournal::folder(base.path()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::vector<QString> lines;
    ProjectRun run([&lines](const QString& line) { lines.push_back(line); });
    run.set_journal_folder(base.path());
    run.start();
    EXPECT_FALSE(run.journal());
    EXPECT_TRUE(run.running());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("[错误] 无法创建运行记录"));
    }));
}

TEST(ProjectRunJournal, ARunWithoutAFolderKeepsNoJournal) {
    std::vector<QString> lines;
    ProjectRun run([&lines](const QString& line) { lines.push_back(line); });
    run.start();
    EXPECT_FALSE(run.journal());
    EXPECT_EQ(lines, std::vector<QString>{QStringLiteral("======运行脚本·开始======")});
}

TEST(ProjectRunJournal, ADryRunsCountsLineNamesPlannedWrites) {
    RunCounts counts;
    counts.done = 0;
    counts.planned = 3;
    counts.skipped = 1;
    EXPECT_EQ(counts_line(counts, true),
              QStringLiteral("统计（模拟运行）：将写入 3，无改动 0，跳过 1，失败 0。"));
    counts.done = 2;
    EXPECT_EQ(counts_line(counts), QStringLiteral("统计：完成 2，无改动 0，跳过 1，失败 0。"));
}

}  // namespace
