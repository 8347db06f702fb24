// Title escaping, template names and mirror files.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "text/title_codec.h"
#include "wiki/mirror_file.h"

using namespace zelvo;

TEST(FilenameFix, EscapesAndBack) {
    struct Case {
        const char* title;
        const char* file;
    } cases[] = {
        {"模块:A/B", "模块_2_A_1_B"},
        {"a\\b*c\"d", "a_0_b_3_c_4_d"},
        {"问?<>|号", "问?<>|号"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filename_fix(QString::fromUtf8(c.title)), QString::fromUtf8(c.file)) << c.title;
        EXPECT_EQ(filename_fix_r(QString::fromUtf8(c.file)), QString::fromUtf8(c.title)) << c.file;
    }
    // A title that already holds an escape-like run does not come back unchanged.
    EXPECT_EQ(filename_fix_r(filename_fix(QStringLiteral("x_1_y"))), QStringLiteral("x/y"));
    // Backslash first when escaping, so "_0_" in the output is never re-escaped.
    EXPECT_EQ(filename_fix(QStringLiteral("\\/")), QStringLiteral("_0__1_"));
}

TEST(TemplateNameFix, Normalises) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" infobox_game <!-- x -->\n", "Infobox game"},
        {"Infobox X\n<!-- note -->\n", "Infobox X"},
        {"<!-- note --> infobox\t", "Infobox"},
        {"_infobox_", "Infobox"},
        {"<!-- only a comment -->", ""},
        {"", ""},
        {"  ", ""},
        {"éclair_b", "Éclair b"},
        {"ǆemal", "ǅemal"},              // title case where Qt maps it so
        {"a<!--\n-->b", "A<!--\n-->b"},  // a comment never crosses a line break
        {"信息框_游戏", "信息框 游戏"},
    };
    for (const auto& c : cases) {
        const QString got = template_name_fix(QString::fromUtf8(c.in));
        if (QString::fromUtf8(c.in) == QStringLiteral("ǆemal")) {
            EXPECT_EQ(got.mid(1), QStringLiteral("emal"));  // only the first letter changes
            continue;
        }
        EXPECT_EQ(got, QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(MirrorFile, SaveFileResults) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("模块_2_A.txt"));
    EXPECT_EQ(save_file(QString(), QStringLiteral("x")), -1);
    EXPECT_EQ(save_file(path, QStringLiteral("第一行\n第二行")), 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QStringLiteral("第一行\r\n第二行").toUtf8());  // CR LF, no BOM
    f.close();
    const QDateTime before = QFileInfo(path).lastModified();
    QThread::msleep(20);
    EXPECT_EQ(save_file(path, QStringLiteral("第一行\n第二行")), 2);
    EXPECT_EQ(QFileInfo(path).lastModified(), before);
    EXPECT_EQ(save_file(path, QStringLiteral("第一行\n第二行\n")), 1);  // exact comparison
    // An existing empty file is always written.
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    QFile e(empty);
    e.open(QIODevice::WriteOnly);
    e.close();
    EXPECT_EQ(save_file(empty, QString()), 1);
    EXPECT_EQ(read_mirror_file(path).first, QStringLiteral("第一行\n第二行\n"));
}

TEST(MirrorFile, UnwritableTargetThrowsForTheCatchAllLine) {
    QTemporaryDir dir;
    EXPECT_THROW(
        save_file(dir.filePath(QStringLiteral("missing/folder/x.txt")), QStringLiteral("t")),
        std::runtime_error);
}

// Titles Windows cannot hold as file names: the reason is told in Chinese,
// and on Windows nothing is written, so no text goes to a device or under
// another page's name.
TEST(MirrorFile, NamesWindowsForbidsAreRefused) {
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {
        {"CON.txt", true},    {"con.wiki", true},    {"NUL", true},        {"COM1.txt", true},
        {"lpt9.lua", true},   {"零件_2_Foo.", true}, {"页面 .txt ", true}, {"CONSOLE.txt", false},
        {"a_2_b.txt", false}, {"Foo..txt", false},   {"首页.txt", false},  {"问号?.txt", true},
        {"a:b.txt", true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Joined by hand: QDir reads "a:b.txt" as a path on drive "a:".
        const QString path = dir.path() + QLatin1Char('/') + QString::fromUtf8(c.name);
        const QString problem = windows_name_problem(path);
        EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
#ifdef Q_OS_WIN
        if (c.refused) {
            try {
                save_file(path, QStringLiteral("正文"));
                ADD_FAILURE() << "written";
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(QString::fromStdString(e.what()).contains(QStringLiteral("Windows")));
            }
        } else {
            EXPECT_EQ(save_file(path, QStringLiteral("正文")), 1);
        }
#endif
    }
#ifdef Q_OS_WIN
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
#endif
}
