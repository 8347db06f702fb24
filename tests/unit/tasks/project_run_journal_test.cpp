// The journal of a project's run as ProjectRun keeps it: made at the start
// under the base folder with the run's header, handed to the runner with the
// dry-run switch, closed with the end line; a journal that cannot be made
// is said in the log and the run goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include "journal/run_results.h"
#include "project/project_validation.h"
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
    // The order run and the one-shot task differ in once, which has to arrive in the header as
    // order_once; it is empty text for a run of the order.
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
        // Has to come before start, which is where the journal is made.
        run.set_journal_folder(base.path());
        run.start(c.once, c.dry);
        ASSERT_TRUE(run.journal());
        // Both sides are made absolute, so a different spelling of the same folder does not count
        // as a difference.
        EXPECT_EQ(QFileInfo(run.journal()->path()).absolutePath(),
                  QDir(RunJournal::folder(base.path())).absolutePath());
        const bool dry_lines = std::any_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith(QStringLiteral("模拟运行"));
        });
        EXPECT_EQ(dry_lines, c.dry);

        RecordingOutput output;
        // This runner is never run. It is there to show that attach passes the dry-run switch on.
        TaskRunner runner(output, run.record(), nullptr, c.once);
        run.attach(runner);
        EXPECT_EQ(runner.dry_run(), c.dry);

        // Made-up counts with the 4 in a different field for each mode, so mixing up planned and
        // done in the end line would be noticed.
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
        // The header is held apart from the lines and no write was journaled, so the end line is
        // the only one.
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
    // The caller's kind has the same name as the header's own, which must remain "run" for the
    // file to be read as a journal. It is therefore stored as run_kind, while plan_run_id, which
    // clashes with nothing, keeps its name.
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

// The runner then refuses to start: nothing goes out unrecorded.
TEST(ProjectRunJournal, AJournalThatCannotBeMadeIsLoggedAndLeavesABrokenJournal) {
    QTemporaryDir base;
    // A plain file takes the place of the journal folder, so the folder cannot be created and
    // making the journal fails.
    QFile blocker(RunJournal::folder(base.path()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::vector<QString> lines;
    ProjectRun run([&lines](const QString& line) { lines.push_back(line); });
    run.set_journal_folder(base.path());
    run.start();
    // The journal is still there but not intact. A null one would mean that no journal was wanted,
    // as in the run without a folder below.
    ASSERT_TRUE(run.journal());
    EXPECT_FALSE(run.journal()->intact());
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
    // The whole log is compared: a run without a journal folder is a normal case and gives no
    // error line.
    EXPECT_EQ(lines, std::vector<QString>{QStringLiteral("======运行脚本·开始======")});
}

TEST(ProjectRunJournal, TheEndWritesTheResultsWorkbookWhereTheRunSays) {
    QTemporaryDir base;
    const QString from_record = base.filePath(QStringLiteral("项目设置.xlsx"));
    const QString given = base.filePath(QStringLiteral("命令行.xlsx"));
    const QString blocked = base.filePath(QStringLiteral("已是文件夹.xlsx"));
    // A folder that already has the workbook's name makes saving to that path fail.
    ASSERT_TRUE(QDir().mkpath(blocked));
    struct Case {
        const char* name;
        QString given;     // set_results_path
        QString expected;  // where the workbook goes; empty: none
        const char* line;  // the log line that says so
    };
    const Case cases[] = {
        {"the record's results file", QString(), from_record, "运行结果："},
        {"a path given for the run wins", given, given, "运行结果："},
        {"a path that cannot be written is said", blocked, QString(), "[错误] 无法保存运行结果"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QString> lines;
        ProjectRun run([&lines](const QString& line) { lines.push_back(line); });
        run.set_journal_folder(base.path());
        // Filled in far enough for apply to accept it, because the results path reaches the run
        // through the applied record.
        ProjectRecord working = new_project_record();
        working.set_text(record_key::kWikikey, QStringLiteral("www"));
        working.set_text(record_key::kName, QStringLiteral("结果"));
        working.set_text(record_key::kOrder, QStringLiteral("以文本更新"));
        working.set_text(record_key::kUploadDir, base.path());
        working.set_text(record_key::kWikitextPath, base.filePath(QStringLiteral("wikitext")));
        working.set_text(record_key::kResultsFile, from_record);
        FixedAnswers yes(true);
        // The last argument does nothing and reports success, so applying depends on the checks
        // and the fixed answers alone.
        const ApplyResult applied =
            run.apply(working, yes, [](ProjectRecord&) -> Result<void> { return {}; });
        ASSERT_TRUE(applied.ok) << applied.check.message.toStdString();
        run.set_results_path(c.given);
        run.start();
        ASSERT_TRUE(run.journal());
        // The entry number ties the result to its planned line. From this pair the workbook gets
        // its single row, with newrevid 7 as the revision.
        const long long entry = run.journal()->planned({{"action", "edit"}, {"title", "甲"}});
        run.journal()->result(entry, {{"status", "ok"}, {"newrevid", 7}, {"oldrevid", 6}});
        // The first case leaves this workbook behind. Without removing it, the second could not
        // show that a given path is used instead of the record's.
        QFile::remove(from_record);
        run.end(1, RunCounts{});

        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
            return l.startsWith(QString::fromUtf8(c.line));
        }));
        // The blocked case ends here: its log line has been checked and there is no workbook to
        // read.
        if (c.expected.isEmpty()) continue;
        EXPECT_EQ(QFileInfo::exists(from_record), c.expected == from_record);
        const Result<RunResults> written = read_run_results(c.expected);
        ASSERT_TRUE(written) << written.error().toStdString();
        // The run id links the workbook to the journal it was made from.
        EXPECT_EQ(written->run.run_id, run.journal()->run_id());
        ASSERT_EQ(written->rows.size(), 1u);
        EXPECT_EQ(written->rows[0].revid, "7");
    }
}

TEST(ProjectRunJournal, ADryRunsCountsLineNamesPlannedWrites) {
    RunCounts counts;
    counts.done = 0;
    counts.planned = 3;
    counts.skipped = 1;
    // The dry form prints planned under its own wording and leaves done out.
    EXPECT_EQ(counts_line(counts, true),
              QStringLiteral("统计（模拟运行）：将写入 3，无改动 0，跳过 1，失败 0。"));
    counts.done = 2;
    // The same counts without the switch: done is shown as 2, and the 3 planned writes do not
    // appear.
    EXPECT_EQ(counts_line(counts), QStringLiteral("统计：完成 2，无改动 0，跳过 1，失败 0。"));
}

}  // namespace
