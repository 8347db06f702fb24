#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "tasks/page_selection.h"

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

}  // namespace
