// Plans through zelvowiki_cli on the local farm: a dry run of each writing
// order sends nothing and plans byte for byte what the real run then sends;
// a plan saved with --plan is sent by "apply", a page another account
// edited after the plan is a conflict that keeps that account's text, and
// a plan of another project is refused.
#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <csignal>
#include <functional>
#include <mutex>
#include <tuple>

#include "journal/run_plan.h"
#include "journal_cli.h"
#include "text/qt_text.h"
#include "wiki/wiki_client.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using Json = RunJournal::Json;

using zelvo::to_qstring;
using zelvo::to_utf8;

// What a planned line says goes out, apart from its time and entry id.
using Write = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// A missing key and a value that is not a string both come back as "", so lines of different
// actions fit one tuple: an entry without a "target", say, compares equal to another one without
// it.
std::string field(const Json& line, const char* key) {
    return line.contains(key) && line.at(key).is_string() ? line.at(key).get<std::string>() : "";
}

// The writes a journal planned, in a fixed order (workers may finish in any).
std::vector<Write> planned_writes(const JournalReading& r) {
    // A vector rather than a set keeps duplicates, so a write planned twice shows up both in the
    // count and in the comparison of two journals.
    std::vector<Write> out;
    for (const Json& line : r.of_kind("planned"))
        out.emplace_back(field(line, "action"), field(line, "title"), field(line, "text_sha1"),
                         field(line, "target"), field(line, "file_sha1"));
    std::sort(out.begin(), out.end());
    return out;
}

// Adds two helpers to the journal fixture: one edits the wiki directly through WikiClient, past
// the command line, to play a second person; the other turns a map of titles and texts into an
// imported text project.
class PlanApply : public JournalCli {
protected:
    // The farm's sysop, a person other than the bot, edits a page.
    void edit_as_other_account(const QString& title, const QString& text) {
        // The cookies are shared by later calls in this process, so the second account signs in
        // once. A sign-in that returns without cookies is not tried again; later calls then stop
        // at the assertion below.
        static CookieJarPtr jar;
        static std::once_flag once;
        std::call_once(once, [] {
            const FarmAccount a = FarmEnv::instance().account(FarmRole::Sysop);
            WikiClient login(QStringLiteral("www"));
            testing::internal::CaptureStdout();
            login.login(to_qstring(a.user), to_qstring(a.password));
            testing::internal::GetCapturedStdout();
            jar = login.cookies();
        });
        // A failed ASSERT here returns from this helper only. The calling test goes on, so its
        // later checks may fail as well; the first failure is the one to read.
        ASSERT_TRUE(jar && !jar->empty()) << "the second account could not sign in";
        WikiClient wiki(QStringLiteral("www"), QString(), jar);
        wiki.set_sleep_time(0);
        ASSERT_TRUE(wiki.get_edit_token());
        // Capturing starts after the token assertion because googletest allows one stdout capture
        // at a time: an early return between the two calls would leave it open and break the next
        // capture.
        testing::internal::CaptureStdout();
        wiki.edit(title, text, QString(), QStringLiteral("另一账号的修改"));
        // The log is collected after this wait, since the check below looks for the line that
        // reports the finished edit.
        wiki.wait_threads();
        // The client's log goes to the console in its code page.
        const QString said =
            console_text(QByteArray::fromStdString(testing::internal::GetCapturedStdout()));
        ASSERT_TRUE(said.contains(QStringLiteral("更新完成"))) << to_utf8(said);
    }

