// The redirect report and the batch page operations on a seeded farm, and
// the round trip analyse -> edit one cell -> push back, all through
// "zelvowiki_cli run".
#include <QFile>

#include <algorithm>

#include "cli_fixture.h"
#include "wiki/wiki_client.h"

using namespace wbt;
using zelvo::test::done_line;
using zelvo::test::kRunDone;
using zelvo::test::kRunSomeFailed;
using zelvo::test::kRunStopped;
using zelvo::test::read_text;
using zelvo::test::read_xlsx;
using zelvo::test::set_xlsx_cell;
using zelvo::test::sheet_rows;
using zelvo::test::stopped_line;
using zelvo::test::write_bytes;
using zelvo::test::write_xlsx;
using zelvo::test::xlsx_rows;

namespace {

// Seeds pages under a prefix, runs an order with a set of keys, then compares exit code, log lines
// and written files with what the wiki holds. Three fixtures build on the shared command-line one:
// a bare one for the redirect report, one that seeds a small category with pages from several
// namespaces, and one with helpers for large batches. The last also reads pages one at a time by
// another route, which gives the batch results something independent to be measured against.
// Workbooks are parsed back to JSON and looked up by sheet name and first cell.
const char* kRedirect = "读取重定向";
const char* kRead = "批量操作页面";

// Row of a sheet whose first cell is `title`.
const Json* find_row(const Json& rows, const std::string& title) {
    // The result points into `rows`, so the parsed workbook must outlive it. Empty rows are passed
    // over before r[0] is touched, and the first match wins.
    for (const Json& r : rows)
        if (!r.empty() && r[0] == title) return &r;
    return nullptr;
}

// Blank cells come back as null, which this turns into "" so they can be compared with an expected
// empty text. A number also gives "", so use it only for text columns.
std::string text_of(const Json& cell) {
    return cell.is_string() ? cell.get<std::string>() : std::string();
}

class ReadPages : public WorkbookCli {};

TEST_F(ReadPages, RedirectReportFollowsChainsAndStopsAtLoops) {
    auto t = [&](const char* n) { return u + n; };
    // One chain, A to B to C to D, where D is an ordinary page; a loop of two; a page that
    // redirects to itself; and a second redirect straight to D.
    seed({{t("A"), "#REDIRECT [[" + t("B") + "]]"},
          {t("B"), "#REDIRECT [[" + t("C") + "]]"},
          {t("C"), "#REDIRECT [[" + t("D") + "]]"},
          {t("D"), "正文"},
          {t("L1"), "#REDIRECT [[" + t("L2") + "]]"},
          {t("L2"), "#REDIRECT [[" + t("L1") + "]]"},
          {t("Self"), "#REDIRECT [[" + t("Self") + "]]"},
          {t("Two1"), "#REDIRECT [[" + t("D") + "]]"}});
    const std::string out = path("sub/redirects.xlsx");
    CliResult r = run(kRedirect, {{"redirect_path", out}});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("数据保存成功。")));
    EXPECT_TRUE(r.has(done_line()));
    const Json book = read_xlsx(to_qstring(out));
    const Json* pages = sheet_rows(book, "页面内容");
    ASSERT_TRUE(pages) << book.dump();
    // Pins the column order that the numeric indexes below rely on: 2 is the namespace, 3 the
    // multiple-redirect mark, 4 the recommended text.
    EXPECT_EQ((*pages)[0], Json::array({"页面名", "目标页", "命名空间", "多重重定向",
                                        "多重重定向推荐修改", "页面内容"}));
    struct Want {
        std::string title, multiple, recommendation;
    };
    // A page is marked 是 when its target is itself a redirect. B points to C, which redirects, so
    // it is marked and told to point to D; C already points to D, so it is 否 with nothing to
    // recommend.
    const std::vector<Want> wants = {
        {t("A"), "是", "#REDIRECT [[" + t("D") + "]]"},  // A -> B -> C -> D: the text of C
        {t("B"), "是", "#REDIRECT [[" + t("D") + "]]"},
        {t("C"), "否", ""},
        {t("L1"), "是", ""},  // a loop: no recommendation, and the run ends
        {t("L2"), "是", ""},
        {t("Self"), "是", ""},
        {t("Two1"), "否", ""},
    };
    for (const Want& w : wants) {
        const Json* row = find_row(*pages, w.title);
        ASSERT_TRUE(row) << w.title;
        EXPECT_EQ((*row)[3], w.multiple) << w.title;
        EXPECT_EQ(text_of((*row)[4]), w.recommendation) << w.title;
        EXPECT_EQ((*row)[2], 0);
    }
    // D is only a target, so it must not be listed among the redirects; it appears on the second
    // sheet instead.
    EXPECT_FALSE(find_row(*pages, t("D")));
    const Json* targets = sheet_rows(book, "页面对应关系");
    ASSERT_TRUE(targets);
    const Json* d = find_row(*targets, t("D"));
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)[1].is_null());
    // Two redirects to one target: one row naming both, in page id order.
    const std::string list = text_of((*d)[2]);
    // Both orders are accepted because the test does not know which of the two pages got the lower
    // page id.
    EXPECT_TRUE(list == "['" + t("C") + "', '" + t("Two1") + "']" ||
                list == "['" + t("Two1") + "', '" + t("C") + "']")
        << list;
}

