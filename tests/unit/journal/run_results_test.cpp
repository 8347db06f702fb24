// The results of a run: what each write entry of a journal becomes as a row
// (every status, a journal cut short, a dry run), the workbook written and
// read back (by the program and by openpyxl), the refusal of a workbook of
// another kind or another project, and the retry gate's decisions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/app_settings.h"
#include "cli_harness.h"
#include "journal/retry_gate.h"
#include "journal/run_results.h"
#include "project/project_record.h"

using namespace zelvo;
using namespace zelvo::test;
using Json = RunJournal::Json;
using Status = ResultRow::Status;

namespace {

// Expected links are this address plus a query: ?diff=12&oldid=11 for a saved edit, ?oldid=5 for a
// created page, or ?title= with the percent-encoded title when there is no revision to point at.
const QString kIndex = QStringLiteral("https://www.example.org/index.php");

// The project id goes in as the number 0.5 and must come back as the text "0.5". The mode word is
// translated on reading: "real" becomes 正式运行 and "dry" becomes 模拟运行.
Json header(const char* mode) {
    return Json{{"kind", "run"},
                {"format", 1},
                {"run_id", "20240101-000000-000-abcd"},
                {"started", "2024-01-01T00:00:00.000Z"},
                {"project", {{"id", 0.5}, {"name", "结果项目"}, {"wikikey", "WWW"}}},
                {"wikikey", "WWW"},
                {"mode", mode}};
}

// Each object is dumped onto one line and each line, the last included, ends in a newline. The
// cut-journal test relies on that, as the fragment it appends then starts a line of its own.
QByteArray journal_bytes(const std::vector<Json>& lines) {
    QByteArray out;
    for (const Json& l : lines) out += QByteArray::fromStdString(l.dump()) + '\n';
    return out;
}

// The extra keys are copied in last, so one with the same name as a fixed key replaces it. With
// the default empty object the loop does nothing.
Json planned(long long entry, const char* action, const char* title, Json extra = Json::object()) {
    Json l = {{"kind", "planned"}, {"entry", entry}, {"action", action}, {"title", title}};
    for (auto it = extra.begin(); it != extra.end(); ++it) l[it.key()] = it.value();
    return l;
}
Json sent(long long entry) { return Json{{"kind", "sent"}, {"entry", entry}, {"attempt", 1}}; }
// The entry number is what ties this line to its planned and sent lines. The fields are laid over
// it in the same way as the extras of a planned line.
Json result(long long entry, Json fields) {
    Json l = {{"kind", "result"}, {"entry", entry}};
    for (auto it = fields.begin(); it != fields.end(); ++it) l[it.key()] = it.value();
    return l;
}

// All the cases go into a single journal, so the test checks both how each entry is judged and
// that the rows keep the order of the entries.
TEST(RunResults, EachWriteEntryBecomesOneRow) {
    struct Case {
        const char* name;
        Json planned;  // without kind and entry
        Json result;   // null: no result line
        // It matters most when the result is null. Both such cases end as Failed, but a sent write
        // says that no answer from the server was recorded, while an unsent one says that no
        // result was recorded.
        bool was_sent;
        // An ok result gives Done, or Unchanged when it carries nochange. An editconflict gives
        // Conflict, and not_sent and done_before give Skipped. Other errors, failed, stopped and a
        // missing result all give Failed.
        Status status;
        // The label shown to the user, which does not follow the journal's action one to one: an
        // edit that appends nothing and a purge both read 刷新.
        const char* action;
        const char* code;
        // Looked for as a substring, so an empty text here matches whatever the row says and
        // checks nothing.
        const char* info_part;  // part of the row's info
        // Filled from newrevid. The done_before result carries a revid of 40, and its row is still
        // expected to have none.
        const char* revid;
        // Only rows that ended as Done or Unchanged expect a link. Old revision 11 and new
        // revision 12 give a diff, while old revision 0 means there is nothing to compare with, so
        // the link shows the new revision alone. Without revisions the link goes to the title, and
        // for a move to the target rather than the old title.
        QString link;
    };
    const Json text = {{"text_sha1", "ab"}, {"text_length", 3}};
    // The createonly field decides how articleexists is read. On an edit that carries it, somebody
    // else created the page first, which is a Conflict; on a move the same code is a plain Failed.
    const Json create = {{"fields", {{"createonly", "1"}}}, {"text_sha1", "ab"}};
    // An append of length 0 changes no text, which is what turns the label from 编辑 into 刷新.
    const Json blank = {{"appendtext_sha1", "da39"}, {"appendtext_length", 0}};
    // In the expected title links a space becomes %20 and Chinese characters become their UTF-8
    // bytes in percent form, while the colon of a file title and the slash of a subpage stay as
    // they are.
    const std::vector<Case> cases = {
        {"edit saved",
         planned(0, "edit", "甲", text),
         {{"status", "ok"}, {"newrevid", 12}, {"oldrevid", 11}},
         true,
         Status::Done,
         "编辑",
         "",
         "",
         "12",
         kIndex + QStringLiteral("?diff=12&oldid=11")},
        {"page created",
         planned(0, "edit", "乙", create),
         {{"status", "ok"}, {"newrevid", 5}, {"oldrevid", 0}},
         true,
         Status::Done,
         "编辑",
         "",
         "",
         "5",
         kIndex + QStringLiteral("?oldid=5")},
        {"nothing changed",
         planned(0, "edit", "A b", text),
         {{"status", "ok"}, {"nochange", ""}},
         true,
         Status::Unchanged,
         "编辑",
         "",
         "",
         "",
         kIndex + QStringLiteral("?title=A%20b")},
        {"edit conflict",
         planned(0, "edit", "丙", text),
         {{"status", "error"}, {"code", "editconflict"}, {"info", "Edit conflict."}},
         true,
         Status::Conflict,
         "编辑",
         "editconflict",
         "Edit conflict.",
         "",
         QString()},
        {"created meanwhile",
         planned(0, "edit", "丁", create),
         {{"status", "error"}, {"code", "articleexists"}, {"info", "exists"}},
         true,
         Status::Conflict,
         "编辑",
         "articleexists",
         "exists",
         "",
         QString()},
        {"move onto an existing page",
         planned(0, "move", "戊", {{"target", "己"}}),
         {{"status", "error"}, {"code", "articleexists"}, {"info", "exists"}},
         true,
         Status::Failed,
         "移动",
         "articleexists",
         "exists",
         "",
         QString()},
        {"protected",
         planned(0, "edit", "庚", text),
         {{"status", "error"}, {"code", "protectedpage"}, {"info", "protected"}},
         true,
         Status::Failed,
         "编辑",
         "protectedpage",
         "protected",
         "",
         QString()},
        {"no answer",
         planned(0, "edit", "辛", text),
         {{"status", "failed"}, {"info", "超时"}},
         true,
         Status::Failed,
         "编辑",
         "",
         "超时",
         "",
         QString()},
        {"stopped",
         planned(0, "delete", "壬"),
         {{"status", "stopped"}},
         true,
         Status::Failed,
         "删除",
         "",
         "停止",
         "",
         QString()},
        {"not sent",
         planned(0, "undelete", "癸"),
         {{"status", "not_sent"}},
         false,
         Status::Skipped,
         "恢复",
         "",
         "未发送",
         "",
         QString()},
        {"held back by a gate",
         planned(0, "edit", "子", text),
         {{"status", "done_before"}, {"revid", 40}},
         false,
         Status::Skipped,
         "编辑",
         "",
         "",
         "",
         QString()},
        {"blank edit",
         planned(0, "edit", "丑", blank),
         {{"status", "ok"}, {"nochange", ""}},
         true,
         Status::Unchanged,
         "刷新",
         "",
         "",
         "",
         kIndex + QStringLiteral("?title=%E4%B8%91")},
        {"purge",
         planned(0, "purge", "寅"),
         {{"status", "ok"}},
         true,
         Status::Done,
         "刷新",
         "",
         "",
         "",
         kIndex + QStringLiteral("?title=%E5%AF%85")},
        {"upload",
         planned(0, "upload", "文件:卯.png", {{"file_sha1", "cd"}}),
         {{"status", "ok"}, {"result", "Success"}},
         true,
         Status::Done,
         "上传",
         "",
         "",
         "",
         kIndex + QStringLiteral("?title=%E6%96%87%E4%BB%B6:%E5%8D%AF.png")},
        {"move",
         planned(0, "move", "辰", {{"target", "巳/午"}}),
         {{"status", "ok"}, {"to", "巳/午"}},
         true,
         Status::Done,
         "移动",
         "",
         "",
         "",
         kIndex + QStringLiteral("?title=%E5%B7%B3/%E5%8D%88")},
        {"sent, answer never recorded", planned(0, "edit", "未", text), nullptr, true,
         Status::Failed, "编辑", "", "没有记录到服务器的答复", "", QString()},
        {"planned, run killed before sending", planned(0, "edit", "申", text), nullptr, false,
         Status::Failed, "编辑", "", "没有记录到结果", "", QString()},
    };
    std::vector<Json> lines = {header("real")};
    long long entry = 0;
    for (const Case& c : cases) {
        Json p = c.planned;
        // The table gives every entry the number 0. The real numbers 1, 2, 3 and so on are set
        // here on a copy, and the sent and result lines below reuse them; with a shared number the
        // lines could not be matched to their own write.
        p["entry"] = ++entry;
        lines.push_back(p);
        if (c.was_sent) lines.push_back(sent(entry));
        if (!c.result.is_null()) lines.push_back(result(entry, c.result));
    }
    const RunResults got = results_from_reading(read_journal(journal_bytes(lines)), kIndex);
    EXPECT_EQ(got.run.run_id, QStringLiteral("20240101-000000-000-abcd"));
    EXPECT_EQ(got.run.project_id, QStringLiteral("0.5"));
    EXPECT_EQ(got.run.project_name, QStringLiteral("结果项目"));
    EXPECT_EQ(got.run.wikikey, QStringLiteral("WWW"));
    EXPECT_EQ(got.run.mode, QStringLiteral("正式运行"));
    // This must stop the test on a mismatch, because the loop below indexes the rows by case
    // number and would run past the end of a shorter list.
    ASSERT_EQ(got.rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const ResultRow& row = got.rows[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row.title, c.planned["title"].get<std::string>());
        EXPECT_EQ(row.status, c.status) << row.status_text().toStdString();
        EXPECT_EQ(row.action, QString::fromUtf8(c.action));
        EXPECT_EQ(row.code, c.code);
        EXPECT_NE(row.info.find(c.info_part), std::string::npos) << row.info;
        EXPECT_EQ(row.revid, c.revid);
        EXPECT_EQ(QString::fromStdString(row.link), c.link);
    }
}

TEST(RunResults, ACutJournalKeepsItsRowsAndADryRunSendsNothing) {
    // Killed while writing the second entry's result: its line is cut short.
    QByteArray bytes = journal_bytes({header("real"), planned(1, "edit", "甲"), sent(1),
                                      result(1, {{"status", "ok"}, {"newrevid", 3}}),
                                      planned(2, "edit", "乙"), sent(2)});
    // The fragment has no closing quote, brace or newline, so it cannot be parsed. Entry 2 is left
    // with its planned and sent lines only, as if no answer had been recorded.
    bytes += R"({"kind":"result","entry":2,"status":"o)";
    const JournalReading cut = read_journal(bytes);
    // One bad line, and only one: the torn tail must not spoil the complete lines before it.
    ASSERT_EQ(cut.bad.size(), 1u);
    const RunResults got = results_from_reading(cut, QString());
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows[0].status, Status::Done);
    EXPECT_TRUE(got.rows[0].link.empty());  // no wiki address, no link
    EXPECT_EQ(got.rows[1].status, Status::Failed);
    // A write whose outcome is unknown counts as failed, so a later retry takes it up again.
    EXPECT_TRUE(got.rows[1].retried());

    Json dry_edit = planned(1, "edit", "丙");
    // In a dry run the status sits on the planned line itself, and no sent or result line follows.
    // In a real run a planned line with nothing after it would give Failed instead of Skipped.
    dry_edit["status"] = "dry";
    const RunResults dry =
        results_from_reading(read_journal(journal_bytes({header("dry"), dry_edit})), kIndex);
    EXPECT_EQ(dry.run.mode, QStringLiteral("模拟运行"));
    ASSERT_EQ(dry.rows.size(), 1u);
    EXPECT_EQ(dry.rows[0].status, Status::Skipped);
    EXPECT_NE(dry.rows[0].info.find("模拟运行"), std::string::npos);
    // Skipped rows are not retried, so a dry run's results give a retry nothing to send.
    EXPECT_FALSE(dry.rows[0].retried());
}

