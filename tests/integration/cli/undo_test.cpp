// zelvowiki_cli undo on the local farm: a text run, a template run, a delete
// run, a move run and an upload run are taken back until the wiki is as it
// was, except a page another account edited after the run, which keeps that
// edit and is named in the output; an undo with --dry-run sends nothing, and
// an undo is undone too.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <functional>

#include "journal/run_journal.h"
#include "net/http_transport.h"
#include "signed_in_cli.h"
#include "text/qt_text.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

class RunUndo : public SignedInCli {
protected:
    // A text-push project of its own over `files` (title -> text), written
    // into `folder`, with `extra` keys beside the usual ones; its id.
    static QString text_project(const QString& folder, const std::map<QString, QByteArray>& files,
                                CliHarness& by, CliJson extra = CliJson::object()) {
        const QString src = by.path(folder);
        for (const auto& [title, text] : files)
            write_bytes(src + QLatin1Char('/') + title + QStringLiteral(".wiki"), text);
        CliJson keys = {{"upload_dir", to_utf8(src)},
                        {"text_convert_name", true},
                        {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}};
        for (auto it = extra.begin(); it != extra.end(); ++it) keys[it.key()] = it.value();
        return by.import_project(cli_project("以文本更新", keys));
    }

    // A text push of `files` (title -> text) through a project of its own.
    void push(const QString& folder, const std::map<QString, QByteArray>& files, CliHarness& by) {
        const QString id = text_project(folder, files, by);
        ASSERT_FALSE(id.isEmpty());
        const CliResult r = by.run_project(id);
        ASSERT_EQ(r.code, kRunDone) << r.dump();
    }

    // The id of the newest run of this base folder.
    QString last_run() const {
        QDir dir(RunJournal::folder(cli->base()));
        const QStringList names =
            dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QString() : QFileInfo(names.last()).completeBaseName();
    }
    JournalReading journal_of(const QString& run_id) const {
        auto r = read_journal_file(
            QDir(RunJournal::folder(cli->base())).filePath(run_id + QStringLiteral(".jsonl")));
        EXPECT_TRUE(r);
        return r ? *r : JournalReading();
    }

    CliResult undo(const QString& run_id, bool dry = false) const {
        QStringList args = {QStringLiteral("undo"), run_id};
        if (dry) args << QStringLiteral("--dry-run");
        return cli->run(args);
    }

    // SHA-1 of the current version of a file (empty when there is none).
    std::string file_sha1(const QString& name) const {
        const FarmEnv& farm = FarmEnv::instance();
        HttpTransport transport(farm.ca_bundle());
        HttpRequest req;
        req.url = farm.api_url("www");
        req.query = {{"action", "query"},    {"titles", "File:" + to_utf8(name)},
                     {"prop", "imageinfo"},  {"iiprop", "sha1"},
                     {"formatversion", "2"}, {"format", "json"}};
        const HttpResponse r = transport.perform(req);
        EXPECT_TRUE(r.ok) << r.error;
        const auto answer = RunJournal::Json::parse(r.body, nullptr, false);
        const auto& pages = answer["query"]["pages"];
        if (!pages.is_array() || pages.empty() || !pages[0].contains("imageinfo")) return {};
        return pages[0]["imageinfo"][0].value("sha1", "");
    }

    QString page(const char* name) const {
        return QStringLiteral("Ru") + cli->tag() + QString::fromUtf8(name);
    }

    // What a run killed right after its requests went out leaves: every
    // planned and sent line, no answer and no end.
    void lose_answers(const QString& run_id) const {
        const QString path =
            QDir(RunJournal::folder(cli->base())).filePath(run_id + QStringLiteral(".jsonl"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray kept;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const auto json = RunJournal::Json::parse(line.toStdString(), nullptr, false);
            const std::string kind = json.value("kind", "");
            if (kind == "result" || kind == "end") continue;
            kept += line + '\n';
        }
        file.close();
        write_bytes(path, kept);
    }
    // The run ids of this base folder, oldest first.
    QStringList journals_of_base() const {
        QDir dir(RunJournal::folder(cli->base()));
        QStringList out;
        for (const QString& name :
             dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name))
            out << QFileInfo(name).completeBaseName();
        return out;
    }
    CliResult undo_unended(const QString& run_id) const {
        return cli->run({QStringLiteral("undo"), run_id, QStringLiteral("--yes")});
    }
};