TEST_F(ReadPages, RedirectReportToAnUnwritablePathFails) {
    // A folder holding the target's name makes the save fail without relying on file permissions.
    const std::string taken = folder("taken.xlsx");  // a folder where the file should go
    CliResult r = run(kRedirect, {{"redirect_path", taken}});
    EXPECT_EQ(r.code, kRunStopped) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("保存失败，文件可能正在被打开。错误信息："))) << r.dump();
    EXPECT_TRUE(r.has(stopped_line()));
    // The failed save must not have replaced the folder.
    EXPECT_TRUE(QFileInfo(to_qstring(taken)).isDir());
}

// Pages shared by the batch tests, seeded once per test process.
class BatchPages : public WorkbookCli {
protected:
    void SetUp() override {
        WorkbookCli::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before anything is seeded.
        if (IsSkipped() || HasFatalFailure()) return;
        cat = u + "Cat";
        // Tests refer to these by position, so the order matters.
        titles = {"Module:" + u + "M/doc", "Module:" + u + "A/B/doc", u + "P1",
                  "Template:" + u + "Box", "Data:" + u + ".json"};
        // The first four pages carry the category and the Data page does not, which is why the
        // tests below expect four members. P1 holds two calls of one template, the second without
        // 数量.
        seed({{titles[0], "文档 [[分类:" + cat + "]]"},
              {titles[1], "子页面文档 [[分类:" + cat + "]]"},
              {titles[2], "{{" + u + "Info\n|名称=甲\n|数量=3\n}}\n{{" + u +
                              "Info\n|名称=乙\n}}[[分类:" + cat + "]]"},
              {titles[3], "框 [[分类:" + cat + "]]"},
              {titles[4], "{\"a\": 1}"}});
    }
    std::string cat;
    std::vector<std::string> titles;
};