// One row for each of the five statuses. Several tests share these rows, and the retry gate test
// counts on exactly two of them, the Failed and the Conflict one, so a change here alters the
// numbers expected there.
RunResults sample_results() {
    RunResults r;
    // The values are assigned by position and are all texts, so two swapped ones would still
    // compile. The order is run id, project id, project name, wiki key, start time and mode.
    r.run = {QStringLiteral("20240101-000000-000-abcd"),
             QStringLiteral("0.5"),
             QStringLiteral("结果项目"),
             QStringLiteral("WWW"),
             QStringLiteral("2024-01-01T00:00:00.000Z"),
             QStringLiteral("正式运行")};
    // The texts are passed by position too: title, action, status, code, info, revision and link.
    auto row = [](std::string title, const char* action, Status s, std::string code,
                  std::string info, std::string revid, std::string link) {
        ResultRow x;
        x.title = std::move(title);
        x.action = QString::fromUtf8(action);
        x.status = s;
        x.code = std::move(code);
        x.info = std::move(info);
        x.revid = std::move(revid);
        x.link = std::move(link);
        return x;
    };
    // Titles that look like a date or a number stay texts.
    r.rows = {row("2021-03-05", "编辑", Status::Done, "", "", "12",
                  "https://www.example.org/index.php?diff=12&oldid=11"),
              row("12", "编辑", Status::Unchanged, "", "", "", ""),
              row("保护页", "编辑", Status::Failed, "protectedpage", "protected", "", ""),
              row("文件:甲.png", "上传", Status::Skipped, "", "未发送。", "", ""),
              row("丙", "编辑", Status::Conflict, "editconflict", "Edit conflict.", "", "")};
    return r;
}

