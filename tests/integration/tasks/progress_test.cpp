// What only shows inside a run: the progress maximum and steps the tasks
// report, and the tasks' own guards behind the checks before a run. The
// pages, logs and workbooks of the same orders are checked end to end
// through zelvowiki_cli (template_pages_test, read_pages_test).
#include <QDateTime>
#include <QFileInfo>

#include "cli_harness.h"
#include "harness.h"
#include "tasks/json_workbook_task.h"
#include "tasks/page_batch_task.h"
#include "tasks/redirect_report_task.h"
#include "tasks/template_workbook_task.h"

using namespace wbt;
using zelvo::test::write_xlsx;
using zelvo::test::xlsx_rows;

namespace {

std::string uniq() {
    static const std::string id =
        "Wbp" + std::to_string(QDateTime::currentMSecsSinceEpoch() % 100000000);
    return id;
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const char* name) const {
        return dir_.filePath(QString::fromUtf8(name)).toStdString();
    }
    QString qpath(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir_;
};

TEST_F(Progress, WorkbookPagesCountEveryPageAlsoWhenTheMirrorSkipsIt) {
    WBT_FARM_OR_SKIP();
    const std::string p = uniq() + "/T";
    ASSERT_TRUE(write_xlsx(
        qpath("t.xlsx"),
        Json::array(
            {{{"name", "数据"},
              {"rows", xlsx_rows({{"wbp", "a"}, {p + "1", 1}, {p + "2", 2}, {p + "1", 3}})}}})));
    const auto rec = record({{"template_excel_path", path("t.xlsx")},
                             {"template_compare", true},
                             {"template_wikitext_dir", path("mirror")}});
    auto r = run_task(zelvo::push_template_workbook, rec);
    ASSERT_TRUE(r.ok) << r.link->dump();
    EXPECT_EQ(r.link->max_raised(), 2);
    EXPECT_EQ(r.link->steps(), 2);
    // Unchanged: no request, yet each page still advances the progress.
    auto again = run_task(zelvo::push_template_workbook, rec);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.link->count(QStringLiteral("[[")), 0) << again.link->dump();
    EXPECT_EQ(again.link->steps(), 2);

    // One-cell pages: a repeated title counts each time.
    ASSERT_TRUE(write_xlsx(
        qpath("s.xlsx"),
        Json::array(
            {{{"name", "页"},
              {"rows",
               xlsx_rows(
                   {{p + "S", "一"}, {p + "S2", 12}, {p + "S", "二"}, {p + "S3", "三"}})}}})));
    auto simple =
        run_task(zelvo::push_simple_workbook, record({{"excel_path", path("s.xlsx")},
                                                      {"template_compare", true},
                                                      {"template_wikitext_dir", path("mirror")}}));
    ASSERT_TRUE(simple.ok) << simple.link->dump();
    EXPECT_EQ(simple.link->max_raised(), 4);
    EXPECT_EQ(simple.link->steps(), 4);
}

TEST_F(Progress, BatchOperationsAndRedirectReport) {
    WBT_FARM_OR_SKIP();
    const std::string u = uniq();
    const std::string cat = u + "Cat";
    seed({{u + "P1", "{{" + u + "Info|a=1}}[[分类:" + cat + "]]"},
          {u + "P2", "[[分类:" + cat + "]]"},
          {u + "P3", "[[分类:" + cat + "]]"},
          {u + "P4", "[[分类:" + cat + "]]"},
          {u + "R", "#REDIRECT [[" + u + "P1]]"}});
    auto rec = record({{"load_mode", 1},
                       {"load_mode_text", cat},
                       {"load_save_title_list", true},
                       {"load_save_title_list_path", path("titles.txt")},
                       {"load_purge", true},
                       {"load_purge_mode", 0},
                       {"load_purge_number", 3},
                       {"switch_4", true},
                       {"switch_4_edit_1", path("src")},
                       {"switch_4_edit_2", path("mirror")}});
    auto r = run_task(zelvo::run_batch_page_operations, rec);
    ASSERT_TRUE(r.ok) << r.link->dump();
    // 1 (list) + 2 purge requests (4 titles by 3) + 4 fetches.
    EXPECT_EQ(r.link->max_raised(), 7);
    // The category listing's own worker step may come on top.
    EXPECT_GE(r.link->steps(), 7) << r.link->dump();

    // Blank-edit purge: one step per page instead of per group.
    rec.set_integer("load_purge_mode", 1);
    auto blank = run_task(zelvo::run_batch_page_operations, rec);
    ASSERT_TRUE(blank.ok) << blank.link->dump();
    EXPECT_EQ(blank.link->max_raised(), 1 + 4);

    // Analysis alone: every page fetched, then one step for the workbook.
    auto analysis = record({{"load_mode", 1},
                            {"load_mode_text", cat},
                            {"load_analysis", true},
                            {"load_template", path("a.xlsx")}});
    auto ra = run_task(zelvo::run_batch_page_operations, analysis);
    ASSERT_TRUE(ra.ok) << ra.link->dump();
    EXPECT_EQ(ra.link->max_raised(), 4 + 1);

    // The redirect report ends with its bar full.
    auto rr = run_task(zelvo::report_redirects, record({{"redirect_path", path("r.xlsx")}}));
    ASSERT_TRUE(rr.ok) << rr.link->dump();
    EXPECT_EQ(rr.link->steps(), rr.link->max_raised());
}

// The checks before a run refuse these (read_pages_test); the task still
// guards against a list file that went away or a namespace text that is not
// a number.
TEST_F(Progress, BatchTaskGuardsBehindTheChecks) {
    WBT_FARM_OR_SKIP();
    auto missing = run_task(zelvo::run_batch_page_operations,
                            record({{"load_mode", 3},
                                    {"load_mode_text", path("nope.txt")},
                                    {"load_save_title_list", true},
                                    {"load_save_title_list_path", path("out.txt")}}));
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.link->contains(QStringLiteral("需要读取的标题列表文件不存在。")))
        << missing.link->dump();
    EXPECT_TRUE(missing.link->contains(QStringLiteral("没有找到符合条件的条目。")));
    auto bad = run_task(zelvo::run_batch_page_operations,
                        record({{"load_mode", 0},
                                {"load_mode_text", "模块"},
                                {"load_save_title_list", true},
                                {"load_save_title_list_path", path("out.txt")}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.link->contains(QStringLiteral("命名空间ID不是数字。"))) << bad.link->dump();
    EXPECT_FALSE(QFileInfo::exists(qpath("out.txt")));
}

}  // namespace
