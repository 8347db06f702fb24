// Each task end to end through zelvowiki_cli against the local wiki farm.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTextCodec>

#include "signed_in_cli.h"
#include "text/qt_text.h"

using namespace zelvo::test;
using Json = nlohmann::ordered_json;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

// Counts plain substring matches, so a needle must be specific: "50 个页面" would also match inside
// "150 个页面". The batch sizes used below keep clear of that.
int count_of(const QString& text, const QString& needle) { return text.count(needle); }

}  // namespace

// Adds nothing to the fixture; it only gives these tests their suite name. They all drive the
// program through the inherited `cli`, which also reads pages back from the wiki.
class TasksE2E : public zelvo::test::SignedInCli {};

// Runs one order twice over an untouched folder. The first run must create the pages and purge the
// listed ones; the second must not print a single page result.
TEST_F(TasksE2E, TextFolderPushedTwiceSendsNothingTheSecondTime) {
    const QString t = QStringLiteral("Rt") + cli->tag();
    const QString src = cli->path(QStringLiteral("src"));
    // The extension picks the namespace: a .lua file lands in 模块. The trailing CR LF is there on
    // purpose, as the page text read back below has to come without it.
    write_bytes(src + QStringLiteral("/%1Mod.lua").arg(t), "return { n = 1 }\r\n");
    // With text_convert_name on, "_2_" in a file name becomes ":" and "_1_" becomes "/", so this
    // file is the page Template:…Box/doc.
    write_bytes(src + QStringLiteral("/Template_2_%1Box_1_doc.wiki").arg(t), "文档");
    // The extension in capitals must still be accepted, and the title comes out with a lower-case
    // ".json".
    write_bytes(src + QStringLiteral("/%1Data.JSON").arg(t), "{\"a\": 1}");
    write_bytes(src + QStringLiteral("/readme.txt"), "ignored");
    write_bytes(src + QStringLiteral("/%1Empty.wiki").arg(t), "");
    // text_subdir brings in files of subfolders and text_subpage keeps the folder in the title,
    // which gives the page "…Dir/Inner".
    write_bytes(src + QStringLiteral("/%1Dir/Inner.wiki").arg(t), "inner");
    QStringList purge;
    // 250 titles, joined with "|" in the order, show the splitting of purges: two requests of 100
    // and a last one of 50.
    for (int i = 0; i < 250; ++i) purge << QStringLiteral("%1P%2").arg(t).arg(i);
    const QString id = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))},
                                   {"text_subdir", true},
                                   {"text_subpage", true},
                                   {"text_convert_name", true},
                                   {"pagelist", to_utf8(purge.join(QLatin1Char('|')))}}));
    ASSERT_FALSE(id.isEmpty());
    CliResult first = cli->run({QStringLiteral("run"), id});
    // The unreadable empty file gets its own line in the output but does not turn the exit code
    // into a failure.
    EXPECT_EQ(first.code, 0) << to_utf8(first.out) << to_utf8(first.err);
    // The four are the Lua module, the template documentation, the JSON page and the page in the
    // subfolder. readme.txt has no page extension and the empty file is not sent.
    EXPECT_EQ(count_of(first.out, QStringLiteral("更新完成")), 4) << to_utf8(first.out);
    EXPECT_TRUE(first.out.contains(QStringLiteral("文件< %1Empty >没有成功读取").arg(t)));
    EXPECT_EQ(count_of(first.out, QStringLiteral("100 个页面的刷新缓存申请提交完毕")), 2)
        << to_utf8(first.out);
    EXPECT_EQ(count_of(first.out, QStringLiteral("50 个页面的刷新缓存申请提交完毕")), 1);
    EXPECT_TRUE(first.out.contains(QStringLiteral("======运行脚本·完成======")));
    // value_or turns a missing page into an empty string, so the check fails with a readable
    // mismatch instead of reading an empty optional.
    EXPECT_EQ(cli->page_text(QStringLiteral("模块:%1Mod").arg(t)).value_or(QString()),
              QStringLiteral("return { n = 1 }"));
    EXPECT_EQ(cli->page_text(QStringLiteral("Template:%1Box/doc").arg(t)).value_or(QString()),
              QStringLiteral("文档"));
    EXPECT_TRUE(cli->page_text(QStringLiteral("Data:%1Data.json").arg(t)));
    EXPECT_TRUE(cli->page_text(QStringLiteral("%1Dir/Inner").arg(t)));

    // The same order id is run again with the same files, so any page line now would come from a
    // needless edit.
    CliResult second = cli->run({QStringLiteral("run"), id});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(count_of(second.out, QStringLiteral("更新完成")), 0) << to_utf8(second.out);
    // The closing brackets limit the match to page lines; a totals line such as "无改动 0" must not
    // count. With both counts at zero, no page was even submitted to find out that it was
    // unchanged.
    EXPECT_EQ(count_of(second.out, QStringLiteral("]] 无改动")), 0) << to_utf8(second.out);
}