TEST_F(BatchPages, CategorySelectionTitleListPurgeAndSavedSources) {
    const QString src = qpath("src");
    const Json keys = {
        {"load_mode", 1},
        {"load_mode_text", cat},
        {"load_save_title_list", true},
        {"load_save_title_list_path", path("titles.xlsx")},  // any extension gets plain text
        {"load_purge", true},
        {"load_purge_mode", 0},
        {"load_purge_number", 3},
        {"switch_4", true},
        {"switch_4_edit_1", to_utf8(src)},
        {"switch_4_edit_2", folder("mirror")},
        {"save_subdir", false}};
    CliResult r = run(kRead, keys);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    // Four members purged in groups of at most three.
    EXPECT_TRUE(r.has(QStringLiteral("开始通过API提交刷新请求")));
    // Four titles in groups of three give one request with 3 pages and one with 1, hence two
    // completion lines.
    EXPECT_TRUE(r.has(QStringLiteral("3 个页面的刷新缓存申请提交完毕"))) << r.dump();
    EXPECT_EQ(r.count(QStringLiteral("刷新缓存申请提交完毕")), 2) << r.dump();
    EXPECT_EQ(r.count(QStringLiteral("源代码保存完成")), 4) << r.dump();
    const QString saved = read_text(qpath("titles.xlsx"));
    EXPECT_FALSE(saved.endsWith(QStringLiteral("\r\n")));
    // Four titles joined by CR LF split into four pieces; a line end after the last one would make
    // it five.
    EXPECT_EQ(saved.split(QStringLiteral("\r\n")).size(), 4) << to_utf8(saved);
    const QString uq = to_qstring(u);
    // In flat mode the slash of "M/doc" becomes "_1_", the module prefix is dropped and the
    // extension is .lua.
    EXPECT_EQ(read_text(src + QStringLiteral("/") + uq + QStringLiteral("M_1_doc.lua")),
              to_qstring("文档 [[分类:" + cat + "]]"));
    EXPECT_TRUE(
        QFileInfo::exists(src + QStringLiteral("/") + uq + QStringLiteral("A_1_B_1_doc.lua")));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/") + uq + QStringLiteral("P1.wiki")));
    // The template namespace under its local or canonical name.
    const QStringList boxes = QDir(src).entryList(
        {QStringLiteral("*_2_") + uq + QStringLiteral("Box.wiki")}, QDir::Files);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0] == QStringLiteral("template_2_") + uq + QStringLiteral("Box.wiki") ||
                boxes[0] == QStringLiteral("模板_2_") + uq + QStringLiteral("Box.wiki"))
        << to_utf8(boxes[0]);
    // The mirror names files differently from the source folder: the module page keeps its
    // namespace prefix there and ends in .txt.
    EXPECT_EQ(
        QDir(qpath("mirror"))
            .entryList({QStringLiteral("*_2_") + uq + QStringLiteral("M_1_doc.txt")}, QDir::Files)
            .size(),
        1);

    // The same with subfolders and a blank-edit purge: the pages come back
    // unchanged and the sources land in nested folders.
    Json sub = keys;
    // The sources go to a new folder, so the files checked below can only come from this second
    // run.
    sub["save_subdir"] = true;
    sub["load_purge_mode"] = 1;
    sub["switch_4_edit_1"] = path("sub");
    CliResult r2 = run(kRead, sub);
    ASSERT_EQ(r2.code, kRunDone) << r2.dump();
    // A blank-edit purge saves each page instead of sending purge requests, so the request line
    // must be absent.
    EXPECT_FALSE(r2.has(QStringLiteral("开始通过API提交刷新请求")));
    EXPECT_TRUE(QFileInfo::exists(qpath("sub/") + uq + QStringLiteral("M_1_doc.lua")));
    // "A/B/doc" puts A in a folder of its own, while the final "/doc" stays in the file name as
    // "_1_doc". "M/doc" therefore gets no folder.
    EXPECT_TRUE(QFileInfo::exists(qpath("sub/") + uq + QStringLiteral("A/B_1_doc.lua")));
    // The blank edit must leave the page text as it was.
    EXPECT_EQ(page(titles[3]), "框 [[分类:" + cat + "]]");
}

TEST_F(BatchPages, ListFilesWithDotDotPiecesStayInTheirFolder) {
    // Everything of this test under "area", so that what appears beside
    // the chosen folders can be listed.
    const QString area = qpath("area");
    const QString uq = to_qstring(u);
    // Covers surrounding spaces, a blank line, and ".." both at the start and in the middle of a
    // title.
    write_bytes(
        area + QStringLiteral("/list.txt"),
        QStringLiteral("  %1P1 \r\n\r\n../../%1Escape\r\n%1Deep/../../x\r\n").arg(uq).toUtf8());
    QDir().mkpath(area + QStringLiteral("/root"));  // the title list's folder must exist
    const QString src = area + QStringLiteral("/root/src");
    CliResult r = run(
        kRead, {{"load_mode", 3},
                {"load_mode_text", to_utf8(area + QStringLiteral("/list.txt"))},
                {"switch_4", true},
                {"save_subdir", true},
                {"switch_4_edit_1", to_utf8(src)},
                {"switch_4_edit_2", to_utf8(area + QStringLiteral("/root/mirror"))},
                {"load_save_title_list", true},
                {"load_save_title_list_path", to_utf8(area + QStringLiteral("/root/saved.txt"))}});
    // The two titles the wiki refuses cannot be read: failed items.
    ASSERT_EQ(r.code, kRunSomeFailed) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 1，无改动 0，跳过 0，失败 2。"))) << r.dump();
    // The title list records what was selected, not what could be read, so the two failed titles
    // are in it. Spaces are trimmed and the blank line is gone.
    EXPECT_EQ(read_text(area + QStringLiteral("/root/saved.txt")),
              QStringLiteral("%1P1\r\n../../%1Escape\r\n%1Deep/../../x").arg(uq));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/") + uq + QStringLiteral("P1.wiki")));
    // Nothing was created above the chosen folder.
    EXPECT_EQ(QDir(area).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("list.txt"), QStringLiteral("root")}));
    // The other title climbs one level less: root/src, then the Deep folder, then "../../x" ends
    // at root/x. An exact listing of root catches that one.
    EXPECT_EQ(
        QDir(area + QStringLiteral("/root")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("mirror"), QStringLiteral("saved.txt"),
                     QStringLiteral("src")}));
}