TEST_F(RunUndo, ATextRunIsTakenBackButAPageEditedSinceKeepsThatEdit) {
    const QString kept = page("甲"), other = page("乙"), created = page("丙");
    push(QStringLiteral("before"), {{kept, "甲的原文"}, {other, "乙的原文"}}, *cli);
    push(QStringLiteral("run"), {{kept, "甲的新文"}, {other, "乙的新文"}, {created, "丙的新文"}},
         *cli);
    const QString run = last_run();
    ASSERT_FALSE(run.isEmpty());

    // Another account edits one of the pages after the run.
    CliHarness someone(FarmEnv::instance());
    ASSERT_TRUE(someone.login(FarmRole::Priv));
    push(QStringLiteral("other"), {{other, "他人的修改"}}, someone);

    const CliResult dry = undo(run, true);
    EXPECT_EQ(dry.code, kRunDone) << dry.dump();
    EXPECT_TRUE(dry.has(QStringLiteral("[[%1]] 模拟运行：将修改（未发送）。").arg(kept)))
        << dry.dump();
    EXPECT_TRUE(dry.has(QStringLiteral("[[%1]] 模拟运行：将删除（未发送）。").arg(created)));
    const QString undo_dry = last_run();
    EXPECT_TRUE(journal_of(undo_dry).of_kind("sent").empty());
    EXPECT_EQ(cli->page_text(kept).value_or(QString()), QStringLiteral("甲的新文"));
    EXPECT_EQ(cli->page_text(created).value_or(QString()), QStringLiteral("丙的新文"));

    const CliResult real = undo(run);
    EXPECT_EQ(real.code, kRunDone) << real.dump();
    EXPECT_TRUE(real.has(QStringLiteral("[[%1]] 运行后已被他人修改，未撤销。").arg(other)))
        << real.dump();
    EXPECT_EQ(cli->page_text(kept).value_or(QString()), QStringLiteral("甲的原文"));
    EXPECT_FALSE(cli->page_text(created));
    EXPECT_EQ(cli->page_text(other).value_or(QString()), QStringLiteral("他人的修改"));

    // The undo is a run of the project, journaled as an undo of that run.
    const JournalReading undone = journal_of(last_run());
    EXPECT_EQ(undone.header.value("run_kind", ""), "undo");
    EXPECT_EQ(undone.header.value("undoes", ""), to_utf8(run));
    EXPECT_EQ(undone.header.value("mode", ""), "real");
    EXPECT_EQ(undone.lines.back().value("kind", ""), "end");
}

// A template run merges its call into pages that were there and makes a new
// page; undo gives every page its text from before the run back, except the
// page another account edited since.
TEST_F(RunUndo, ATemplateRunIsTakenBackButAPageEditedSinceKeepsThatEdit) {
    const QString merged = page("模甲"), raced = page("模乙"), created = page("模丙");
    const std::string merged_before = "前言\n{{Wbt undo|a=旧}}\n结尾";
    std::string error;
    ASSERT_TRUE(FarmEnv::instance().seed_pages(
        {{to_utf8(merged), merged_before}, {to_utf8(raced), "{{Wbt undo|a=旧}}"}}, &error))
        << error;
    const QString book = cli->path(QStringLiteral("t.xlsx"));
    ASSERT_TRUE(
        write_xlsx(book, CliJson::array({{{"name", "数据"},
                                          {"rows", xlsx_rows({{"wbt_undo", "__index__", "a"},
                                                              {to_utf8(merged), 1, "新"},
                                                              {to_utf8(raced), 1, "新"},
                                                              {to_utf8(created), 1, "新"}})}}})));
    const QString mirror = cli->path(QStringLiteral("mirror"));
    QDir().mkpath(mirror);
    const QString id = cli->import_project(
        cli_project("上传Excel文件（模板）", {{"template_excel_path", to_utf8(book)},
                                              {"template_tonly", true},
                                              {"template_compare", false},
                                              {"template_wikitext_dir", to_utf8(mirror)}}));
    ASSERT_FALSE(id.isEmpty());
    const CliResult ran = cli->run_project(id);
    ASSERT_EQ(ran.code, kRunDone) << ran.dump();
    const QString run = last_run();
    ASSERT_TRUE(cli->page_text(merged).value_or(QString()).contains(QStringLiteral("a=新")));
    ASSERT_TRUE(cli->page_text(created));

    CliHarness someone(FarmEnv::instance());
    ASSERT_TRUE(someone.login(FarmRole::Priv));
    push(QStringLiteral("other"), {{raced, "他人的修改"}}, someone);

    const CliResult back = undo(run);
    EXPECT_EQ(back.code, kRunDone) << back.dump();
    EXPECT_TRUE(back.has(QStringLiteral("[[%1]] 运行后已被他人修改，未撤销。").arg(raced)))
        << back.dump();
    EXPECT_EQ(cli->page_text(merged).value_or(QString()), QString::fromStdString(merged_before));
    EXPECT_FALSE(cli->page_text(created));
    EXPECT_EQ(cli->page_text(raced).value_or(QString()), QStringLiteral("他人的修改"));
}

