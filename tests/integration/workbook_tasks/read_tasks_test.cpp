// The redirect report and the batch page operations on a seeded farm, and
// the round trip analyse -> edit one cell -> push back.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "harness.h"
#include "tasks/wiki_read.h"
#include "tasks/wiki_redirect.h"
#include "tasks/wiki_template.h"

using namespace wbt;

namespace {

// The id is made on the first call and kept for the whole process, so the pages seeded in
// SetUpTestSuite and the titles built later in the test bodies agree. It is an R and at most eight
// digits of the millisecond clock, which helps to tell this run's pages from those of earlier runs
// on the same farm.
std::string uniq() {
    static const std::string id = "R" + std::to_string(QDateTime::currentMSecsSinceEpoch() % 100000000);
    return id;
}

// Opens without the text flag, so line ends stay as written and the checks can tell \r\n from \n.
// A file that can't be opened gives a marker text, which a failed comparison then shows; an empty
// file gives an empty string instead.
QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

// Gives each test a temporary folder of its own, removed with the fixture. The assertion in SetUp
// is fatal, so a test body does not run without a usable folder.
class ReadTasks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

// Row of the page sheet whose first cell is `title`.
const Json* find_row(const Json& rows, const std::string& title) {
    // Returns a pointer into `rows`, so the parsed workbook must outlive it. Empty rows are passed
    // over before r[0] is read, and null means that no row has this title.
    for (const Json& r : rows)
        if (!r.empty() && r[0] == title) return &r;
    return nullptr;
}

// Checks both sheets of the report against a small redirect graph: a chain that ends on a plain
// page, a loop of two, a page that points to itself and a second single redirect to the chain's
// end.
TEST_F(ReadTasks, RedirectReportFollowsChainsAndStopsAtLoops) {
    WBT_FARM_OR_SKIP();
    const std::string u = uniq();
    auto t = [&](const char* n) { return u + n; };
    // The graph is A to B to C to D, L1 to L2 and back, Self to Self, and Two1 to D. D is the only
    // plain page, so it is the only possible end of a chain.
    seed({{t("A"), "#REDIRECT [[" + t("B") + "]]"},
          {t("B"), "#REDIRECT [[" + t("C") + "]]"},
          {t("C"), "#REDIRECT [[" + t("D") + "]]"},
          {t("D"), "正文"},
          {t("L1"), "#REDIRECT [[" + t("L2") + "]]"},
          {t("L2"), "#REDIRECT [[" + t("L1") + "]]"},
          {t("Self"), "#REDIRECT [[" + t("Self") + "]]"},
          {t("Two1"), "#REDIRECT [[" + t("D") + "]]"}});
    // The folder sub does not exist yet; the task has to create it, since nothing in the test
    // does.
    const QString out = path(QStringLiteral("sub/redirects.xlsx"));
    auto r = run_task(zelvo::wiki_redirect, record({{"redirect_path", out.toStdString()}}));
    ASSERT_TRUE(r.ok) << r.link->dump();
    EXPECT_TRUE(r.link->has(QStringLiteral("数据保存成功。")));
    // Compares the two counters with each other, not with a number, because the report may also
    // count redirects on the farm that this test did not seed.
    EXPECT_EQ(r.link->steps.load(), r.link->max.load());
    const Json book = read_xlsx(out);
    const Json* pages = sheet_rows(book, "页面内容");
    ASSERT_TRUE(pages);
    EXPECT_EQ((*pages)[0], Json::array({"页面名", "目标页", "命名空间", "多重重定向", "多重重定向推荐修改", "页面内容"}));
    struct Want {
        std::string title, multiple, recommendation;
    };
    // A redirect is multiple when its target is a redirect too. A points to B, which redirects on,
    // so A is marked and the advice names the end of the chain, D. C points straight to D and is
    // not marked. L1, L2 and Self are marked but get no advice, because following them reaches no
    // plain page.
    const std::vector<Want> wants = {
        {t("A"), "是", "#REDIRECT [[" + t("D") + "]]"},
        {t("B"), "是", "#REDIRECT [[" + t("D") + "]]"},
        {t("C"), "否", ""},
        {t("L1"), "是", ""},
        {t("L2"), "是", ""},
        {t("Self"), "是", ""},
        {t("Two1"), "否", ""},
    };
    for (const Want& w : wants) {
        const Json* row = find_row(*pages, w.title);
        ASSERT_TRUE(row) << w.title;
        EXPECT_EQ((*row)[3], w.multiple) << w.title;
        // An empty cell reads back as null, and get would throw on it, so null is turned into an
        // empty string before the comparison.
        EXPECT_EQ((*row)[4].is_null() ? std::string() : (*row)[4].get<std::string>(), w.recommendation) << w.title;
        EXPECT_EQ((*row)[2], 0);
    }
    // D is no redirect and so has no row of its own here; it appears only as a target.
    EXPECT_FALSE(find_row(*pages, t("D")));
    const Json* targets = sheet_rows(book, "页面对应关系");
    ASSERT_TRUE(targets);
    const Json* d = find_row(*targets, t("D"));
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)[1].is_null());
    // The list for D names its direct sources, C and Two1. A and B end at D as well but are not in
    // it. The order of the two is left open, so both spellings pass.
    const std::string list = (*d)[2].get<std::string>();
    EXPECT_TRUE(list == "['" + t("C") + "', '" + t("Two1") + "']" || list == "['" + t("Two1") + "', '" + t("C") + "']")
        << list;
}