TEST(RunResults, TheWorkbookReadsBackAndOpenpyxlSeesItsCells) {
    QTemporaryDir dir;
    // The folder sub does not exist yet, so the save has to create it before it can write the
    // workbook.
    const QString path = dir.filePath(QStringLiteral("sub/结果.xlsx"));
    const RunResults written = sample_results();
    ASSERT_TRUE(save_run_results(written, path));

    const Result<RunResults> back = read_run_results(path);
    ASSERT_TRUE(back) << back.error().toStdString();
    EXPECT_EQ(back->run.run_id, written.run.run_id);
    EXPECT_EQ(back->run.project_id, written.run.project_id);
    EXPECT_EQ(back->run.project_name, written.run.project_name);
    EXPECT_EQ(back->run.wikikey, written.run.wikikey);
    EXPECT_EQ(back->run.started, written.run.started);
    EXPECT_EQ(back->run.mode, written.run.mode);
    ASSERT_EQ(back->rows.size(), written.rows.size());
    // Every field is compared, so that a value lost or changed in type on the way through the
    // cells shows up under the title of its row.
    for (size_t i = 0; i < written.rows.size(); ++i) {
        const ResultRow &a = written.rows[i], &b = back->rows[i];
        SCOPED_TRACE(a.title);
        EXPECT_EQ(b.title, a.title);
        EXPECT_EQ(b.action, a.action);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.code, a.code);
        EXPECT_EQ(b.info, a.info);
        EXPECT_EQ(b.revid, a.revid);
        EXPECT_EQ(b.link, a.link);
    }

    // A second reader looks at the same file, because the program reading its own output would not
    // notice a mistake made alike in writing and in reading.
    const CliJson book = read_xlsx(path);
    ASSERT_TRUE(book.is_object());
    ASSERT_EQ(book["sheets"].size(), 2u);
    EXPECT_EQ(book["sheets"][0]["name"], "结果");
    EXPECT_EQ(book["sheets"][1]["name"], "运行");
    const CliJson& rows = *sheet_rows(book, "结果");
    EXPECT_EQ(rows[0], CliJson::parse(
                           R"(["标题","操作","状态","错误代码","错误信息","版本号","差异链接"])"));
    // The revision is a number cell, 12 without quotes, while the title that looks like a date
    // stays text. An empty code or info reads back as null, not as an empty text.
    EXPECT_EQ(rows[1], CliJson::parse(R"(["2021-03-05","编辑","完成",null,null,12,
        "https://www.example.org/index.php?diff=12&oldid=11"])"));
    // Compared with a text on purpose: a cell holding the number 12 would not be equal to it.
    EXPECT_EQ(rows[2][0], "12");
    EXPECT_EQ(rows[3],
              CliJson::parse(R"(["保护页","编辑","失败","protectedpage","protected",null,null])"));
    // One name and value pair to a row, in this order. The project id is stored as the text 0.5,
    // not as a number.
    EXPECT_EQ(*sheet_rows(book, "运行"), CliJson::parse(R"([["运行编号","20240101-000000-000-abcd"],
        ["项目编号","0.5"],["项目名称","结果项目"],["Wiki Key","WWW"],
        ["开始时间","2024-01-01T00:00:00.000Z"],["模式","正式运行"]])"));
}