TEST_F(RunUndo, DeleteAndMoveRunsAreTakenBack) {
    const QString gone = page("删"), moved = page("移"), target = page("移到");
    const QString talk = QStringLiteral("Talk:") + moved;
    push(QStringLiteral("pages"),
         {{gone, "将被删除"}, {moved, "将被移动"}, {QStringLiteral("Talk_2_") + moved, "讨论"}},
         *cli);

    const QString list = cli->path(QStringLiteral("delete.txt"));
    write_bytes(list, gone.toUtf8());
    const QString del =
        cli->import_project(cli_project("批量删除 / 恢复", {{"del_path", to_utf8(list)}}));
    ASSERT_EQ(cli->run_project(del).code, kRunDone);
    ASSERT_FALSE(cli->page_text(gone));
    const CliResult undel = undo(last_run());
    EXPECT_EQ(undel.code, kRunDone) << undel.dump();
    EXPECT_EQ(cli->page_text(gone).value_or(QString()), QStringLiteral("将被删除"));

    // The move leaves redirects at the old titles of the page and its talk page.
    const QString book = cli->path(QStringLiteral("move.xlsx"));
    ASSERT_TRUE(write_workbook(book, {{moved, target}}));
    const QString mv = cli->import_project(cli_project(
        "批量移动", {{"move_path", to_utf8(book)}, {"move_talk", 1}, {"move_redirect", 1}}));
    ASSERT_EQ(cli->run_project(mv).code, kRunDone);
    ASSERT_EQ(cli->page_text(target).value_or(QString()), QStringLiteral("将被移动"));
    ASSERT_TRUE(cli->page_text(moved).value_or(QString()).contains(target));

    const CliResult back = undo(last_run());
    EXPECT_EQ(back.code, kRunDone) << back.dump();
    EXPECT_EQ(cli->page_text(moved).value_or(QString()), QStringLiteral("将被移动"));
    EXPECT_EQ(cli->page_text(talk).value_or(QString()), QStringLiteral("讨论"));
    EXPECT_FALSE(cli->page_text(target));
    EXPECT_FALSE(cli->page_text(QStringLiteral("Talk:") + target));
}

TEST_F(RunUndo, AnUploadRunGetsTheFormerVersionBackAndItsNewFileDeleted) {
    const QString kept = page("旧图.png"), created = page("新图.png");
    const QString dir = cli->path(QStringLiteral("images"));
    write_bytes(dir + QLatin1Char('/') + kept, tiny_png(1));
    const QString id = cli->import_project(
        cli_project("上传图片", {{"upload_dir", to_utf8(dir)}, {"upload_overwrite", true}}));
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    const std::string before = file_sha1(kept);
    ASSERT_EQ(before, sha1_hex(tiny_png(1)));

    write_bytes(dir + QLatin1Char('/') + kept, tiny_png(2));
    write_bytes(dir + QLatin1Char('/') + created, tiny_png(3));
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    ASSERT_EQ(file_sha1(kept), sha1_hex(tiny_png(2)));
    ASSERT_FALSE(file_sha1(created).empty());

    const CliResult r = undo(last_run());
    EXPECT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_EQ(file_sha1(kept), before);
    EXPECT_TRUE(file_sha1(created).empty());
    EXPECT_FALSE(cli->page_text(QStringLiteral("File:") + created));

    // Undoing the undo gives the run's versions back: its file revert is
    // reverted, its delete restored.
    const CliResult again = undo(last_run());
    EXPECT_EQ(again.code, kRunDone) << again.dump();
    EXPECT_EQ(file_sha1(kept), sha1_hex(tiny_png(2)));
    EXPECT_EQ(file_sha1(created), sha1_hex(tiny_png(3)));
}

