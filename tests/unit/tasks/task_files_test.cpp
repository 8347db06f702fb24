// Folder walks, image listing and title-list reading of the list-driven tasks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <mutex>

#include "app/program_settings.h"
#include "cli_harness.h"
#include "project/project_record.h"
#include "recording_output.h"
#include "tasks/image_upload_task.h"
#include "tasks/page_move_task.h"
#include "tasks/page_selection.h"
#include "tasks/task_runner.h"
#include "tasks/text_push_task.h"
#include "text/read_file.h"

using namespace zelvo;

namespace {

// Parent folders are made first, so a test can name a nested file in one call. The ASSERT works
// because the function returns void, and on a failed open it leaves put but not the calling test.
// The QFile closes when put returns, so the bytes are on disk before the code under test reads
// them.
void put(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The order of the entries is kept, so comparing the result checks the order of the walk as well,
// unless the test sorts it first.
QStringList names(const std::vector<TextFileEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.name;
    return out;
}

}  // namespace

TEST(TextTask, FileNamesMapToPagesByExtension) {
    struct Case {
        const char* file;
        const char* prefix;
        const char* page;
    };
    // An empty page means the file gives no page: an unlisted extension, no extension, or nothing
    // before the dot. Extensions match in either case, but a.JSON becomes a.json while x.JS keeps
    // its capitals. The prefix goes after the namespace, as in 模块:a/m, and just the last extension
    // is cut, so a.b.wiki gives a.b.
    const std::vector<Case> cases = {
        {"a.JSON", "", "Data:a.json"},
        {"x.JS", "", "Gadget:x.JS"},
        {"s.css", "p/", "Gadget:p/s.css"},
        {"m.lua", "a/", "模块:a/m"},
        {"c.wiki", "a/b/", "a/b/c"},
        {"h.HTML", "", "Html:h"},
        {"readme.txt", "", ""},
        {".lua", "", ""},
        {"noext", "", ""},
        {"a.b.wiki", "", "a.b"},
        {"Template_2_Foo_1_doc.wiki", "", "Template_2_Foo_1_doc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_page_name(QString::fromUtf8(c.file), QString::fromUtf8(c.prefix)),
                  QString::fromUtf8(c.page))
            << c.file;
}

TEST(TextTask, FolderWalkWithAndWithoutSubpages) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    put(root + QStringLiteral("/a/b.lua"));
    put(root + QStringLiteral("/a/b/c.wiki"));
    put(root + QStringLiteral("/top.wiki"));
    put(root + QStringLiteral("/skip.txt"));

    // The first flag lets the walk enter subfolders and the second puts the folder path into the
    // page name. With both off, top.wiki alone is left, since skip.txt maps to no page.
    EXPECT_EQ(names(get_text_dirlist(root, false, false)), QStringList{QStringLiteral("top")});
    EXPECT_EQ(
        names(get_text_dirlist(root, true, true)),
        (QStringList{QStringLiteral("a/b/c"), QStringLiteral("模块:a/b"), QStringLiteral("top")}));
    // Without the path in the names, a/b/c.wiki shrinks to c and a/b.lua to 模块:b. Folders and
    // files are walked together in name order, so folder b comes before b.lua.
    EXPECT_EQ(names(get_text_dirlist(root, true, false)),
              (QStringList{QStringLiteral("c"), QStringLiteral("模块:b"), QStringLiteral("top")}));
}

TEST(TextTask, DuplicateRuleComparesOnlyWithEarlierEntries) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    // "a.lua" is listed before folder "b", which repeats it: b is left out.
    put(root + QStringLiteral("/a.lua"));
    put(root + QStringLiteral("/b/a.lua"));
    // This file repeats nothing, yet it is missing from the expected names: one clash drops the
    // whole folder b, not just the clashing file.
    put(root + QStringLiteral("/b/other.lua"));
    // Folder "c" is listed before "d.lua", which it repeats: both stay.
    put(root + QStringLiteral("/c/d.lua"));
    put(root + QStringLiteral("/d.lua"));
    test::RecordingOutput out;
    // The runner carries the duplicate message to out, where the test reads it back.
    TaskRunner runner(out, ProjectRecord(), nullptr);
    const auto entries = get_text_dirlist(root, true, false, QString(), &runner);
    EXPECT_EQ(names(entries), (QStringList{QStringLiteral("模块:a"), QStringLiteral("模块:d"),
                                           QStringLiteral("模块:d")}));
    EXPECT_EQ(out.lines(),
              std::vector<QString>{QStringLiteral("出现重名文件，文件名：模块:a，请检查")});
    // With sub-page naming no check is made.
    EXPECT_EQ(get_text_dirlist(root, true, true).size(), 5u);
}