TEST_F(BatchPages, WorkbookListNamespaceAndSemanticQuery) {
    const QString uq = to_qstring(u);
    // Workbook list: numeric titles in digit form, first column only.
    ASSERT_TRUE(write_xlsx(
        qpath("list.xlsx"),
        Json::array(
            {{{"name", "L"}, {"rows", xlsx_rows({{u + "P1", "ignored"}, {12345}, {"!skip"}})}}})));
    CliResult rb = run(kRead, {{"load_mode", 3},
                               {"load_mode_text", path("list.xlsx")},
                               {"load_save_title_list", true},
                               {"load_save_title_list_path", path("wb.txt")}});
    ASSERT_EQ(rb.code, kRunDone) << rb.dump();
    // The number 12345 is written without a decimal part, the second column is not read, and the
    // row starting with "!" is left out.
    EXPECT_EQ(read_text(qpath("wb.txt")), uq + QStringLiteral("P1\r\n12345"));

    // Namespace 828 (模块) holds both modules.
    CliResult rn = run(kRead, {{"load_mode", 0},
                               {"load_mode_text", "828"},
                               {"load_save_title_list", true},
                               {"load_save_title_list_path", path("ns.txt")}});
    ASSERT_EQ(rn.code, kRunDone) << rn.dump();
    const QString ns_list = read_text(qpath("ns.txt"));
    // Tested with contains, as the namespace may hold modules from elsewhere.
    EXPECT_TRUE(ns_list.contains(uq + QStringLiteral("A/B/doc"))) << to_utf8(ns_list);
    EXPECT_TRUE(ns_list.contains(uq + QStringLiteral("M/doc"))) << to_utf8(ns_list);

    // Semantic query on the category: its four members.
    CliResult rs = run(kRead, {{"load_mode", 2},
                               {"load_mode_text", "[[分类:" + cat + "]]"},
                               {"load_save_title_list", true},
                               {"load_save_title_list_path", path("smw.txt")}});
    ASSERT_EQ(rs.code, kRunDone) << rs.dump();
    // The Data page has no category, so the query must not return it and the count stays at four.
    EXPECT_EQ(read_text(qpath("smw.txt")).split(QStringLiteral("\r\n")).size(), 4)
        << to_utf8(read_text(qpath("smw.txt")));
}

TEST_F(BatchPages, RefusedSelectionsNeverRun) {
    // The checks before a run catch what the task would refuse; nothing is
    // stored or started.
    struct Case {
        // `message` is the text expected from the import, which differs from what the task itself
        // would log.
        const char* name;
        Json keys;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing list",
         {{"load_mode", 3}, {"load_mode_text", path("nope.txt")}},
         "读取列表用的文件不存在，请检查。"},
        {"namespace name",
         {{"load_mode", 0}, {"load_mode_text", "模块"}},
         "命名空间必须是数字，请检查。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the table is const and both cases get the same output path added.
        Json keys = c.keys;
        keys["load_save_title_list"] = true;
        keys["load_save_title_list_path"] = path("refused.txt");
        // The project is handed to the import as the call's second argument, with "-" in place of
        // a file name. The run command is not used at all: the refusal has to come at this step,
        // and its message is looked for in the error output.
        const CliResult r =
            cli->run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
                     QByteArray::fromStdString(zelvo::test::cli_project(kRead, keys).dump()));
        EXPECT_NE(r.code, 0) << r.dump();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.dump();
        // The selection asked for a title list, so a file here would mean the task had started
        // after all.
        EXPECT_FALSE(QFileInfo::exists(qpath("refused.txt")));
    }
}