TEST_F(ReadTasks, RedirectReportToAnUnwritablePathFails) {
    WBT_FARM_OR_SKIP();
    // A folder under the file's name makes the write fail whatever rights the test runs with,
    // which removing write permission would not do for an administrator.
    QDir().mkpath(path(QStringLiteral("taken.xlsx")));  // a folder where the file should go
    auto r = run_task(zelvo::wiki_redirect, record({{"redirect_path", path(QStringLiteral("taken.xlsx")).toStdString()}}));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.link->has(QStringLiteral("保存失败，文件可能正在被打开。错误信息："))) << r.link->dump();
}

// Shares one set of seeded pages between its tests, while each test still gets its own temporary
// folder from ReadTasks. The statics are filled once before the first test, so a test that changes
// a page must leave what the others check: titles and category membership.
class BatchTasks : public ReadTasks {
protected:
    static void SetUpTestSuite() {
        const ::zelvo::test::FarmEnv& farm = ::zelvo::test::FarmEnv::instance();
        // Without a farm nothing is seeded and seeded_ stays false. The tests call the skip macro
        // before they assert seeded_, so they are skipped and do not fail; that order matters.
        if (!farm.ok()) return;
        const std::string u = uniq();
        cat_ = "Wbt" + u + "Cat";
        // The first four pages carry the category and the Data page does not, which is why
        // category runs expect 4 titles. The two doc pages differ in depth, M/doc and A/B/doc, to
        // show how slashes turn into file names.
        titles_ = {"Module:" + u + "M/doc", "Module:" + u + "A/B/doc", u + "P1", "Template:" + u + "Box", "Data:" + u + ".json"};
        std::map<std::string, std::string> pages;
        pages[titles_[0]] = "文档 [[分类:" + cat_ + "]]";
        pages[titles_[1]] = "子页面文档 [[分类:" + cat_ + "]]";
        // Two calls of one template, the second without 数量. The round trip test needs that gap to
        // see whether a missing parameter stays missing.
        pages[titles_[2]] = "{{" + u + "Info\n|名称=甲\n|数量=3\n}}\n{{" + u + "Info\n|名称=乙\n}}[[分类:" + cat_ + "]]";
        pages[titles_[3]] = "框 [[分类:" + cat_ + "]]";
        pages[titles_[4]] = "{\"a\": 1}";
        std::string error;
        seeded_ = farm.seed_pages(pages, &error);
    }
    static inline std::string cat_;
    static inline std::vector<std::string> titles_;
    static inline bool seeded_ = false;
};

