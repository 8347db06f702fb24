// Workbooks are opened by their path whatever characters it holds: Chinese
// folders, spaces and emoji (on Windows libzip takes UTF-8, not the ANSI
// code page).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "sheets/excel_writer.h"
#include "sheets/workbook.h"
#include "sheets_test_util.h"

namespace zelvo::sheets_test {
namespace {

TEST(WorkbookPaths, ChineseSpacesAndEmojiInTheFolderAndName) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("数据 表格 🙂"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* source : {"kinds.lo.xlsx", "kinds.lo.xls"}) {
        SCOPED_TRACE(source);
        const QString copy =
            QDir(folder).filePath(QStringLiteral("页面 列表 ") + QString::fromUtf8(source));
        ASSERT_TRUE(QFile::copy(data_file(source), copy));
        WorkbookResult original = open_workbook(data_file(source));
        ASSERT_TRUE(original) << original.error().toStdString();
        WorkbookResult opened = open_workbook(copy);
        ASSERT_TRUE(opened) << opened.error().toStdString();
        EXPECT_EQ((*opened)->sheet_names(), (*original)->sheet_names());
        SheetGrid a;
        SheetGrid b;
        EXPECT_TRUE((*original)->read_sheet(0, a));
        EXPECT_TRUE((*opened)->read_sheet(0, b));
    }
}

#ifdef Q_OS_WIN
// A workbook another program holds open without sharing (as a spreadsheet
// program does while editing it): reading and replacing it fail with a
// message, and its bytes stay as they were.
TEST(WorkbookPaths, AWorkbookLockedByAnotherProgram) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("被占用的 表格.xlsx"));
    ASSERT_TRUE(QFile::copy(data_file("kinds.lo.xlsx"), path));
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE lock = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const WorkbookResult read = open_workbook(path);
    EXPECT_FALSE(read);
    if (!read) {
        EXPECT_FALSE(read.error().isEmpty());
    }
    const nlohmann::ordered_json headers = {{"表1", {"名称", "值"}}};
    const nlohmann::ordered_json contents = {{"表1", {{"0", {{"名称", "甲"}, {"值", 1}}}}}};
    const SaveResult saved = save_to_excel(headers, contents, path);
    EXPECT_FALSE(saved.result);
    EXPECT_FALSE(saved.msg.isEmpty());
    CloseHandle(lock);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
}

// A path longer than the old 260-character limit of Windows.
TEST(WorkbookPaths, APathOfMoreThan260Characters) {
    QTemporaryDir dir;
    QString folder = dir.path();
    while (folder.size() < 300)
        folder += QStringLiteral("/很长的文件夹名称很长的文件夹名称很长的文件夹");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/表格.xlsx");
    ASSERT_TRUE(QFile::copy(data_file("kinds.lo.xlsx"), path));
    WorkbookResult opened = open_workbook(path);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    const QString out = folder + QStringLiteral("/结果.xlsx");
    const nlohmann::ordered_json headers = {{"表1", {"名称"}}};
    const nlohmann::ordered_json contents = {{"表1", {{"0", {{"名称", "甲"}}}}}};
    const SaveResult saved = save_to_excel(headers, contents, out);
    EXPECT_TRUE(saved.result) << saved.msg.toStdString();
    EXPECT_TRUE(open_workbook(out));
    // No temporary file stays behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}
#endif

}  // namespace
}  // namespace zelvo::sheets_test