TEST_F(BatchPages, RoundTripChangesOnlyTheEditedParameter) {
    const QString book = qpath("analysis.xlsx");
    write_bytes(qpath("one.txt"), QByteArray::fromStdString(u + "P1\n"));
    CliResult r = run(kRead, {{"load_mode", 3},
                              {"load_mode_text", path("one.txt")},
                              {"load_analysis", true},
                              {"load_template_name", u + "Info"},
                              {"load_template", to_utf8(book)},
                              {"load_headers", true},
                              {"load_recursive", false},
                              {"load_template_compare", false}});
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("模板内容解析完毕！"))) << r.dump();
    const Json parsed = read_xlsx(book);
    const std::string sheet = u + "Info";
    const Json* rows = sheet_rows(parsed, sheet);
    ASSERT_TRUE(rows) << parsed.dump();
    EXPECT_EQ((*rows)[0], Json::array({u + "Info", "__index__", "名称", "数量"}));
    // __index__ numbers the calls of the template within one page from 1, and the numeric text 3
    // arrives as a number.
    EXPECT_EQ((*rows)[1], Json::array({u + "P1", 1, "甲", 3}));
    // The second call has no 数量, so its cell is null rather than an empty text.
    EXPECT_EQ((*rows)[2], Json::array({u + "P1", 2, "乙", nullptr}));

    // Row 1 is the header, so C3 is the third column, 名称, of the second call: 乙 becomes 丙.
    ASSERT_TRUE(set_xlsx_cell(book, to_qstring(sheet), QStringLiteral("C3"), Json("丙")));
    // The edited workbook goes back as it is. template_tonly merges the rows into the existing
    // calls, with __index__ choosing which one, so the rest of the page is kept.
    CliResult rp = run("上传Excel文件（模板）", {{"template_excel_path", to_utf8(book)},
                                                 {"template_upload_mode", 0},
                                                 {"template_name_mode", 0},
                                                 {"template_nb", true},
                                                 {"template_tonly", true},
                                                 {"template_compare", false},
                                                 {"template_wikitext_dir", folder("m")}});
    ASSERT_EQ(rp.code, kRunDone) << rp.dump();
    // The first call, the line break between the calls and the category are unchanged, and the
    // blank 数量 cell has not added an empty parameter to the second call.
    EXPECT_EQ(page(u + "P1"), "{{" + u + "Info\n|名称=甲\n|数量=3\n}}\n{{" + u +
                                  "Info\n|名称=丙\n}}[[分类:" + cat + "]]");
}