TEST_F(BatchTasks, CategorySelectionTitleListPurgeAndSavedSources) {
    WBT_FARM_OR_SKIP();
    ASSERT_TRUE(seeded_);
    const QString list = path(QStringLiteral("titles.xlsx"));  // any extension gets plain text
    const QString src = path(QStringLiteral("src"));
    const QString mirror = path(QStringLiteral("mirror"));
    // Mode 1 selects by the category named in load_mode_text. This run combines the title list,
    // the purge, the saved sources and their mirror; analysis is off, so it adds no sheet to
    // check.
    auto rec = record({{"load_mode", 1},
                       {"load_mode_text", cat_},
                       {"load_save_title_list", true},
                       {"load_save_title_list_path", list.toStdString()},
                       {"load_purge", true},
                       {"load_purge_mode", 0},
                       {"load_purge_number", 3},
                       {"switch_4", true},
                       {"switch_4_edit_1", src.toStdString()},
                       {"switch_4_edit_2", mirror.toStdString()},
                       {"save_subdir", false},
                       {"load_analysis", false}});
    auto r = run_task(zelvo::wiki_read, rec);
    ASSERT_TRUE(r.ok) << r.link->dump();
    // 1 (list) + 2 purge requests (4 titles by 3) + 4 fetches.
    EXPECT_EQ(r.link->max.load(), 7);
    // The category listing's own worker step may come on top.
    EXPECT_GE(r.link->steps.load(), 7) << r.link->dump();
    const QString saved = read_text(list);
    EXPECT_FALSE(saved.endsWith(QStringLiteral("\r\n")));
    // With no line end after the last title, splitting gives exactly one part per title. A
    // trailing \r\n would add an empty fifth part.
    EXPECT_EQ(saved.split(QStringLiteral("\r\n")).size(), 4) << saved.toStdString();
    const QString u = QString::fromStdString(uniq());
    // In a flat folder a slash becomes _1_, so M/doc is saved as M_1_doc. Module pages lose their
    // namespace prefix and get .lua, while the template below keeps its prefix, with the colon
    // written as _2_, and gets .wiki.
    EXPECT_EQ(read_text(src + QStringLiteral("/") + u + QStringLiteral("M_1_doc.lua")),
              QString::fromStdString("文档 [[分类:" + cat_ + "]]"));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/") + u + QStringLiteral("A_1_B_1_doc.lua")));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/") + u + QStringLiteral("P1.wiki")));
    // The template namespace under its local or canonical name.
    const QStringList boxes = QDir(src).entryList({QStringLiteral("*_2_") + u + QStringLiteral("Box.wiki")}, QDir::Files);
    // Fatal on purpose, because boxes[0] is read next and an empty list would have no such
    // element.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0] == QStringLiteral("template_2_") + u + QStringLiteral("Box.wiki") ||
                boxes[0] == QStringLiteral("模板_2_") + u + QStringLiteral("Box.wiki"))
        << boxes[0].toStdString();
    // The mirror keeps the namespace prefix for modules too and ends in .txt. The pattern leaves
    // the prefix open, since it may be the local name or the canonical one.
    EXPECT_EQ(QDir(mirror).entryList({QStringLiteral("*_2_") + u + QStringLiteral("M_1_doc.txt")}, QDir::Files).size(), 1);

    // The same with subfolders and a blank-edit purge.
    rec.set_flag("save_subdir", true);
    // The record is reused with three keys changed. The new target folder matters: files saved by
    // the first run could otherwise satisfy the checks below.
    rec.set_integer("load_purge_mode", 1);
    rec.set_text("switch_4_edit_1", path(QStringLiteral("sub")));
    auto r2 = run_task(zelvo::wiki_read, rec);
    ASSERT_TRUE(r2.ok) << r2.link->dump();
    // The total is 5, not 7: in this mode the purge adds no requests of its own to the count.
    EXPECT_EQ(r2.link->max.load(), 1 + 4);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("sub/") + u + QStringLiteral("M_1_doc.lua"))));
    // With subfolders the slash in A/B becomes a folder, but the one before doc is still written
    // as _1_. So A/B/doc becomes A/B_1_doc.lua, and M/doc keeps the name it has in the flat
    // folder.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("sub/") + u + QStringLiteral("A/B_1_doc.lua"))));
}