    // The page title travels as the file name: {"Ab", text} becomes folder/Ab.wiki. The mirror
    // folder lies inside the upload folder. Callers take an empty id as a failed import.
    QString text_project(const QString& folder, const std::map<QString, QByteArray>& pages) {
        const QString src = cli->path(folder);
        for (const auto& [title, text] : pages)
            write_bytes(src + QLatin1Char('/') + title + QStringLiteral(".wiki"), text);
        return cli->import_project(cli_project(
            "以文本更新", {{"upload_dir", to_utf8(src)},
                           {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
    }
};

// Each order goes through the same steps: make the input, import, dry run, check that the wiki's
// counters stand still, real run, compare the two journals. The dry run must come first, as the
// real run uses up its input, such as the pages to delete or move.
TEST_F(PlanApply, ADryRunOfEachOrderPlansWhatItsRealRunSends) {
    // The tag keeps the titles apart from other runs, and the fixed capital in front keeps the
    // wiki from changing the first letter, which would make titles in the journal and on the wiki
    // differ.
    const std::string u = "Pa" + to_utf8(cli->tag());
    auto p = [&](const QString& name) { return cli->path(name); };
    // The folder is created before its path is handed out, and each caller passes its own name, so
    // files one order leaves in its mirror cannot influence another order.
    auto mirror = [&](const char* name) {
        QDir().mkpath(p(QString::fromUtf8(name)));
        return to_utf8(p(QString::fromUtf8(name)));
    };
    std::string error;
    // Txt0 is seeded but Txt1 is not, so the text order covers both changing a page and creating
    // one. The deletions and the move need their source pages to exist.
    ASSERT_TRUE(FarmEnv::instance().seed_pages({{u + "Txt0", "旧文本"},
                                                {u + "Del0", "删除我"},
                                                {u + "Del1", "也删除我"},
                                                {u + "MvOld", "移动我"}},
                                               &error))
        << error;

    struct Case {
        const char* order;
        // A function rather than a ready value, so the input files are written when the case's
        // turn comes and a failed expectation inside it is reported under that case's trace.
        std::function<Json()> keys;  // makes the input, gives the order's keys
        size_t writes;               // what the run plans and sends
    };
    // The counts follow from the inputs: two .wiki files give 2 writes, two lines in del.txt give
    // 2, and one data row below a header row, one picture or one move pair gives 1.
    const std::vector<Case> cases = {
        {"以文本更新",
         [&] {
             write_bytes(p(QStringLiteral("txt/%1Txt0.wiki").arg(to_qstring(u))), "新文本");
             write_bytes(p(QStringLiteral("txt/%1Txt1.wiki").arg(to_qstring(u))), "新页面");
             return Json{{"upload_dir", to_utf8(p(QStringLiteral("txt")))},
                         {"wikitext_path", mirror("txt-mirror")}};
         },
         2},
        {"上传Excel文件（模板）",
         [&] {
             EXPECT_TRUE(write_xlsx(
                 p(QStringLiteral("t.xlsx")),
                 Json::array({{{"name", "数据"},
                               {"rows", xlsx_rows({{"wbt_plan", "a"}, {u + "Tpl", 1}})}}})));
             return Json{{"template_excel_path", to_utf8(p(QStringLiteral("t.xlsx")))},
                         {"template_wikitext_dir", mirror("tpl-mirror")}};
         },
         1},
        {"上传Excel文件（JSON）",
         [&] {
             EXPECT_TRUE(write_xlsx(
                 p(QStringLiteral("j.xlsx")),
                 Json::array(
                     {{{"name", "数据"}, {"rows", xlsx_rows({{"title", "v"}, {u + "J", "x"}})}}})));
             return Json{{"template_excel_path", to_utf8(p(QStringLiteral("j.xlsx")))},
                         {"template_wikitext_dir", mirror("json-mirror")}};
         },
         1},
        {"上传图片",
         [&] {
             // The picture's bytes are derived from the tagged name, so runs with different tags
             // upload different content. MediaWiki warns about a file identical to one it already
             // has, which could change the outcome of the upload.
             write_bytes(p(QStringLiteral("img/%1.png").arg(to_qstring(u))),
                         tiny_png(qHash(to_qstring(u))));
             return Json{{"upload_dir", to_utf8(p(QStringLiteral("img")))}};
         },
         1},
        {"批量删除 / 恢复",
         [&] {
             write_bytes(p(QStringLiteral("del.txt")),
                         QByteArray::fromStdString(u + "Del0\n" + u + "Del1"));
             return Json{{"del_path", to_utf8(p(QStringLiteral("del.txt")))}};
         },
         2},
        {"批量移动",
         [&] {
             EXPECT_TRUE(write_workbook(p(QStringLiteral("move.xlsx")),
                                        {{to_qstring(u + "MvOld"), to_qstring(u + "MvNew")}}));
             return Json{{"move_path", to_utf8(p(QStringLiteral("move.xlsx")))}};
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const QString id = cli->import_project(cli_project(c.order, c.keys()));
        ASSERT_FALSE(id.isEmpty());
        // Both positions are taken after the import and right before the dry run. Two are needed
        // because a deletion or a move leaves a log entry, while a plain edit of an existing page
        // shows only among the recent changes.
        const long long change = latest_change();
        const long long log = latest_log();
        const CliResult dry = cli->run(
            {QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--dry-run")});
        EXPECT_EQ(dry.code, kRunDone) << dry.dump();
        EXPECT_EQ(latest_change(), change);
        EXPECT_EQ(latest_log(), log);
        // Read now, while the dry run's journal is still the last one; after the real run, back()
        // gives that run's journal instead.
        const JournalReading dry_journal = read(journals().back());
        EXPECT_EQ(dry_journal.header["mode"], "dry");
        EXPECT_TRUE(dry_journal.of_kind("sent").empty());
        const std::vector<Write> planned = planned_writes(dry_journal);
        // The count also guards the comparison below: two empty plans would be equal and prove
        // nothing.
        EXPECT_EQ(planned.size(), c.writes) << dry.dump();

        const CliResult real = cli->run_project(id);
        EXPECT_EQ(real.code, kRunDone) << real.dump();
        const JournalReading real_journal = read(journals().back());
        EXPECT_EQ(real_journal.header["mode"], "real");
        // Texts and files are compared through their SHA-1, so one differing byte fails here. So
        // does a dry run that leaves something behind, such as mirror files, that makes the real
        // run plan less.
        EXPECT_EQ(planned_writes(real_journal), planned);
        for (const Json& result : real_journal.of_kind("result"))
            EXPECT_EQ(result["status"], "ok") << result.dump();
    }
    // The journals tell what was planned and answered; these reads confirm it on the wiki itself.
    // A missing page becomes an empty string and fails the comparison instead of being
    // dereferenced.
    EXPECT_EQ(cli->page_text(to_qstring(u + "Txt0")).value_or(QString()), QStringLiteral("新文本"));
    EXPECT_FALSE(cli->page_text(to_qstring(u + "Del0")));
    EXPECT_EQ(cli->page_text(to_qstring(u + "MvNew")).value_or(QString()),
              QStringLiteral("移动我"));
}

// Four pages take four different ways through one plan: changed, created, refused as a conflict
// and skipped. The steps depend on their order: the dry run records the revisions, then the plan
// file and the wiki are altered, and only then is the plan applied.
TEST_F(PlanApply, ASavedPlanIsSentByApplyAndAPageEditedSinceIsAConflict) {
    const QString t = QStringLiteral("Pb") + cli->tag();
    const QString kept = t + QStringLiteral("Kept");     // changed by the plan
    const QString fresh = t + QStringLiteral("Fresh");   // made by the plan
    const QString raced = t + QStringLiteral("Raced");   // edited by another account
    const QString skipped = t + QStringLiteral("Skip");  // left out by hand
    std::string error;
    ASSERT_TRUE(
        FarmEnv::instance().seed_pages({{to_utf8(kept), "旧"}, {to_utf8(raced), "旧"}}, &error))
        << error;
    const QString id = text_project(QStringLiteral("push"), {{kept, "计划的文本甲"},
                                                             {fresh, "计划的文本乙"},
                                                             {raced, "计划的文本丙"},
                                                             {skipped, "计划的文本丁"}});
    ASSERT_FALSE(id.isEmpty());
    const QString plan_file = cli->path(QStringLiteral("plan/plan.jsonl"));
    QDir().mkpath(cli->path(QStringLiteral("plan")));

    // --plan belongs to a dry run.
    CliResult r = cli->run({QStringLiteral("run"), id, QStringLiteral("--plan"), plan_file});
    EXPECT_EQ(r.code, kRunStopped) << r.dump();
    EXPECT_TRUE(r.err.contains(QStringLiteral("--plan 只能与 --dry-run 一起使用"))) << r.dump();
    // With no file left by the refused call, the plan file read further down can only come from
    // the dry run.
    EXPECT_FALSE(QFile::exists(plan_file));

    const long long change = latest_change();
    r = cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--dry-run"),
                  QStringLiteral("--plan"), plan_file});
    EXPECT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_EQ(latest_change(), change);
    // The plan file is the dry run's journal.
    const QString journal = journals().back();
    QFile a(plan_file), b(journal);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    // The same QFile is opened again below to edit the plan, and open() fails on a file that is
    // already open.
    a.close();
    // Parsed before the hand edit: all four entries are counted here, and the run id is kept for
    // checking what the apply's header refers to.
    const Result<RunPlan> plan = read_plan_file(plan_file);
    ASSERT_TRUE(plan) << to_utf8(plan.error());
    ASSERT_EQ(plan->entries.size(), 4u);

    // Hand-edited: one entry left out.
    QByteArray edited;
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    for (const QByteArray& line : a.readAll().split('\n')) {
        // The journal ends in a newline, so split() yields an empty last piece, which Json::parse
        // would reject with an exception.
        if (line.isEmpty()) continue;
        Json j = Json::parse(line.toStdString());
        if (j["kind"] == "planned" && j["title"] == to_utf8(skipped)) j["skip"] = true;
        edited += QByteArray::fromStdString(j.dump()) + '\n';
    }
    a.close();
    write_bytes(plan_file, edited);

    // This has to fall between the dry run and the apply. Any earlier, and the plan would have
    // read the new revision and found no conflict.
    edit_as_other_account(raced, QStringLiteral("他人的文本"));

    r = cli->run({QStringLiteral("apply"), plan_file, QStringLiteral("--yes")});
    // The conflict is a failed item.
    EXPECT_EQ(r.code, kRunSomeFailed) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("[[%1]] 冲突：计划后页面已被修改，未覆盖。").arg(raced)))
        << r.dump();
    // The four entries add up: kept and fresh are the 2 done, skipped is the 1 passed over, raced
    // is the 1 failed, and nothing was unchanged.
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 2，无改动 0，跳过 1，失败 1。"))) << r.dump();
    EXPECT_EQ(cli->page_text(kept).value_or(QString()), QStringLiteral("计划的文本甲"));
    EXPECT_EQ(cli->page_text(fresh).value_or(QString()), QStringLiteral("计划的文本乙"));
    EXPECT_EQ(cli->page_text(raced).value_or(QString()), QStringLiteral("他人的文本"));
    EXPECT_FALSE(cli->page_text(skipped));

    const JournalReading applied = read(journals().back());
    EXPECT_EQ(applied.header["mode"], "real");
    EXPECT_EQ(applied.header["run_kind"], "apply");
    EXPECT_EQ(applied.header["plan_run_id"], to_utf8(plan->run_id()));
    int conflicts = 0;
    // The default covers result lines without a "code", so successful writes count as 0 and only
    // raced should add 1.
    for (const Json& line : applied.of_kind("result"))
        conflicts += line.value("code", std::string()) == "editconflict" ? 1 : 0;
    EXPECT_EQ(conflicts, 1);
    for (const Json& line : applied.of_kind("planned")) {
        // An entry marked "skip" is dropped before planning, so it leaves no "planned" line in the
        // apply's journal.
        EXPECT_NE(line["title"], to_utf8(skipped));
        // Each edit rests on the revision the plan read, or creates only.
        if (line["title"] != to_utf8(fresh)) {
            EXPECT_TRUE(line.contains("base_revid")) << line.dump();
        }
    }

    // A plan of another project is refused, naming both.
    const QString push = cli->path(QStringLiteral("push"));
    // The second project uses the same folders, so its identity is what sets it apart from the
    // plan's project. It gets its own name because the message must show both; the first was
    // imported without one and appears as “p”.
    const QString other = cli->import_project(cli_project(
        "以文本更新", {{"name", "另一个项目"},
                       {"upload_dir", to_utf8(push)},
                       {"wikitext_path", to_utf8(push + QStringLiteral("/wikitext"))}}));
    ASSERT_FALSE(other.isEmpty());
    // Taken anew, since the apply above has moved the wiki on from the earlier value.
    const long long before = latest_change();
    r = cli->run({QStringLiteral("apply"), plan_file, other, QStringLiteral("--yes")});
    EXPECT_EQ(r.code, kRunStopped) << r.dump();
    EXPECT_TRUE(r.err.contains(QStringLiteral("“另一个项目”"))) << r.dump();
    EXPECT_TRUE(r.err.contains(QStringLiteral("“p”"))) << r.dump();
    EXPECT_EQ(latest_change(), before);
}

// A text edited in the plan file without its SHA-1 is not what the dry run
// planned: apply refuses it, or sends it with --yes and says so.
TEST_F(PlanApply, APlanTextEditedSinceTheDryRunIsRefusedUnlessConfirmed) {
    const QString t = QStringLiteral("Pe") + cli->tag();
    const QString page = t + QStringLiteral("Edited"), same = t + QStringLiteral("Same");
    // Neither page is seeded, so after the refused apply the absence of the edited page shows that
    // nothing was sent.
    const QString id =
        text_project(QStringLiteral("edited"), {{page, "计划的文本"}, {same, "不变的文本"}});
    ASSERT_FALSE(id.isEmpty());
    const QString plan_file = cli->path(QStringLiteral("edited.jsonl"));
    CliResult r = cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"),
                            QStringLiteral("--dry-run"), QStringLiteral("--plan"), plan_file});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    QByteArray edited;
    for (const QByteArray& line : read_text(plan_file).toUtf8().split('\n')) {
        if (line.isEmpty()) continue;
        Json j = Json::parse(line.toStdString());
        // Only "text" changes; the recorded "text_sha1" still belongs to the old text, and that
        // mismatch is what apply has to notice.
        if (j["kind"] == "planned" && j["title"] == to_utf8(page)) j["text"] = "改过的文本";
        edited += QByteArray::fromStdString(j.dump()) + '\n';
    }
    write_bytes(plan_file, edited);
    const QString named = QStringLiteral("[[%1]] 的文本与模拟运行时记录的 SHA-1 不符").arg(page);

    const long long change = latest_change();
    r = cli->run({QStringLiteral("apply"), plan_file});
    EXPECT_EQ(r.code, kRunStopped) << r.dump();
    EXPECT_TRUE(r.err.contains(named)) << r.dump();
    // The untouched entry must not be named, which shows that entries are checked one by one.
    EXPECT_FALSE(r.err.contains(same)) << r.dump();
    EXPECT_EQ(latest_change(), change);
    EXPECT_FALSE(cli->page_text(page));

    // The same file is applied again, so the confirmation alone makes the difference. The warning
    // is still expected, now together with the note that the changed text is being sent.
    r = cli->run({QStringLiteral("apply"), plan_file, QStringLiteral("--yes")});
    EXPECT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.err.contains(named)) << r.dump();
    EXPECT_TRUE(r.err.contains(QStringLiteral("按改过的文本发送"))) << r.dump();
    EXPECT_EQ(cli->page_text(page).value_or(QString()), QStringLiteral("改过的文本"));
    EXPECT_EQ(cli->page_text(same).value_or(QString()), QStringLiteral("不变的文本"));
}

// An apply killed outright part way: the project's resume names the
// command, and apply --resume sends the rest without sending again what
// the killed apply did (which would be a conflict with its own edit).
TEST_F(PlanApply, AKilledApplyIsTakenUpByApplyResume) {
    std::map<QString, QByteArray> pages;
    for (int i = 0; i < 6; ++i)
        pages[QStringLiteral("Pk") + cli->tag() + QString::number(i)] =
            "计划的文本 " + QByteArray::number(i);
    const QString id = text_project(QStringLiteral("killed-apply"), pages);
    ASSERT_FALSE(id.isEmpty());
    const QString plan_file = cli->path(QStringLiteral("killed-plan.jsonl"));
    CliResult r = cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"),
                            QStringLiteral("--dry-run"), QStringLiteral("--plan"), plan_file});
    ASSERT_EQ(r.code, kRunDone) << r.dump();

    bool seen = false;
    // The kill waits for the first line reporting a finished update, so at least one of the six
    // pages is written by then. Without that line the resume would have nothing to pass over,
    // hence the assertion on seen.
    r = cli->run_and_signal({QStringLiteral("apply"), plan_file, QStringLiteral("--yes")},
                            {QStringLiteral("更新完成")}, SIGKILL, &seen);
    ASSERT_TRUE(seen) << r.dump();

    // A plain resume of the project must stop here: the interrupted run was an apply, and its
    // remaining writes come from the plan file, which this command is not given.
    r = cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
    EXPECT_EQ(r.code, kRunStopped) << r.dump();
    EXPECT_TRUE(r.err.contains(QStringLiteral("apply 计划文件 --resume"))) << r.dump();

    r = cli->run(
        {QStringLiteral("apply"), plan_file, QStringLiteral("--yes"), QStringLiteral("--resume")});
    EXPECT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_FALSE(r.has(QStringLiteral("冲突"))) << r.dump();
    // At least one entry must be passed over as done by the killed apply; otherwise the resume
    // would merely have sent the whole plan again.
    EXPECT_TRUE(r.has(QStringLiteral("上次运行已完成，跳过。"))) << r.dump();
    for (const auto& [title, text] : pages)
        EXPECT_EQ(cli->page_text(title).value_or(QString()), QString::fromUtf8(text))
            << to_utf8(title);
}

}  // namespace
