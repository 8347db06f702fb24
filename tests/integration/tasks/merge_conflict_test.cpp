// The workbook-to-template task in merge mode while another account edits
// the page between the merge's read and its write: that edit stays and the
// workbook's call is merged on top of it.
#include <QDateTime>
#include <QTemporaryDir>

#include "cli_harness.h"
#include "harness.h"
#include "tasks/template_workbook_task.h"
#include "text/qt_text.h"

using namespace wbt;
using zelvo::test::FarmRole;
using zelvo::test::write_xlsx;
using zelvo::test::xlsx_rows;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

// A real sign-in of the farm's sysop, a person other than the bot.

TEST(MergeConflict, AnotherAccountsEditBetweenReadAndWriteSurvives) {
    WBT_FARM_OR_SKIP();
    ASSERT_TRUE(other_account()) << "the second account could not sign in";
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("m.xlsx"));
    const std::string p = "Wbc" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "/Merge";
    seed({{p, "前言 {{Wbt conflict|a=old}} 结尾"}});
    ASSERT_TRUE(write_xlsx(
        book,
        Json::array({{{"name", "数据"},
                      {"rows", xlsx_rows({{"wbt_conflict", "__index__", "a"}, {p, 1, "new"}})}}})));
    const auto rec = record({{"template_excel_path", book.toStdString()},
                             {"template_tonly", true},
                             {"template_compare", false}});
    int seam_calls = 0;
    auto r = run_task(zelvo::push_template_workbook, rec, [&](zelvo::WikiClient& wiki) {
        wiki.set_between_read_and_write([&](const std::string& title, int attempt) {
            ++seam_calls;
            // The same line as the merged call: the wiki cannot combine the two.
            if (attempt == 1)
                edit_as_other_account(title, "他人的前言 {{Wbt conflict|a=old}} 结尾");
        });
    });
    EXPECT_TRUE(r.ok) << r.link->dump();
    EXPECT_EQ(seam_calls, 2);
    EXPECT_EQ(page_text(p), "他人的前言 {{Wbt conflict\n|a=new\n}} 结尾");
    EXPECT_TRUE(r.link->contains(
        QStringLiteral("编辑冲突：页面在读取后已被他人修改，重新读取后再次合并。")))
        << r.link->dump();
    EXPECT_EQ(r.link->count(QStringLiteral("更新完成")), 1) << r.link->dump();
}

}  // namespace