// A text folder deeper than the old 260-character limit of Windows: its
// files are found and read.
TEST(TextTask, AFolderOfMoreThan260CharactersIsWalkedAndRead) {
    QTemporaryDir tmp;
    // Each pass of the loop adds 21 characters, so the path ends at 300 to 320 while every single
    // folder name stays short enough for the file system.
    QString root = tmp.path();
    while (root.size() < 300) root += QStringLiteral("/很长的文本文件夹名称很长的文本文件夹名称");
    put(root + QStringLiteral("/模块/甲.lua"), "return {}");
    put(root + QStringLiteral("/乙.wiki"), "正文");
    const std::vector<TextFileEntry> found = get_text_dirlist(root, true, true);
    QStringList got = names(found);
    // Sorting takes the walk order out of this test. In 模块:模块/甲 the first 模块 is the namespace
    // given by .lua and the second is the folder.
    got.sort();
    ASSERT_EQ(got, (QStringList{QStringLiteral("乙"), QStringLiteral("模块:模块/甲")}));
    for (const TextFileEntry& e : found) {
        SCOPED_TRACE(e.path.toStdString());
        const auto [text, ok] = read_file(e.path);
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, e.name == QStringLiteral("乙") ? QStringLiteral("正文")
                                                       : QStringLiteral("return {}"));
    }
}

TEST(TextTask, WalkSurvivesLinkLoopsAndMissingFolders) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    put(root + QStringLiteral("/x/y.wiki"));
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/x/loop")));
    // The link leads from x back to the root, so following it would find y.wiki again as
    // x/loop/x/y and so on without end. A size of 1 shows that the page is listed once.
    EXPECT_EQ(get_text_dirlist(root, true, true).size(), 1u);
    EXPECT_TRUE(get_text_dirlist(root + QStringLiteral("/gone"), true, true).empty());
}

TEST(TextTask, OneFolderLinkedUnderTwoPrefixesIsPushedUnderBoth) {
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut there, a .lnk file and no folder, and wine
    // makes no folder links to walk through.
    GTEST_SKIP() << "folder links are a Unix case";
#endif
    QTemporaryDir tmp;
    const QString root = tmp.path();
    put(root + QStringLiteral("/shared/m.lua"));
    QDir().mkpath(root + QStringLiteral("/push"));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/shared"), root + QStringLiteral("/push/a")));
    // Both links lead to the same folder, so a walk that remembered every folder it had ever seen
    // would lose b/m. A folder may be refused just when it is already open further up the current
    // path, which is what stops a/up.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/shared"), root + QStringLiteral("/push/b")));
    // A link back up still stops the walk.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/push"), root + QStringLiteral("/shared/up")));
    EXPECT_EQ(names(get_text_dirlist(root + QStringLiteral("/push"), true, true)),
              (QStringList{QStringLiteral("模块:a/m"), QStringLiteral("模块:b/m")}));
}

TEST(MoveList, RepeatedTitlesEmptyTargetsAndAnyExtension) {
    QTemporaryDir tmp;
    // A workbook whatever the file is called: "pages.TXT" is no text list.
    const QString path = tmp.path() + QStringLiteral("/pages.TXT");
    // The null cell stands for an empty target and the number 12 has to come back as the text
    // "12". The third row repeats A, so its target Z replaces X in the first place of the list.
    ASSERT_TRUE(test::write_xlsx(
        path, test::CliJson::array(
                  {{{"name", "移动"},
                    {"rows",
                     test::xlsx_rows(
                         {{"A", "X"}, {"B", "Y"}, {"A", "Z"}, {"C", nullptr}, {12, "数字"}})}}})));
    // Starting from true makes the later check for false prove that read_move_list wrote the flag.
    // The second workbook then has to turn it back to true.
    bool one_column = true;
    const auto rows = read_move_list(path, &one_column);
    ASSERT_TRUE(rows.ok());
    EXPECT_FALSE(one_column);
    QStringList got;
    for (const MoveRow& r : *rows) got << r.from + QStringLiteral("->") + r.to;
    // A keeps its first place and takes its last target; C has an empty one.
    EXPECT_EQ(got, (QStringList{QStringLiteral("A->Z"), QStringLiteral("B->Y"),
                                QStringLiteral("C->"), QStringLiteral("12->数字")}));

    const QString single = tmp.path() + QStringLiteral("/one.xlsx");
    ASSERT_TRUE(test::write_xlsx(
        single,
        test::CliJson::array({{{"name", "S"}, {"rows", test::xlsx_rows({{"A"}, {"B"}})}}})));
    ASSERT_TRUE(read_move_list(single, &one_column).ok());
    EXPECT_TRUE(one_column);
}