// Without text_subpage the folder name is not part of the title, so a.lua and zz/a.lua both claim
// 模块:a. The order must report the clash and leave out the whole folder zz, including b.lua, which
// clashes with nothing.
TEST_F(TasksE2E, DuplicateNamesWithoutSubpagesLeaveTheFolderOut) {
    const QString t = QStringLiteral("Rt") + cli->tag();
    const QString src = cli->path(QStringLiteral("dup"));
    write_bytes(src + QStringLiteral("/a%1.lua").arg(t), "return 1");
    write_bytes(src + QStringLiteral("/zz/a%1.lua").arg(t), "return 2");
    write_bytes(src + QStringLiteral("/zz/b%1.lua").arg(t), "return 3");
    const QString id = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))},
                                   {"text_subdir", true}}));
    CliResult r = cli->run({QStringLiteral("run"), id});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("出现重名文件，文件名：模块:a%1，请检查").arg(t)))
        << to_utf8(r.out);
    // One update out of three files: together with the missing B page below, it shows that only
    // one of the two clashing files was pushed.
    EXPECT_EQ(count_of(r.out, QStringLiteral("更新完成")), 1) << to_utf8(r.out);
    // The title is asked for with a capital B because MediaWiki by default stores titles with
    // their first letter in upper case.
    EXPECT_FALSE(cli->page_text(QStringLiteral("模块:B%1").arg(t)));
}

// Of the five files only a, b and the empty one are picked up, which is the 3 in the output: the
// .PNG in capitals and the file in the subfolder are passed over. Two uploads succeed and the
// empty file is the one failure.
TEST_F(TasksE2E, ImagesWithCategoriesKeepFileAndOverwrite) {
    const QString t = QStringLiteral("Rt") + cli->tag();
    const QString dir = cli->path(QStringLiteral("img"));
    write_bytes(dir + QStringLiteral("/%1a.png").arg(t), tiny_png(qHash(t) + 1));
    write_bytes(dir + QStringLiteral("/%1b.png").arg(t), tiny_png(qHash(t) + 2));
    write_bytes(dir + QStringLiteral("/%1c.PNG").arg(t), tiny_png(qHash(t) + 3));
    write_bytes(dir + QStringLiteral("/%1zero.png").arg(t), QByteArray());
    write_bytes(dir + QStringLiteral("/sub/%1d.png").arg(t), tiny_png(qHash(t) + 4));
    // The comma separates two categories; each must appear as its own link on the file page, in
    // this order.
    const QString id = cli->import_project(
        cli_project("上传图片", {{"upload_dir", to_utf8(dir)}, {"upload_category", "猫,狗"}}));
    CliResult r = cli->run({QStringLiteral("run"), id});
    // The empty image is refused by the wiki: the run ends, with one failure.
    EXPECT_EQ(r.code, kRunSomeFailed) << to_utf8(r.out);
    EXPECT_TRUE(r.out.contains(QStringLiteral("统计：完成 2，无改动 0，跳过 0，失败 1。")))
        << to_utf8(r.out);
    EXPECT_TRUE(r.out.contains(QStringLiteral("共有 3 张图片需要上传。"))) << to_utf8(r.out);
    EXPECT_EQ(count_of(r.out, QStringLiteral("上传完毕")), 2) << to_utf8(r.out);
    EXPECT_FALSE(QFileInfo::exists(
        dir + QStringLiteral("/%1a.png").arg(t)));  // outbox: removed after upload
    // Uploaded files are removed from the folder, so a file still present here was never taken as
    // an image to upload.
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/%1c.PNG").arg(t)));
    EXPECT_TRUE(QFileInfo::exists(
        dir + QStringLiteral("/%1zero.png").arg(t)));  // refused by the wiki, kept
    const auto page = cli->page_text(QStringLiteral("File:%1a.png").arg(t));
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains(QStringLiteral("[[Category:猫]][[Category:狗]]"))) << to_utf8(*page);

    // Again with the same name: skipped without overwrite (and the file stays),
    // uploaded with overwrite and keep-file.
    write_bytes(dir + QStringLiteral("/%1a.png").arg(t), tiny_png(qHash(t) + 5));
    // The refused image was kept and would be tried again in the later runs. With it gone, a.png
    // is the only candidate left, as b.png was removed after its upload.
    QFile::remove(dir + QStringLiteral("/%1zero.png").arg(t));
    r = cli->run({QStringLiteral("run"), id});
    EXPECT_TRUE(r.out.contains(QStringLiteral("“文件:%1a.png”已经存在，跳过上传。").arg(t)))
        << to_utf8(r.out);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/%1a.png").arg(t)));
    // A second order is needed because the options belong to the order; the first one has neither
    // overwrite nor keep-file set.
    const QString id2 = cli->import_project(cli_project(
        "上传图片",
        {{"upload_dir", to_utf8(dir)}, {"upload_overwrite", true}, {"upload_keepfile", true}}));
    r = cli->run({QStringLiteral("run"), id2});
    EXPECT_EQ(count_of(r.out, QStringLiteral("上传完毕")), 1) << to_utf8(r.out);
    // The first run removed this file after its upload, so its presence now is the effect of
    // upload_keepfile.
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/%1a.png").arg(t)));
}