TEST_F(BatchTasks, ListFilesNamespaceAndSemanticQuery) {
    WBT_FARM_OR_SKIP();
    ASSERT_TRUE(seeded_);
    const QString u = QString::fromStdString(uniq());
    const QString txt = path(QStringLiteral("list.txt"));
    {
        QFile f(txt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The list holds a title with spaces around it, a blank line and two titles whose dots
        // would lead out of the target folder if they were used as paths.
        f.write(QStringLiteral("  %1P1 \r\n\r\n../../%1Escape\r\n%1Deep/../../x\r\n").arg(u).toUtf8());
    }
    const QString src = path(QStringLiteral("root/src"));
    QDir().mkpath(path(QStringLiteral("root")));  // the title list's folder must exist
    auto rec = record({{"load_mode", 3},
                       {"load_mode_text", txt.toStdString()},
                       {"switch_4", true},
                       {"save_subdir", true},
                       {"switch_4_edit_1", src.toStdString()},
                       {"switch_4_edit_2", path(QStringLiteral("root/mirror")).toStdString()},
                       {"load_save_title_list", true},
                       {"load_save_title_list_path", path(QStringLiteral("root/saved.txt")).toStdString()}});
    auto r = run_task(zelvo::wiki_read, rec);
    ASSERT_TRUE(r.ok) << r.link->dump();
    // Spaces and the blank line are gone, the order is kept, and the dotted titles are written
    // unchanged: the saved list holds titles, not file names.
    EXPECT_EQ(read_text(path(QStringLiteral("root/saved.txt"))),
              QStringLiteral("%1P1\r\n../../%1Escape\r\n%1Deep/../../x").arg(u));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/") + u + QStringLiteral("P1.wiki")));
    // Nothing was created above the chosen folder.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("root/..")) + QStringLiteral("/") + u + QStringLiteral("Escape.wiki")));
    const QStringList above = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Compares the complete listing, so a stray file under any name fails the test. The listing is
    // sorted by name, which puts list.txt before root.
    EXPECT_EQ(above, QStringList{QStringLiteral("list.txt")} << QStringLiteral("root")) << above.join(QLatin1Char(',')).toStdString();
    const QStringList in_root = QDir(path(QStringLiteral("root"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(in_root, (QStringList{QStringLiteral("mirror"), QStringLiteral("saved.txt"), QStringLiteral("src")}));

    // Workbook list: numeric titles in digit form, first column only.
    write_xlsx(path(QStringLiteral("list.xlsx")),
               Json::array({{{"name", "L"}, {"rows", rows({{u.toStdString() + "P1", "ignored"}, {12345}, {"!skip"}})}}}));
    auto book = record({{"load_mode", 3},
                        {"load_mode_text", path(QStringLiteral("list.xlsx")).toStdString()},
                        {"load_save_title_list", true},
                        {"load_save_title_list_path", path(QStringLiteral("wb.txt")).toStdString()}});
    auto rb = run_task(zelvo::wiki_read, book);
    ASSERT_TRUE(rb.ok) << rb.link->dump();
    // Of the three rows, the first gives its first cell only, the number comes out as 12345
    // without a decimal part, and the title starting with an exclamation mark is dropped.
    EXPECT_EQ(read_text(path(QStringLiteral("wb.txt"))), u + QStringLiteral("P1\r\n12345"));

    auto missing = book;
    missing.set_text("load_mode_text", path(QStringLiteral("nope.txt")));
    auto rm = run_task(zelvo::wiki_read, missing);
    EXPECT_FALSE(rm.ok);
    // Both messages are expected: the missing file leaves no titles, and an empty selection then
    // ends the run as failed.
    EXPECT_TRUE(rm.link->has(QStringLiteral("需要读取的标题列表文件不存在。")));
    EXPECT_TRUE(rm.link->has(QStringLiteral("没有找到符合条件的条目。")));

    // Namespace 828 (模块) holds both modules.
    auto ns = record({{"load_mode", 0}, {"load_mode_text", "828"}, {"load_save_title_list", true},
                      {"load_save_title_list_path", path(QStringLiteral("ns.txt")).toStdString()}});
    auto rn = run_task(zelvo::wiki_read, ns);
    ASSERT_TRUE(rn.ok) << rn.link->dump();
    const QString ns_list = read_text(path(QStringLiteral("ns.txt")));
    // Looks for one known title and not for an exact list, because the namespace may hold modules
    // that this test did not seed.
    EXPECT_TRUE(ns_list.contains(u + QStringLiteral("A/B/doc"))) << ns_list.toStdString();
    auto bad = ns;
    // The namespace has to be given as a number; its local name is refused.
    bad.set_text("load_mode_text", QStringLiteral("模块"));
    auto rbad = run_task(zelvo::wiki_read, bad);
    EXPECT_FALSE(rbad.ok);
    EXPECT_TRUE(rbad.link->has(QStringLiteral("命名空间ID不是数字。")));

    // Semantic query on the category.
    auto smw = record({{"load_mode", 2}, {"load_mode_text", "[[分类:" + cat_ + "]]"}, {"load_save_title_list", true},
                       {"load_save_title_list_path", path(QStringLiteral("smw.txt")).toStdString()}});
    auto rs = run_task(zelvo::wiki_read, smw);
    ASSERT_TRUE(rs.ok) << rs.link->dump();
    // The query names the category the pages were seeded with, so it has to find the same 4 pages
    // as the category run.
    EXPECT_EQ(read_text(path(QStringLiteral("smw.txt"))).split(QStringLiteral("\r\n")).size(), 4);
}

TEST_F(BatchTasks, RoundTripChangesOnlyTheEditedParameter) {
    WBT_FARM_OR_SKIP();
    ASSERT_TRUE(seeded_);
    const std::string u = uniq();
    const QString book = path(QStringLiteral("analysis.xlsx"));
    auto analyse = record({{"load_mode", 3},
                           {"load_mode_text", path(QStringLiteral("one.txt")).toStdString()},
                           {"load_analysis", true},
                           {"load_template_name", u + "Info"},
                           {"load_template", book.toStdString()},
                           {"load_headers", true},
                           {"load_recursive", false},
                           {"load_template_compare", false}});
    {
        // The inner block closes the file, and so flushes it, before the task reads it.
        QFile f(path(QStringLiteral("one.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(u + "P1\n"));
    }
    auto r = run_task(zelvo::wiki_read, analyse);
    ASSERT_TRUE(r.ok) << r.link->dump();
    EXPECT_TRUE(r.link->has(QStringLiteral("模板内容解析完毕！"))) << r.link->dump();
    EXPECT_EQ(r.link->max.load(), 2);
    const Json parsed = read_xlsx(book);
    const std::string sheet = u + "Info";
    const Json* rows = sheet_rows(parsed, sheet);
    ASSERT_TRUE(rows) << parsed.dump();
    EXPECT_EQ((*rows)[0], Json::array({u + "Info", "__index__", "名称", "数量"}));
    // The sheet has one row per call, numbered from 1 within the page. The text 3 comes back as a
    // number, and the parameter missing from the second call is a null cell.
    EXPECT_EQ((*rows)[1], Json::array({u + "P1", 1, "甲", 3}));
    EXPECT_EQ((*rows)[2], Json::array({u + "P1", 2, "乙", nullptr}));

    // Row 1 holds the headers, so row 3 is the second call, and column C is 名称. Only 乙 is
    // replaced.
    set_xlsx_cell(book, QString::fromStdString(sheet), QStringLiteral("C3"), Json("丙"));
    // template_nb leaves the empty 数量 cell of the second call out instead of writing a blank
    // parameter, and template_tonly replaces just the calls, so the category after them survives.
    // The exact comparison below depends on both.
    auto push = record({{"template_excel_path", book.toStdString()},
                        {"template_upload_mode", 0},
                        {"template_name_mode", 0},
                        {"template_nb", true},
                        {"template_tonly", true},
                        {"template_compare", false},
                        {"template_wikitext_dir", path(QStringLiteral("m")).toStdString()}});
    auto rp = run_task(zelvo::wiki_template, push);
    ASSERT_TRUE(rp.ok) << rp.link->dump();
    EXPECT_EQ(page_text(u + "P1"), "{{" + u + "Info\n|名称=甲\n|数量=3\n}}\n{{" + u + "Info\n|名称=丙\n}}[[分类:" + cat_ + "]]");
}

}  // namespace