TEST(RunResults, OtherWorkbooksAreRefused) {
    QTemporaryDir dir;
    // A run sheet with just the run, the project and the wiki. The cases that include it are meant
    // to fail because of their results sheet, not for lack of this one.
    const CliJson run_sheet = {
        {"name", "运行"},
        {"rows", xlsx_rows({CliJson::array({"运行编号", "r1"}), CliJson::array({"项目编号", "0.5"}),
                            CliJson::array({"Wiki Key", "WWW"})})}};
    // The seven headings in their exact order. The unknown-status case needs them to get past the
    // heading check and reach its data row.
    const CliJson good_header =
        CliJson::array({"标题", "操作", "状态", "错误代码", "错误信息", "版本号", "差异链接"});
    struct Case {
        const char* name;
        CliJson layout;
        const char* message_part;
    };
    // Each workbook gets a little further than the one before: no results sheet, no run sheet, 状态
    // in column 2 where 操作 belongs, and finally a correct heading row above the status 大概, which
    // is not a known one.
    const std::vector<Case> cases = {
        {"an order workbook",
         CliJson::array(
             {{{"name", "Sheet1"}, {"rows", xlsx_rows({CliJson::array({"页面", "x"})})}}}),
         "不是运行结果文件"},
        {"no run sheet", CliJson::array({{{"name", "结果"}, {"rows", xlsx_rows({good_header})}}}),
         "缺少工作表“运行”"},
        {"another header",
         CliJson::array(
             {{{"name", "结果"}, {"rows", xlsx_rows({CliJson::array({"标题", "状态"})})}},
              run_sheet}),
         "第2列应为“操作”"},
        {"an unknown status",
         CliJson::array(
             {{{"name", "结果"},
               {"rows", xlsx_rows({good_header, CliJson::array({"甲", "编辑", "大概"})})}},
              run_sheet}),
         "状态“大概”无法识别"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, so the workbooks do not overwrite one another in
        // the shared folder.
        const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".xlsx"));
        ASSERT_TRUE(write_xlsx(path, c.layout));
        const Result<RunResults> read = read_run_results(path);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().contains(QString::fromUtf8(c.message_part)))
            << read.error().toStdString();
    }
    // Not a workbook at all. Only the refusal is checked here, not its wording.
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    write_bytes(plain, "not a workbook");
    EXPECT_FALSE(read_run_results(plain));
}