TEST_F(TasksE2E, DeleteAndRestoreFromTextListsAndWorkbook) {
    const QString t = QStringLiteral("Rt") + cli->tag();
    const QString a = t + QStringLiteral("删除甲");
    const QString b = t + QStringLiteral("删除乙");
    const QString src = cli->path(QStringLiteral("del-src"));
    write_bytes(src + QStringLiteral("/%1.wiki").arg(a), "甲");
    write_bytes(src + QStringLiteral("/%1.wiki").arg(b), "乙");
    const QString push = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
    // The pages have to exist before the deletion is tested, otherwise the checks that they are
    // gone would pass without any work done.
    ASSERT_EQ(cli->run({QStringLiteral("run"), push}).code, 0);
    ASSERT_TRUE(cli->page_text(a));

    // A GBK list with CR LF, blank lines and blanks around the titles.
    const QString list = cli->path(QStringLiteral("list.txt"));
    // U+3000 is the full-width space; it must be trimmed like the ordinary blanks, or the second
    // title would not match its page.
    write_bytes(list, QTextCodec::codecForName("GBK")->fromUnicode(
                          QStringLiteral("  %1 \r\n\r\n\u3000%2\r\n").arg(a, b)));
    // No del_mode is given, and the default is to delete; the restoring order below sets it to 1.
    const QString del =
        cli->import_project(cli_project("批量删除 / 恢复", {{"del_path", to_utf8(list)}}));
    CliResult r = cli->run({QStringLiteral("run"), del});
    EXPECT_EQ(r.code, 0) << to_utf8(r.out);
    EXPECT_EQ(count_of(r.out, QStringLiteral("删除完成")), 2) << to_utf8(r.out);
    EXPECT_FALSE(cli->page_text(a));
    EXPECT_FALSE(cli->page_text(b));

    const QString book = cli->path(QStringLiteral("restore.xlsx"));
    // A row that starts with "!" is a comment, so these three rows give two titles to restore.
    ASSERT_TRUE(write_workbook(book, {{a}, {QStringLiteral("!注释")}, {b}}));
    const QString undel = cli->import_project(
        cli_project("批量删除 / 恢复", {{"del_path", to_utf8(book)}, {"del_mode", 1}}));
    r = cli->run({QStringLiteral("run"), undel});
    EXPECT_EQ(r.code, 0) << to_utf8(r.out);
    EXPECT_EQ(count_of(r.out, QStringLiteral("恢复完成")), 2) << to_utf8(r.out);
    EXPECT_EQ(cli->page_text(a).value_or(QString()), QStringLiteral("甲"));

    // Lists that give no title end the run with -1 and no edit.
    for (const QByteArray& bytes :
         {QByteArray("\xff\xfe\x41\x00\x42\x00", 6), QByteArray("\x81\xff\xfe\x80\x00\x9f", 6),
          QByteArray(" \r\n\t\r\n")}) {
        // The order holds only the path, so rewriting the file is enough to run it on another
        // list. The byte arrays above that contain a zero byte carry an explicit length, because a
        // C string would end at that byte.
        write_bytes(list, bytes);
        r = cli->run({QStringLiteral("run"), del});
        EXPECT_EQ(r.code, 1) << to_utf8(r.out);
        EXPECT_TRUE(r.out.contains(QStringLiteral("======运行脚本·中止======")));
        EXPECT_EQ(count_of(r.out, QStringLiteral("删除完成")), 0);
    }
}