// A run whose answers were lost (killed right after its requests went out):
// its undo finds on the wiki which of its writes landed and takes them back,
// for each kind of write.
TEST_F(RunUndo, WritesWhoseAnswersWereLostAreFoundOnTheWikiAndTakenBack) {
    struct Case {
        const char* name;
        // Makes the run (the wiki's state before it is checked by `as_before`).
        std::function<void()> run;
        std::function<void()> as_before;
    };
    const QString kept = page("失甲"), created = page("失丙"), gone = page("失删"),
                  moved = page("失移"), target = page("失移到"), image = page("失图.png");
    const std::vector<Case> cases = {
        {"text",
         [&] {
             push(QStringLiteral("before"), {{kept, "甲的原文"}}, *cli);
             // A text ending in a line feed is stored without it.
             push(QStringLiteral("run"), {{kept, "甲的新文\n"}, {created, "丙的新文\n\n"}}, *cli);
         },
         [&] {
             EXPECT_EQ(cli->page_text(kept).value_or(QString()), QStringLiteral("甲的原文"));
             EXPECT_FALSE(cli->page_text(created));
         }},
        {"delete",
         [&] {
             push(QStringLiteral("del"), {{gone, "将被删除"}}, *cli);
             const QString list = cli->path(QStringLiteral("lost-delete.txt"));
             write_bytes(list, gone.toUtf8());
             const QString id =
                 cli->import_project(cli_project("批量删除 / 恢复", {{"del_path", to_utf8(list)}}));
             ASSERT_EQ(cli->run_project(id).code, kRunDone);
             ASSERT_FALSE(cli->page_text(gone));
         },
         [&] { EXPECT_EQ(cli->page_text(gone).value_or(QString()), QStringLiteral("将被删除")); }},
        {"move",
         [&] {
             push(QStringLiteral("mv"), {{moved, "将被移动"}}, *cli);
             const QString book = cli->path(QStringLiteral("lost-move.xlsx"));
             ASSERT_TRUE(write_workbook(book, {{moved, target}}));
             const QString id = cli->import_project(
                 cli_project("批量移动", {{"move_path", to_utf8(book)}, {"move_redirect", 1}}));
             ASSERT_EQ(cli->run_project(id).code, kRunDone);
             ASSERT_TRUE(cli->page_text(target));
         },
         [&] {
             EXPECT_EQ(cli->page_text(moved).value_or(QString()), QStringLiteral("将被移动"));
             EXPECT_FALSE(cli->page_text(target));
         }},
        {"upload",
         [&] {
             const QString dir = cli->path(QStringLiteral("lost-images"));
             write_bytes(dir + QLatin1Char('/') + image, tiny_png(7));
             const QString id = cli->import_project(cli_project(
                 "上传图片", {{"upload_dir", to_utf8(dir)}, {"upload_overwrite", true}}));
             ASSERT_EQ(cli->run_project(id).code, kRunDone);
             ASSERT_FALSE(file_sha1(image).empty());
         },
         [&] { EXPECT_TRUE(file_sha1(image).empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        const QString run = last_run();
        lose_answers(run);
        const CliResult r = undo_unended(run);
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r.code, kRunDone);
        EXPECT_FALSE(r.has(QStringLiteral("没有记入运行记录"))) << r.dump();
        c.as_before();
    }
}

// A run killed with its answers lost and then resumed to its end: undoing
// the resume and then the killed run leaves every page as before.
TEST_F(RunUndo, AKilledAndResumedChainIsTakenBackWhole) {
    const QString a = page("链甲"), b = page("链乙"), c = page("链丙");
    push(QStringLiteral("before"), {{a, "甲的原文"}, {b, "乙的原文"}}, *cli);
    const QString src = cli->path(QStringLiteral("chain"));
    write_bytes(src + QLatin1Char('/') + a + QStringLiteral(".wiki"), "甲的新文");
    write_bytes(src + QLatin1Char('/') + b + QStringLiteral(".wiki"), "乙的新文\n");
    write_bytes(src + QLatin1Char('/') + c + QStringLiteral(".wiki"), "丙的新文");
    const QString id = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    const QString killed = last_run();
    lose_answers(killed);
    // The mirror files of a write whose answer never came were not written.
    QDir(src + QStringLiteral("/wikitext")).removeRecursively();

    const CliResult resumed =
        cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
    ASSERT_EQ(resumed.code, kRunDone) << resumed.dump();
    const QString resume = last_run();
    ASSERT_NE(resume, killed);

    const CliResult first = undo(resume);
    EXPECT_EQ(first.code, kRunDone) << first.dump();
    const CliResult second = undo_unended(killed);
    EXPECT_EQ(second.code, kRunDone) << second.dump();
    EXPECT_FALSE(second.has(QStringLiteral("没有记入运行记录"))) << second.dump();
    EXPECT_FALSE(second.has(QStringLiteral("他人"))) << second.dump();
    EXPECT_EQ(cli->page_text(a).value_or(QString()), QStringLiteral("甲的原文"));
    EXPECT_EQ(cli->page_text(b).value_or(QString()), QStringLiteral("乙的原文"));
    EXPECT_FALSE(cli->page_text(c));
}

// A move with its sub-pages goes back whole, leaving nothing at the titles
// it had been moved to; a moved page another account edited since stays
// where it is and is named.
TEST_F(RunUndo, AMoveGoesBackWithItsSubPagesButNotOverAnotherAccountsEdit) {
    const QString moved = page("子移"), target = page("子移到");
    const QString sub = moved + QStringLiteral("/子页"),
                  sub_target = target + QStringLiteral("/子页");
    const QString raced = page("争移"), raced_target = page("争移到");
    std::string error;
    ASSERT_TRUE(FarmEnv::instance().seed_pages(
        {{to_utf8(moved), "主页面"}, {to_utf8(sub), "子页面"}, {to_utf8(raced), "将被移动"}},
        &error))
        << error;
    const QString book = cli->path(QStringLiteral("sub-move.xlsx"));
    ASSERT_TRUE(write_workbook(book, {{moved, target}, {raced, raced_target}}));
    const QString id = cli->import_project(cli_project(
        "批量移动", {{"move_path", to_utf8(book)}, {"move_subpage", 1}, {"move_redirect", 1}}));
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    const QString run = last_run();
    ASSERT_EQ(cli->page_text(sub_target).value_or(QString()), QStringLiteral("子页面"));

    CliHarness someone(FarmEnv::instance());
    ASSERT_TRUE(someone.login(FarmRole::Priv));
    push(QStringLiteral("other"), {{raced_target, "他人的修改"}}, someone);

    const CliResult back = undo(run);
    EXPECT_EQ(back.code, kRunDone) << back.dump();
    EXPECT_EQ(cli->page_text(moved).value_or(QString()), QStringLiteral("主页面"));
    EXPECT_EQ(cli->page_text(sub).value_or(QString()), QStringLiteral("子页面"));
    EXPECT_FALSE(cli->page_text(target));
    EXPECT_FALSE(cli->page_text(sub_target));
    EXPECT_TRUE(back.has(QStringLiteral("[[%1]] 运行后已被他人修改，未撤销。").arg(raced_target)))
        << back.dump();
    EXPECT_EQ(cli->page_text(raced_target).value_or(QString()), QStringLiteral("他人的修改"));
}

// A move over an existing page (deleted to make room) is put down as the
// refused attempt and the writes that made it; its undo moves the page back
// and restores the page that was deleted.
TEST_F(RunUndo, AMoveOverAnExistingPageIsTakenBackWithThePageItReplaced) {
    const QString moved = page("覆移"), target = page("覆移到");
    std::string error;
    ASSERT_TRUE(FarmEnv::instance().seed_pages(
        {{to_utf8(moved), "将被移动"}, {to_utf8(target), "原有的目标"}}, &error))
        << error;
    const QString book = cli->path(QStringLiteral("over-move.xlsx"));
    ASSERT_TRUE(write_workbook(book, {{moved, target}}));
    const QString id = cli->import_project(
        cli_project("批量移动", {{"move_path", to_utf8(book)}, {"move_delete", 1}}));
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    const QString run = last_run();
    ASSERT_EQ(cli->page_text(target).value_or(QString()), QStringLiteral("将被移动"));

    int done = 0;
    for (const auto& r : journal_of(run).of_kind("result"))
        if (r.value("status", "") == "ok") ++done;
    EXPECT_EQ(done, 2) << "the delete and the second move";

    const CliResult back = undo(run);
    EXPECT_EQ(back.code, kRunDone) << back.dump();
    EXPECT_FALSE(back.has(QStringLiteral("未撤销"))) << back.dump();
    EXPECT_EQ(cli->page_text(moved).value_or(QString()), QStringLiteral("将被移动"));
    EXPECT_EQ(cli->page_text(target).value_or(QString()), QStringLiteral("原有的目标"));
}

// After an undo the project's next run sends its texts again: the mirror
// files no longer say the wiki holds them.
TEST_F(RunUndo, AfterAnUndoTheNextRunSendsItsTextsAgain) {
    const QString kept = page("镜甲"), created = page("镜丙");
    push(QStringLiteral("before"), {{kept, "甲的原文"}}, *cli);
    const QString src = cli->path(QStringLiteral("mirrored"));
    write_bytes(src + QLatin1Char('/') + kept + QStringLiteral(".wiki"), "甲的新文");
    write_bytes(src + QLatin1Char('/') + created + QStringLiteral(".wiki"), "丙的新文");
    const QString id = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    const CliResult back = undo(last_run());
    ASSERT_EQ(back.code, kRunDone) << back.dump();
    ASSERT_EQ(cli->page_text(kept).value_or(QString()), QStringLiteral("甲的原文"));
    ASSERT_FALSE(cli->page_text(created));

    const CliResult again = cli->run_project(id);
    EXPECT_EQ(again.code, kRunDone) << again.dump();
    EXPECT_EQ(cli->page_text(kept).value_or(QString()), QStringLiteral("甲的新文"));
    EXPECT_EQ(cli->page_text(created).value_or(QString()), QStringLiteral("丙的新文"));
}

// A resume that finds the killed run's writes on the wiki writes their
// mirror files, as their answers would have: the next run sends nothing.
TEST_F(RunUndo, AfterAResumeTheMirrorsHoldWhatTheKilledRunWrote) {
    const QString a = page("镜续甲"), b = page("镜续乙");
    const QString src = cli->path(QStringLiteral("mirror-resume"));
    write_bytes(src + QLatin1Char('/') + a + QStringLiteral(".wiki"), "甲的新文");
    write_bytes(src + QLatin1Char('/') + b + QStringLiteral(".wiki"), "乙的新文");
    const QString id = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    lose_answers(last_run());
    QDir(src + QStringLiteral("/wikitext")).removeRecursively();

    const CliResult resumed =
        cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
    ASSERT_EQ(resumed.code, kRunDone) << resumed.dump();
    const CliResult next = cli->run_project(id);
    EXPECT_EQ(next.code, kRunDone) << next.dump();
    EXPECT_TRUE(next.has(QStringLiteral("统计：完成 0，无改动 0，跳过 2，失败 0。")))
        << next.dump();
}

// Revisions this account made through this program after a run (a later run
// and its undo, an earlier undo of the run) are not someone else's change.
TEST_F(RunUndo, ThisProgramsOwnLaterRevisionsAreNotCalledSomeoneElses) {
    const QString p = page("己甲");
    push(QStringLiteral("zero"), {{p, "原文"}}, *cli);
    push(QStringLiteral("one"), {{p, "第一次"}}, *cli);
    const QString first = last_run();
    push(QStringLiteral("two"), {{p, "第二次"}}, *cli);
    const QString second = last_run();

    const CliResult undo_second = undo(second);
    ASSERT_EQ(undo_second.code, kRunDone) << undo_second.dump();
    ASSERT_EQ(cli->page_text(p).value_or(QString()), QStringLiteral("第一次"));

    const CliResult undo_first = undo(first);
    EXPECT_EQ(undo_first.code, kRunDone) << undo_first.dump();
    EXPECT_FALSE(undo_first.has(QStringLiteral("他人"))) << undo_first.dump();
    EXPECT_EQ(cli->page_text(p).value_or(QString()), QStringLiteral("原文"));

    // Undone already: said so, nothing sent.
    const CliResult again = undo(first);
    EXPECT_EQ(again.code, kRunDone) << again.dump();
    EXPECT_FALSE(again.has(QStringLiteral("他人"))) << again.dump();
    EXPECT_TRUE(again.has(QStringLiteral("[[%1]] 已是运行前的内容，无需撤销。").arg(p)))
        << again.dump();
    EXPECT_EQ(cli->page_text(p).value_or(QString()), QStringLiteral("原文"));
}

// An undo killed outright part way: the project's resume names the command
// that takes it up, and that command finishes it without calling the pages
// it had already taken back someone else's.
TEST_F(RunUndo, AKilledUndoIsNamedByTheResumeAndFinishedByItsCommand) {
    std::map<QString, QByteArray> before, after;
    for (int i = 0; i < 6; ++i) {
        const QString p = page("断") + QString::number(i);
        before[p] = "原文";
        after[p] = "新文";
    }
    push(QStringLiteral("before"), before, *cli);
    const QString id =
        text_project(QStringLiteral("killed-undo"), after, *cli, {{"sleep_time", 1}});
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    const QString run = last_run();

    bool seen = false;
    const CliResult killed = cli->run_and_signal({QStringLiteral("undo"), run},
                                                 {QStringLiteral("更新完成")}, SIGKILL, &seen);
    ASSERT_TRUE(seen) << killed.dump();
    ASSERT_NE(last_run(), run);

    const CliResult resume =
        cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
    EXPECT_EQ(resume.code, kRunStopped) << resume.dump();
    EXPECT_TRUE(resume.err.contains(QStringLiteral("zelvowiki_cli undo %1 --yes").arg(run)))
        << resume.dump();

    const CliResult rest = undo_unended(run);
    EXPECT_EQ(rest.code, kRunDone) << rest.dump();
    EXPECT_FALSE(rest.has(QStringLiteral("他人"))) << rest.dump();
    for (const auto& [title, text] : before)
        EXPECT_EQ(cli->page_text(title).value_or(QString()), QString::fromUtf8(text))
            << to_utf8(title);
}

// The wiki drops the sign-in while an undo runs: it stops as a run does
// (exit 3, the expiry said once, no page counted failed without being
// tried), and the same undo after a new sign-in finishes the rest.
TEST_F(RunUndo, AnUndoThatLosesItsSignInStopsAndFinishesAfterSignIn) {
    std::map<QString, QByteArray> before, after;
    for (int i = 0; i < 8; ++i) {
        const QString p = page("登") + QString::number(i);
        before[p] = "原文";
        after[p] = "新文";
    }
    push(QStringLiteral("before"), before, *cli);
    const QString id = text_project(QStringLiteral("expiry"), after, *cli, {{"sleep_time", 1}});
    ASSERT_EQ(cli->run_project(id).code, kRunDone);
    const QString run = last_run();

    QProcess p;
    p.setProcessEnvironment(cli->env);
    p.start(CliHarness::cli_path(),
            {QStringLiteral("--base"), cli->base(), QStringLiteral("undo"), run});
    ASSERT_TRUE(p.waitForStarted());
    p.closeWriteChannel();
    QString out;
    bool dropped = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        out += console_text(p.readAllStandardOutput());
        if (!dropped && out.contains(QStringLiteral("更新完成"))) {
            const FarmEnv& farm = FarmEnv::instance();
            const FarmCommandResult c = farm.run_farm(
                "php", {"invalidateUserSessions", "--user", farm.account(FarmRole::Bot).user});
            ASSERT_TRUE(c.ok()) << c.output;
            dropped = true;
        }
    }
    p.waitForFinished(300000);
    out += console_text(p.readAllStandardOutput());
    ASSERT_TRUE(dropped) << to_utf8(out);
    EXPECT_EQ(p.exitCode(), kRunSignInExpired) << to_utf8(out);
    EXPECT_EQ(out.count(QStringLiteral("登录状态已失效")), 1) << to_utf8(out);
    EXPECT_FALSE(out.contains(QStringLiteral("读取失败"))) << to_utf8(out);

    ASSERT_TRUE(cli->login(FarmRole::Bot));
    const CliResult rest = undo(run);
    EXPECT_EQ(rest.code, kRunDone) << rest.dump();
    EXPECT_FALSE(rest.has(QStringLiteral("他人"))) << rest.dump();
    for (const auto& [title, text] : before)
        EXPECT_EQ(cli->page_text(title).value_or(QString()), QString::fromUtf8(text))
            << to_utf8(title);
}

// A text push killed outright, resumed and stopped with Ctrl+C, then
// resumed to its end: undoing every run of the chain, newest first, leaves
// every page as it was before the first run, each undo ending well.
TEST_F(RunUndo, EveryRunOfAKilledStoppedAndResumedChainUndoneLeavesThePagesAsBefore) {
    std::map<QString, QByteArray> before, after;
    for (int i = 0; i < 16; ++i) {
        const QString p = page("全") + QString::number(i);
        if (i % 2 == 0) before[p] = "原文";
        after[p] = "新文 " + QByteArray::number(i) + (i % 3 == 0 ? "\n" : "");
    }
    push(QStringLiteral("before"), before, *cli);
    const QString id = text_project(QStringLiteral("chain-kill"), after, *cli,
                                    {{"thread_num", 3}, {"sleep_time", 1}});
    const QStringList first = {QStringLiteral("run"), id, QStringLiteral("--yes")};
    const QStringList resume = first + QStringList{QStringLiteral("--resume")};
    const QStringList done = {QStringLiteral("更新完成")};
    const QStringList before_runs = journals_of_base();

    bool seen = false;
    const CliResult killed = cli->run_and_signal(first, done, SIGKILL, &seen);
    ASSERT_TRUE(seen) << killed.dump();
    const CliResult stopped = cli->run_and_signal(resume, done, SIGINT, &seen);
    ASSERT_TRUE(seen) << stopped.dump();
    EXPECT_EQ(stopped.code, kRunStopped) << stopped.dump();
    const CliResult rest = cli->run(resume);
    ASSERT_EQ(rest.code, kRunDone) << rest.dump();
    for (const auto& [title, text] : after)
        ASSERT_EQ(cli->page_text(title).value_or(QString()),
                  QString::fromUtf8(text).remove(QRegularExpression(QStringLiteral("\\s+$"))));

    QStringList chain = journals_of_base();
    for (const QString& r : before_runs) chain.removeAll(r);
    ASSERT_GE(chain.size(), 3);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CliResult u = undo_unended(*it);
        EXPECT_EQ(u.code, kRunDone) << u.dump();
        EXPECT_TRUE(u.has(QStringLiteral("======运行脚本·完成======"))) << u.dump();
        EXPECT_FALSE(u.has(QStringLiteral("没有记入运行记录"))) << u.dump();
        EXPECT_FALSE(u.has(QStringLiteral("他人"))) << u.dump();
    }
    for (const auto& [title, text] : after) {
        const auto had = before.find(title);
        if (had == before.end()) {
            EXPECT_FALSE(cli->page_text(title)) << to_utf8(title);
        } else {
            EXPECT_EQ(cli->page_text(title).value_or(QString()), QString::fromUtf8(had->second))
                << to_utf8(title);
        }
    }
}

TEST_F(RunUndo, RefusesRunIdsWithPathCharactersAndUnknownRuns) {
    for (const char* id : {"../config", "a/b", "..", "x.jsonl"}) {
        const CliResult r = cli->run({QStringLiteral("undo"), QString::fromUtf8(id)});
        EXPECT_EQ(r.code, kRunStopped) << id;
        EXPECT_TRUE(r.err.contains(QStringLiteral("运行编号"))) << r.dump();
    }
    const CliResult none =
        cli->run({QStringLiteral("undo"), QStringLiteral("20000101-000000-000-0000")});
    EXPECT_EQ(none.code, kRunStopped);
    EXPECT_TRUE(none.err.contains(QStringLiteral("找不到运行记录"))) << none.dump();
}

}  // namespace