// Reads in batches: every page as action=raw gives it, whatever the wiki
// does with the batch (an answer cut at its 8 MB limit, normalised titles,
// pages that are gone, texts that are not wikitext).
class BatchReads : public WorkbookCli {
protected:
    // Each page's source through index.php?action=raw, one page per request.
    static std::map<std::string, QString> raw_texts(const std::vector<std::string>& titles) {
        // A client of its own, apart from the command line under test, so a fault in batch reading
        // cannot hide by affecting both sides of the comparison.
        zelvo::WikiClient wiki(QStringLiteral("www"));
        wiki.set_sleep_time(0);
        wiki.set_thread_number(4);
        for (const std::string& t : titles) wiki.raw(to_qstring(t), QString(), QString(), false);
        // The raw calls are spread over four threads, so the results may be collected only after
        // all of them have finished.
        wiki.wait_threads();
        std::map<std::string, QString> out;
        // Results are keyed by title because threads can finish in any order. A result without
        // text is stored as "", which then differs from a saved source that has content.
        for (const Json& r : wiki.get_result())
            out[r.value("title", std::string())] = to_qstring(r.value("rawtext", std::string()));
        return out;
    }
    // A saved source as the wiki holds it: the files keep CR LF line ends.
    static QString saved_text(const QString& path) {
        return read_text(path).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    // A page of about `size` bytes holding one call of the row template.
    std::string big_page(int i, std::size_t size) const {
        // The number goes into both the call and the filler, so pages whose texts were swapped do
        // not compare equal. `size` counts UTF-8 bytes, and the text passes it by at most one
        // filler line before the category is added.
        std::string text = "{{" + u + "Row|n=" + std::to_string(i) + "}}\n";
        const std::string filler = "批量读取的正文，第" + std::to_string(i) + "页。\n";
        while (text.size() < size) text += filler;
        return text + "[[分类:" + u + "Big]]";
    }
};

TEST_F(BatchReads, ACategoryPastTheResultLimitGivesEveryPageByteForByte) {
    // 350 pages of 26 KB: more than one 8 MB answer holds.
    std::map<std::string, std::string> pages;
    std::vector<std::string> titles;
    // 350 times 26 KB is about 8.9 MB, so the wiki has to cut its answer at least once and the
    // rest must be fetched by continuing.
    for (int i = 0; i < 350; ++i) {
        const std::string t = u + "Big" + std::to_string(i);
        pages[t] = big_page(i, 26 * 1024);
        titles.push_back(t);
    }
    seed(pages);
    const QString src = qpath("src");
    const QString book = qpath("big.xlsx");
    CliResult r = run(kRead, {{"load_mode", 1},
                              {"load_mode_text", u + "Big"},
                              {"switch_4", true},
                              {"switch_4_edit_1", to_utf8(src)},
                              {"switch_4_edit_2", folder("mirror")},
                              {"save_subdir", false},
                              {"load_analysis", true},
                              {"load_template", to_utf8(book)},
                              {"load_template_name", u + "Row"}});
    // The log has lines for hundreds of pages, so only its beginning goes into a failure message.
    ASSERT_EQ(r.code, kRunDone) << r.dump().substr(0, 4000);
    EXPECT_EQ(r.count(QStringLiteral("源代码保存完成。")), 350);
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 350，无改动 0，跳过 0，失败 0。")))
        << r.dump().substr(0, 4000);
    const std::map<std::string, QString> raw = raw_texts(titles);
    for (const std::string& t : titles) {
        // Checked first, since at() below throws for a title that is not in the map.
        ASSERT_TRUE(raw.count(t)) << t;
        // ASSERT stops at the first page that differs, rather than printing up to 350 pairs of 26
        // KB texts.
        ASSERT_EQ(saved_text(src + QStringLiteral("/") + to_qstring(t) + QStringLiteral(".wiki")),
                  raw.at(t))
            << t;
    }
    const Json parsed = read_xlsx(book);
    const Json* rows = sheet_rows(parsed, u + "Row");
    ASSERT_TRUE(rows) << parsed.dump().substr(0, 2000);
    EXPECT_EQ(rows->size(), 351u);  // the header row and one row per page
}

TEST_F(BatchReads, TitlesTheWikiNormalisesMissingPagesAndOtherContentModels) {
    const std::string lower = "w" + u.substr(1) + "Low";  // the wiki upper-cases the first letter
    const std::string spaced = u + "A b";
    const std::string lua = "模块:" + u + "Lua";
    const std::string json = "Data:" + u + ".json";
    const std::string css = "MediaWiki:" + u + ".css";
    seed({{u + "Low", "小写开头"},
          {spaced, "下划线"},
          {lua, "local p = {}\nreturn p\n"},
          {json, "{\"键\": [1, 2]}"},
          {css, ".wbt { color: red; }"}});
    // Six titles: one with a small first letter, one with an underscore for the space, one that
    // was never seeded, and three whose content is Lua, JSON or CSS.
    const std::vector<std::string> asked = {lower, u + "A_b", u + "Gone", lua, json, css};
    std::string list;
    for (const std::string& t : asked) list += t + "\r\n";
    write_bytes(qpath("list.txt"), QByteArray::fromStdString(list));
    const QString src = qpath("src");
    CliResult r = run(kRead, {{"load_mode", 3},
                              {"load_mode_text", path("list.txt")},
                              {"switch_4", true},
                              {"switch_4_edit_1", to_utf8(src)},
                              {"switch_4_edit_2", folder("mirror")},
                              {"save_subdir", false}});
    ASSERT_EQ(r.code, kRunSomeFailed) << r.dump();
    // Only the page that does not exist fails; the other five are read, whatever form their title
    // was given in.
    EXPECT_TRUE(r.has(QStringLiteral("统计：完成 5，无改动 0，跳过 0，失败 1。"))) << r.dump();
    EXPECT_TRUE(r.has(to_qstring("[[" + u + "Gone]] 页面不存在。"))) << r.dump();
    // Each page's line under the title as the list gives it, in list order.
    std::vector<int> at;
    for (const std::string& t : asked) {
        // The closing brackets and the space belong to the search text, so a longer title starting
        // the same way cannot match. A title that is not found gives -1.
        const int i = r.out.indexOf(to_qstring("[[" + t + "]] "));
        EXPECT_GE(i, 0) << t;
        at.push_back(i);
    }
    // The positions rise only if the log follows the list, even where the wiki answers a batch in
    // another order.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.dump();
    struct Saved {
        // `file` is the name on disk, formed from the title as asked; `title` is the page as
        // seeded, used to read its text back.
        std::string file, title;
    };
    // The first two files keep the small letter and the underscore of the list. The Lua and JSON
    // pages lose their namespace prefix and the JSON name gets no second extension, while the CSS
    // page keeps a prefix and has .wiki added.
    const std::vector<Saved> saved = {{lower + ".wiki", u + "Low"},
                                      {u + "A_b.wiki", spaced},
                                      {u + "Lua.lua", lua},
                                      {u + ".json", json},
                                      {"mediawiki_2_" + u + ".css.wiki", css}};
    for (const Saved& s : saved) {
        const std::optional<QString> raw = cli->page_text(to_qstring(s.title));
        // Must hold before *raw is dereferenced below.
        ASSERT_TRUE(raw.has_value()) << s.title;
        EXPECT_EQ(saved_text(src + QStringLiteral("/") + to_qstring(s.file)), *raw) << s.file;
    }
}

TEST_F(BatchReads, AnEmptyCategorySelectsNothing) {
    CliResult r = run(kRead, {{"load_mode", 1},
                              {"load_mode_text", u + "Empty"},
                              {"load_analysis", true},
                              {"load_template", path("none.xlsx")}});
    // Only that the run does not count as done is required, not which other code it gives.
    EXPECT_NE(r.code, kRunDone) << r.dump();
    EXPECT_TRUE(r.has(to_qstring("【分类:" + u + "Empty】下没有获取到任何条目数据！"))) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("没有找到符合条件的条目。"))) << r.dump();
    // Nothing was selected, so the analysis must not leave a workbook behind.
    EXPECT_FALSE(QFileInfo::exists(qpath("none.xlsx")));
}

