// What the workbook readers say about a file they cannot read reaches the
// run's log (where a window user sees it), not standard output: orders run
// through the task runner on files that are missing or no workbooks.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "client_fixture.h"
#include "recording_output.h"
#include "sheets/sheet_reader.h"
#include "tasks/task_runner.h"

namespace zelvo::test {
namespace {

using ReaderLinesTest = ClientTest;

TEST_F(ReaderLinesTest, AReadersReasonGoesToTheRunsLog) {
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("简易页面.xlsx"));
    write_bytes(fake, "这是一个改了扩展名的文本文件\n");
    const QString missing = dir.filePath(QStringLiteral("没有这个文件.xlsx"));
    struct Case {
        const char* order;
        Json keys;
        QString path;  // what the reader is asked for
    };
    const std::vector<Case> cases = {
        {"上传Excel文件（模板）", {{"template_excel_path", fake.toStdString()}}, fake},
        {"上传Excel文件（JSON）", {{"template_excel_path", fake.toStdString()}}, fake},
        {"上传Excel文件（模板）", {{"template_excel_path", missing.toStdString()}}, missing},
        {"上传Excel文件（简易）", {{"excel_path", fake.toStdString()}}, fake},
        {"批量删除 / 恢复", {{"del_path", fake.toStdString()}, {"del_mode", 0}}, fake},
        {"批量移动", {{"move_path", missing.toStdString()}}, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.order) + " " + c.path.toStdString());
        // What the reader says, handed back to its caller; it prints nothing.
        testing::internal::CaptureStdout();
        const auto read = read_workbook_sheets(c.path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_FALSE(read);
        const QString reason = read.error();
        ASSERT_FALSE(reason.isEmpty());

        Json record{{"wikikey", "TEST"}, {"name", "n"},  {"order", c.order}, {"thread_num", 1},
                    {"sleep_time", 0},   {"timeout", 5}, {"summary", "s"}};
        for (auto it = c.keys.begin(); it != c.keys.end(); ++it) record[it.key()] = it.value();
        RecordingOutput out;
        std::shared_ptr<WikiClient> wiki = facade(1);
        TaskRunner run(out, ProjectRecord(record), nullptr, QString(), wiki);
        testing::internal::CaptureStdout();
        run.run();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(out.count(reason), 1) << reason.toStdString();
    }
}

}  // namespace
}  // namespace zelvo::test