TEST(RunResults, AWorkbookOfAnotherProjectOrWikiIsRefused) {
    ResultRun run;
    run.project_id = QStringLiteral("0.5");
    run.project_name = QStringLiteral("结果项目");
    run.wikikey = QStringLiteral("WWW");
    // The current project has another name than the run, so the refusals below can be checked for
    // naming both.
    auto record = [](double id, const char* wiki) {
        ProjectRecord r;
        r.set_id(id);
        r.set_text(record_key::kName, QStringLiteral("当前项目"));
        r.set_text(record_key::kWikikey, QString::fromUtf8(wiki));
        return r;
    };
    // Accepted although the wiki key differs in case and the project name differs altogether: the
    // id and the key, compared without regard to case, decide.
    EXPECT_TRUE(check_results_project(run, record(0.5, "www")));
    // The first record differs only in its id, the second only in its wiki, so each check has to
    // refuse by itself.
    for (const ProjectRecord& other : {record(0.25, "WWW"), record(0.5, "TEST")}) {
        const Result<void> refused = check_results_project(run, other);
        ASSERT_FALSE(refused);
        // The message must name both projects and also give the current one's wiki key and id,
        // 0.25 and WWW for the first record, so that the user can tell the two apart.
        for (const QString& part : {QStringLiteral("结果项目"), QStringLiteral("当前项目"),
                                    other.wikikey(), project_id_key(*other.id())})
            EXPECT_TRUE(refused.error().contains(part)) << refused.error().toStdString();
    }
}