TEST_F(BatchReads, TheRedirectReportHoldsRedirectsPastOneAnswer) {
    // 350 redirect pages of 26 KB each: their texts need more than one answer.
    std::map<std::string, std::string> pages;
    pages[u + "Target"] = "目标页";
    for (int i = 0; i < 350; ++i) {
        // The redirect has to be the first line for the wiki to treat the page as one; the filler
        // after it only adds size. At about 26,600 bytes the text still fits the 32,767 characters
        // an Excel cell can hold.
        std::string text = "#REDIRECT [[" + u + "Target]]\n";
        while (text.size() < 26 * 1024) text += "重定向页的附注文字。\n";
        pages[u + "R" + std::to_string(i)] = text;
    }
    seed(pages);
    const std::string out = path("redirects.xlsx");
    CliResult r = run(kRedirect, {{"redirect_path", out}});
    ASSERT_EQ(r.code, kRunDone) << r.dump().substr(0, 4000);
    const Json book = read_xlsx(to_qstring(out));
    const Json* rows = sheet_rows(book, "页面内容");
    ASSERT_TRUE(rows);
    for (int i = 0; i < 350; ++i) {
        const std::string t = u + "R" + std::to_string(i);
        const Json* row = find_row(*rows, t);
        ASSERT_TRUE(row) << t;
        // Column 5 is the page's full source. Comparing it with the seeded text shows a page that
        // was cut or left empty at the border between two answers, which a row count would miss.
        EXPECT_EQ(text_of((*row)[5]), pages[t]) << t;
    }
}

}  // namespace