// Two moves in one workbook: the first page brings its talk page and subpage along, the second
// goes to a title that is already taken. Each option set to a value in the order has its own check
// on the pages afterwards.
TEST_F(TasksE2E, MovesWithTalkSubpagesNoRedirectAndTargetInTheWay) {
    const QString t = QStringLiteral("Rt") + cli->tag();
    const QString src = cli->path(QStringLiteral("mv-src"));
    write_bytes(src + QStringLiteral("/%1Old.wiki").arg(t), "old");
    write_bytes(src + QStringLiteral("/Talk_2_%1Old.wiki").arg(t), "talk");
    write_bytes(src + QStringLiteral("/%1Old_1_Sub.wiki").arg(t), "sub");
    write_bytes(src + QStringLiteral("/%1Second.wiki").arg(t), "second");
    write_bytes(src + QStringLiteral("/%1Blocker.wiki").arg(t), "in the way");
    const QString push = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"text_convert_name", true},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
    ASSERT_EQ(cli->run({QStringLiteral("run"), push}).code, 0);

    const QString book = cli->path(QStringLiteral("move.xlsx"));
    // Column A holds the old title and column B the new one. There is no header row: both rows are
    // moved.
    ASSERT_TRUE(
        write_workbook(book, {{t + QStringLiteral("Old"), t + QStringLiteral("New")},
                              {t + QStringLiteral("Second"), t + QStringLiteral("Blocker")}}));
    const QString mv = cli->import_project(cli_project("批量移动", {{"move_path", to_utf8(book)},
                                                                    {"move_talk", 1},
                                                                    {"move_subpage", 1},
                                                                    {"move_redirect", 0},
                                                                    {"move_delete", 1}}));
    CliResult r = cli->run({QStringLiteral("run"), mv});
    EXPECT_EQ(r.code, 0) << to_utf8(r.out);
    // One line for each workbook row; the talk page and the subpage moved with the first row add
    // none.
    EXPECT_EQ(count_of(r.out, QStringLiteral("已把[[")), 2) << to_utf8(r.out);
    EXPECT_EQ(cli->page_text(t + QStringLiteral("New")).value_or(QString()), QStringLiteral("old"));
    EXPECT_EQ(cli->page_text(QStringLiteral("Talk:%1New").arg(t)).value_or(QString()),
              QStringLiteral("talk"));
    EXPECT_EQ(cli->page_text(t + QStringLiteral("New/Sub")).value_or(QString()),
              QStringLiteral("sub"));
    EXPECT_FALSE(cli->page_text(t + QStringLiteral("Old")));  // no redirect left behind
    // The target now has the text of the moved page, so with move_delete on, the page in the way
    // gave place to it.
    EXPECT_EQ(cli->page_text(t + QStringLiteral("Blocker")).value_or(QString()),
              QStringLiteral("second"));

    // A sheet with one column ends with a clear line.
    const QString one = cli->path(QStringLiteral("one.xlsx"));
    ASSERT_TRUE(write_workbook(one, {{t + QStringLiteral("New")}}));
    const QString mv1 = cli->import_project(cli_project("批量移动", {{"move_path", to_utf8(one)}}));
    r = cli->run({QStringLiteral("run"), mv1});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("缺少新标题所在的B列"))) << to_utf8(r.out);
}

