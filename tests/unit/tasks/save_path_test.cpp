#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

#include "tasks/page_selection.h"
#include "wiki/mirror_file.h"

using zelvo::page_save_path;

namespace {

struct PathCase {
    const char* title;
    bool subdirs;
    const char* folder;  // relative to the root ("" = the root)
    const char* file;
};

class SavePathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(SavePathTable, NamesTheFile) {
    const PathCase& c = GetParam();
    const QString root = QStringLiteral("/data/out");
    const auto sp = page_save_path(root, QString::fromUtf8(c.title), c.subdirs);
    const QString folder = QString::fromUtf8(c.folder);
    EXPECT_EQ(sp.folder, folder.isEmpty() ? root : root + QLatin1Char('/') + folder) << c.title;
    EXPECT_EQ(sp.file_name, QString::fromUtf8(c.file)) << c.title;
    // Whatever the title, the file stays inside the root.
    const QString clean = QDir::cleanPath(sp.path());
    EXPECT_TRUE(clean.startsWith(root + QLatin1Char('/')))
        << c.title << " -> " << clean.toStdString();
    EXPECT_NE(QDir::cleanPath(sp.folder + QLatin1Char('/') + sp.file_name),
              QDir::cleanPath(sp.folder))
        << c.title;
}

const PathCase kPaths[] = {
    {"Foo", false, "", "Foo.wiki"},
    {"Module:Foo", false, "", "Foo.lua"},
    {"模块:Foo", false, "", "Foo.lua"},
    {"Module:Foo/doc", false, "", "Foo_1_doc.lua"},
    {"Html:Bar", false, "", "Bar.html"},
    {"Data:Items.json", false, "", "Items.json"},
    {"Data:Items", false, "", "data_2_Items.wiki"},
    {"Gadget:tool.js", false, "", "tool.js"},
    {"零件:tool.css", false, "", "tool.css"},
    {"Template:Box", false, "", "template_2_Box.wiki"},
    {"Module:/doc", false, "", "_1_doc.lua"},
    {"Module:x/doc", false, "", "x_1_doc.lua"},
    {"Data:.json", false, "", "data_2_.json.wiki"},
    {"Module:A/B", true, "A", "B.lua"},
    {"Module:A/B/doc", true, "A", "B_1_doc.lua"},
    {"Category:X/Y", true, "X", "category_2_Y.wiki"},
    {"A/B/C", true, "A/B", "C.wiki"},
    {"A/B", false, "", "A_1_B.wiki"},
    // Titles from a list file must not lead out of the folder.
    {"../../etc/passwd", true, "_../_../etc", "passwd.wiki"},
    {"Gadget:..", false, "", "_.."},
    {"Gadget:.", false, "", "_."},
    {"Gadget:", false, "", "_"},
    {"Gadget:../x", true, "_..", "x"},
    {"Gadget:a/..", true, "a", "_.."},
    {"/abs/path", true, "_/abs", "path.wiki"},
    {"C:/Windows/x", true, "_/Windows", "c_2_x.wiki"},
    {"C:/Windows/x", false, "", "c_2__1_Windows_1_x.wiki"},
    {"Module:C:/x", true, "C_2_", "x.lua"},
    {"a//b", true, "a/_", "b.wiki"},
    {". ./x", true, "_. .", "x.wiki"},
    {"a\\..\\..\\b", false, "", "a_0_.._0_.._0_b.wiki"},
};

INSTANTIATE_TEST_SUITE_P(Titles, SavePathTable, ::testing::ValuesIn(kPaths));

TEST(MirrorPath, UsesTheWholeTitle) {
    EXPECT_EQ(zelvo::mirror_path(QStringLiteral("/m"), QStringLiteral("Module:A/B")),
              QStringLiteral("/m/Module_2_A_1_B.txt"));
}

// Titles Windows cannot hold as a file of that name, as the batch task saves
// sources and mirrors of them: ":" is escaped and the page saved; a device
// name, a trailing dot or a "?" gets its reason in Chinese on Windows and
// nothing is written, so no text goes to a device or under another name.
TEST(SavePathFiles, TitlesWindowsForbidsAsFileNames) {
    struct Case {
        const char* title;
        const char* file;  // the source file's name
        bool refused;      // on Windows
        const char* why;   // what the refusal says
    } cases[] = {
        {"a:b", "a_2_b.wiki", false, ""},
        {"CON", "CON.wiki", true, "设备名"},
        {"Aux", "Aux.wiki", true, "设备名"},
        {"零件:Foo.", "Foo.", true, "点或空格"},
        {"什么?", "什么?.wiki", true, "不允许的字符"},
        {"Foo.", "Foo..wiki", false, ""},
    };
    QTemporaryDir dir;
    const QString sources = dir.filePath(QStringLiteral("源代码"));
    const QString mirrors = dir.filePath(QStringLiteral("镜像"));
    ASSERT_TRUE(QDir().mkpath(sources));
    ASSERT_TRUE(QDir().mkpath(mirrors));
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString title = QString::fromUtf8(c.title);
        const auto sp = page_save_path(sources, title, false);
        EXPECT_EQ(sp.file_name, QString::fromUtf8(c.file));
        const QString problem = zelvo::windows_name_problem(sp.path());
        EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.why))) << problem.toStdString();
#ifdef Q_OS_WIN
        for (const QString& path : {sp.path(), zelvo::mirror_path(mirrors, title)}) {
            if (zelvo::windows_name_problem(path).isEmpty()) {
                EXPECT_EQ(zelvo::save_file(path, QStringLiteral("正文")), 1);
                ++written;
                continue;
            }
            try {
                zelvo::save_file(path, QStringLiteral("正文"));
                ADD_FAILURE() << "written: " << path.toStdString();
            } catch (const std::runtime_error& e) {
                const QString said = QString::fromStdString(e.what());
                EXPECT_TRUE(said.contains(QStringLiteral("无法写入文件"))) << e.what();
                EXPECT_TRUE(said.contains(QStringLiteral("Windows"))) << e.what();
            }
        }
#endif
    }
#ifdef Q_OS_WIN
    // Only the files of names Windows can hold, each under its own name.
    QStringList on_disk = QDir(sources).entryList(QDir::Files);
    on_disk += QDir(mirrors).entryList(QDir::Files);
    EXPECT_EQ(on_disk.size(), written) << on_disk.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(on_disk.contains(QStringLiteral("a_2_b.wiki")));
    EXPECT_TRUE(on_disk.contains(QStringLiteral("a_2_b.txt")));
#endif
}

}  // namespace