// A results workbook that cannot be replaced: the save fails with a message
// naming what stopped it, the workbook already there keeps its bytes, no
// temporary file stays behind, and the next save once it is free succeeds.
TEST(RunResults, AResultsWorkbookThatCannotBeWrittenKeepsTheOneThere) {
    // Not every block can be set up everywhere. The file in place of the folder runs on all
    // platforms, the read-only folder on Unix when not root, and the held-open workbook on
    // Windows.
    enum class Block { FileInPlaceOfTheFolder, ReadOnlyFolder, HeldOpenByAnotherProgram };
    struct Case {
        const char* name;
        Block block;
    } cases[] = {
        {"a file in place of the folder", Block::FileInPlaceOfTheFolder},
        {"a read-only folder", Block::ReadOnlyFolder},
        {"held open by another program", Block::HeldOpenByAnotherProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("结果 文件夹"));
        const QString path = QDir(folder).filePath(QStringLiteral("结果.xlsx"));
        // Does nothing unless a case sets up something to undo, so it can be called after the save
        // in each case.
        std::function<void()> release = [] {};
        QByteArray before;
        if (c.block == Block::FileInPlaceOfTheFolder) {
            write_bytes(folder, "a file, not a folder");
        } else {
            // The first workbook has to be saved before the block is put in place. Its bytes are
            // read here as well, since the exclusive handle below would refuse the read. The file
            // object closes at the end of this branch, or that handle could not be opened.
            ASSERT_TRUE(save_run_results(sample_results(), path));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }
        if (c.block == Block::ReadOnlyFolder) {
#ifdef Q_OS_WIN
            // Windows ignores a folder's read-only attribute (what stops a
            // write there is its access list, which wine does not keep): the
            // same refused write is the held-open case below.
            continue;
#else
            if (geteuid() == 0) continue;  // root writes into any folder
            // Without write permission the folder can still be listed and its files read, but no
            // file can be created or renamed in it.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            // The folder name is captured by copy. Giving the permission back is needed for the
            // second save and for the temporary folder to be removed.
            release = [folder] {
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
            };
#endif
        }
        if (c.block == Block::HeldOpenByAnotherProgram) {
#ifdef Q_OS_WIN
            // As a spreadsheet program holds the workbook it has open.
            const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
            // The share mode of 0 keeps every other open of the file out until the handle is
            // closed, so the workbook cannot be replaced meanwhile.
            HANDLE held = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            release = [held] { CloseHandle(held); };
#else
            continue;  // a Unix file held open is still replaced
#endif
        }
        RunResults newer = sample_results();
        // One row instead of five, so the old and the new workbook can be told apart by their
        // bytes and by their row count.
        newer.rows.resize(1);
        const Result<void> saved = save_run_results(newer, path);
        // The block is lifted before the first assertion on the save. A failing ASSERT leaves the
        // test at once and would otherwise leave the handle open or the folder read-only.
        release();
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().contains(QStringLiteral("无法创建文件夹")) ||
                    saved.error().contains(QStringLiteral("保存失败")))
            << saved.error().toStdString();
        if (c.block == Block::FileInPlaceOfTheFolder) {
            // The user sees the path with the separators of the platform, so it is compared in
            // that form.
            EXPECT_TRUE(saved.error().contains(QDir::toNativeSeparators(folder)));
            QFile f(folder);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // The file that stood in the way must survive the failed save. There is no older
            // workbook in this case, so the checks after this block do not apply to it.
            EXPECT_EQ(f.readAll(), QByteArray("a file, not a folder"));
            continue;
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        // Closed before the next save, because on Windows a file that is still open may not be
        // replaceable.
        f.close();
        // Hidden files are counted too, so a temporary file with a hidden name would make this
        // more than 1.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
        ASSERT_TRUE(save_run_results(newer, path));
        const Result<RunResults> back = read_run_results(path);
        ASSERT_TRUE(back) << back.error().toStdString();
        EXPECT_EQ(back->rows.size(), 1u);
    }
}