// Signs in with a different account for each case and runs the same upload order. An account that
// fails the check must stop with its message before any work; one that passes must reach the image
// search.
TEST_F(TasksE2E, EachRightsLevelGetsItsMessage) {
    struct Case {
        FarmRole role;
        const char* key;
        const char* line;  // nullptr: the run passes the check
    };
    const std::vector<Case> cases = {
        {FarmRole::BotOnly, "www",
         "账号权限不足，使用更新器的账号在WWW "
         "Wiki拥有【机器人】权限，但没有【管理员】或【行政员】权限。"},
        {FarmRole::Sysop, "www", "账号权限不足，使用更新器的账号必须在WWW Wiki拥有【机器人】权限"},
        // Every name resolves to the farm here, so "no such wiki" is a wiki
        // that does not answer: a closed port.
        {FarmRole::Bot, "nosuchwiki", "NOSUCHWIKI Wiki不存在 或 连接错误，请检查。"},
        {FarmRole::Staff, "www", nullptr},
        {FarmRole::Priv, "www", nullptr},
    };
    // The folder is empty so that a passing account changes nothing on the wiki. The line saying
    // that there are no images then serves as proof that the check was passed.
    const QString dir = cli->path(QStringLiteral("empty-img"));
    QDir().mkpath(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(cli->login(c.role));
        Json p = cli_project("上传图片", {{"upload_dir", to_utf8(dir)}});
        p["wikikey"] = c.key;
        const QString id = cli->import_project(p);
        // Kept so that the closed port applies to a single run. It is put back before the results
        // are checked, and the next case signs in with the usual address again.
        const QString pattern = cli->env.value(QStringLiteral("ZELVOWIKI_URL_PATTERN"));
        // Wrapped in std::string to compare the text; == on two char pointers would compare
        // addresses.
        if (std::string(c.key) == "nosuchwiki")
            cli->env.insert(QStringLiteral("ZELVOWIKI_URL_PATTERN"),
                            QStringLiteral("https://{key}.farm.localhost:1/"));
        CliResult r = cli->run({QStringLiteral("run"), id});
        cli->env.insert(QStringLiteral("ZELVOWIKI_URL_PATTERN"), pattern);
        if (c.line) {
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.line))) << to_utf8(r.out);
            EXPECT_FALSE(r.out.contains(QStringLiteral("没有需要上传的图片。")));
        } else {
            EXPECT_EQ(r.code, 0) << to_utf8(r.out);
            EXPECT_TRUE(r.out.contains(QStringLiteral("没有需要上传的图片。")));
        }
    }
}

TEST_F(TasksE2E, CtrlCStopsTheRunAndTheRestIsDropped) {
    const QString t = QStringLiteral("Rt") + cli->tag();
    const QString src = cli->path(QStringLiteral("stop"));
    for (int i = 0; i < 30; ++i)
        write_bytes(src + QStringLiteral("/%1S%2.wiki").arg(t).arg(i), QByteArray::number(i));
    Json p =
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}});
    // One worker and a pause keep most of the 30 pages waiting when the stop arrives. With faster
    // settings the order could finish first and leave nothing to drop.
    p["thread_num"] = 1;
    p["sleep_time"] = 2;
    const QString id = cli->import_project(p);
    bool seen = false;
    const CliResult r = cli->run_and_interrupt(id, {QStringLiteral("更新完成")}, &seen);
    // If the first finished page was never seen, no interrupt was sent at the intended moment and
    // the checks below would say nothing about stopping.
    ASSERT_TRUE(seen) << r.dump();
    const QString& out = r.out;
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.code, kRunStopped);
    EXPECT_TRUE(out.contains(QStringLiteral("======停止运行======")));
    EXPECT_TRUE(out.contains(QStringLiteral("请等待脚本运行完已经开始的任务…")));
    EXPECT_TRUE(out.contains(stopped_line()));
    // Not exactly one: pages already begun are allowed to finish, and some may be done between the
    // trigger line and the stop. Fewer than 10 of 30 still shows that the queue was dropped.
    EXPECT_LT(count_of(out, QStringLiteral("更新完成")), 10) << r.dump();
}