TEST(UploadTask, OnlyLowerCaseImageTypesDirectlyInTheFolder) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    for (const char* f :
         {"b.png", "a.jpg", "c.jpeg", "d.gif", "e.PNG", "noext", "dot.", "f.webp", "sub/g.png"})
        put(root + QLatin1Char('/') + QString::fromLatin1(f));
    QStringList got;
    for (const auto& i : list_upload_images(root)) got << i.name + QLatin1Char('=') + i.type;
    // The files were created with b before a, so this also checks sorting by name. e.PNG fails on
    // its capitals, f.webp on its type, and sub/g.png because subfolders are not entered.
    EXPECT_EQ(got, (QStringList{QStringLiteral("a.jpg=jpg"), QStringLiteral("b.png=png"),
                                QStringLiteral("c.jpeg=jpeg"), QStringLiteral("d.gif=gif")}));
    // The list is split at the comma without trimming, so the space before B stays inside the
    // link.
    EXPECT_EQ(upload_category_text(QStringLiteral("A, B")),
              QStringLiteral("[[Category:A]][[Category: B]]"));
    EXPECT_EQ(upload_category_text(QString()), QString());
}

TEST(TitleList, EncodingsAndLineRules) {
    QTemporaryDir tmp;
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList titles;
    };
    const QByteArray gbk =
        QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("首页\r\n模板:甲"));
    // The literals are split after a hex escape because a following A, B or C would be read as
    // another hex digit. Byte strings with zeros inside need an explicit length, or they would end
    // at the first zero. In the first case CR LF, a lone CR and a lone LF each end a line, outer
    // blanks including the ideographic space are trimmed, and blank lines vanish. Bytes in UTF-16
    // or in no readable encoding give an empty list instead of garbled titles.
    const std::vector<Case> cases = {
        {"utf-8 with CR LF, blanks, ideographic space",
         QByteArray(" A \r\n\r\n\xe3\x80\x80"
                    "B\xe3\x80\x80\rC\n"),
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
        {"byte-order mark stays",
         QByteArray("\xef\xbb\xbf"
                    "A\nB"),
         {QStringLiteral("\ufeffA"), QStringLiteral("B")}},
        {"GBK", gbk, {QStringLiteral("首页"), QStringLiteral("模板:甲")}},
        {"UTF-16 with BOM",
         QByteArray("\xff\xfe"
                    "A\0\n\0",
                    6),
         {}},
        {"UTF-16 without BOM", QByteArray("A\0B\0", 4), {}},
        {"random bytes", QByteArray("\x81\xff\xfe\x80\x00\x9f\xc3", 7), {}},
        {"empty", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.path() + QStringLiteral("/l.txt");
        // Every case reuses one file. Opening it with WriteOnly truncates it, so nothing of a
        // longer earlier case remains, which the empty case depends on.
        put(path, c.bytes);
        EXPECT_EQ(get_txt_page_list(path), c.titles);
    }
    EXPECT_TRUE(get_txt_page_list(tmp.path() + QStringLiteral("/missing.txt")).isEmpty());
}

TEST(Runner, UnreachableWikiEndsOnceWithTheConnectionLine) {
    // Names under localhost stay on this machine and port 1 normally has no listener, so the
    // connection fails without any outside network.
    qputenv("ZELVOWIKI_URL_PATTERN", "https://{key}.farm.localhost:1/");
    ProgramSettings::set_current(ProgramSettings::load(QStringLiteral("/nonexistent")));
    ProjectRecord rec = rebuild_record(
        open_project_record(nlohmann::ordered_json{{"wikikey", "abc"}, {"order", "上传图片"}}));
    test::RecordingOutput out;
    TaskRunner runner(out, rec, nullptr);
    runner.stop();  // before the facade exists: no failure, the run still ends with -1
    EXPECT_EQ(runner.run(), -1);
    // Comparing the whole list checks that the end was reported exactly once, even though stop
    // came before run.
    EXPECT_EQ(out.ends(), std::vector<int>{-1});
    const std::vector<QString> lines = out.lines();
    // The next check reads the second line from the end, so a shorter list has to stop the test
    // here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("ABC Wiki不存在 或 连接错误，请检查。"));
    // Every run, one that could not start included, ends with its counts.
    EXPECT_EQ(lines.back(), QStringLiteral("统计：完成 0，无改动 0，跳过 0，失败 0。"));
    // Code 1 gives no message, while -2 gives one that names the wiki and the missing bot right.
    EXPECT_TRUE(TaskRunner::rights_message(1, QStringLiteral("A")).isEmpty());
    EXPECT_TRUE(TaskRunner::rights_message(-2, QStringLiteral("A"))
                    .contains(QStringLiteral("在A Wiki拥有【机器人】权限")));
}