// A results workbook deeper than the old 260-character limit of Windows.
TEST(RunResults, AResultsPathOfMoreThan260Characters) {
    QTemporaryDir dir;
    QString folder = dir.path();
    // Each round adds a slash and 22 characters. From a start of 20 characters, 13 rounds give 20
    // + 13 × 23 = 319. The single names stay short, so only the length of the whole path is put to
    // the test.
    while (folder.size() < 300)
        folder += QStringLiteral("/很长的运行结果文件夹名称很长的运行结果文件夹");
    const QString path = folder + QStringLiteral("/结果.xlsx");
    // The save also has to create all the nested folders, none of which exists yet.
    ASSERT_TRUE(save_run_results(sample_results(), path));
    const Result<RunResults> back = read_run_results(path);
    ASSERT_TRUE(back) << back.error().toStdString();
    EXPECT_EQ(back->rows.size(), sample_results().rows.size());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(RetryGate, OnlyWritesWhoseLastRowFailedGoOut) {
    RunResults earlier = sample_results();
    auto row = [](const char* title, const char* action, Status s) {
        ResultRow r;
        r.title = title;
        r.action = QString::fromUtf8(action);
        r.status = s;
        return r;
    };
    // A conflict read again and saved within the run: done in the end.
    earlier.rows.push_back(row("丁", "编辑", Status::Conflict));
    // The order of these two rows matters: the later one for the same title and action wins, so
    // the edit of 丁 is not sent again.
    earlier.rows.push_back(row("丁", "编辑", Status::Done));
    earlier.rows.push_back(row("戊", "移动", Status::Failed));
    // Labelled 刷新, so it has to match a planned edit whose appended length is 0, as in the fourth
    // case below.
    earlier.rows.push_back(row("己", "刷新", Status::Failed));
    RetryGate gate(earlier.rows);
    // The four are 保护页, 丙, 戊 and 己. Done, Unchanged and Skipped rows do not count, nor does 丁,
    // whose last row is Done.
    EXPECT_EQ(gate.size(), 4u);

    struct Case {
        Json plan;
        bool sent;
    };
    // A write matches on title and action together. The edit of 保护页 goes out but its delete does
    // not, and 戊 goes out as a move but not as an edit. A title that is not in the rows is held
    // back.
    const Case cases[] = {
        {{{"action", "edit"}, {"title", "保护页"}}, true},
        {{{"action", "edit"}, {"title", "丙"}}, true},
        {{{"action", "move"}, {"title", "戊"}, {"target", "x"}}, true},
        {{{"action", "edit"}, {"title", "己"}, {"appendtext_length", 0}}, true},
        {{{"action", "edit"}, {"title", "2021-03-05"}}, false},
        {{{"action", "edit"}, {"title", "12"}}, false},
        {{{"action", "upload"}, {"title", "文件:甲.png"}}, false},
        {{{"action", "edit"}, {"title", "丁"}}, false},
        {{{"action", "delete"}, {"title", "保护页"}}, false},
        {{{"action", "edit"}, {"title", "戊"}}, false},
        {{{"action", "edit"}, {"title", "未列出"}}, false},
    };
    // The gate is handed a way to ask the wiki but must decide from the rows alone, so any call
    // fails the test. ADD_FAILURE is used because the fatal assertions cannot stand in a function
    // that returns a value.
    const WriteGate::Ask no_reads = [](const Json&) -> std::optional<Json> {
        ADD_FAILURE() << "the retry gate reads nothing";
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan.dump());
        const WriteGate::Decision d = gate.before_write(c.plan, no_reads);
        EXPECT_EQ(d.verdict == WriteGate::Decision::Verdict::Send, c.sent);
        // Held back in silence: no log line, nothing journaled.
        EXPECT_TRUE(d.log_line.isEmpty());
        // Checked for the writes that go out as well as for those held back.
        EXPECT_TRUE(d.journal_result.is_null());
    }
}

}  // namespace
