// Ctrl+C in the middle of the long workbook orders: the run ends as stopped,
// the rest of the work is dropped, and a workbook at the target path is
// either the complete earlier one or absent, never a partial one.
#include <QFile>

#include <functional>

#include "cli_fixture.h"

using namespace wbt;
using zelvo::test::kRunStopped;
using zelvo::test::stopped_line;
using zelvo::test::write_bytes;
using zelvo::test::write_xlsx;

namespace {

constexpr int kPages = 300;
// Pages of the batched read: many batches, so that the stop comes while
// they are read.
constexpr int kReadPages = 5000;

class StopMidway : public WorkbookCli {
protected:
    QByteArray file_bytes(const QString& p) const {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(StopMidway, CtrlCEndsTheRunAndLeavesNoPartialWorkbook) {
    struct Case {
        const char* name;
        const char* order;
        std::function<Json()> prepare;  // the order's keys, after making its input
        QStringList triggers;           // a line that shows the work has begun
        const char* workbook;           // target workbook in the scratch folder, or nullptr
        bool earlier_workbook;          // an earlier complete workbook sits at the target
        // Fewer page lines than this: a third of the pages when each has its
        // own request; pages read in batches come back a batch at a time.
        int page_lines_below = kPages / 3;
    };
    auto workbook_rows = [&](const char* header, const std::string& prefix) {
        Json rows = Json::array({Json::array({header, "v"})});
        for (int i = 0; i < kPages; ++i)
            rows.push_back(Json::array({prefix + std::to_string(i), i}));
        return rows;
    };
    auto title_list = [&](const char* file, const std::string& prefix, int count = kPages) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += QByteArray::fromStdString(prefix + std::to_string(i) + "\r\n");
        write_bytes(qpath(file), text);
        return path(file);
    };
    const std::vector<Case> cases = {
        {"template pages",
         "上传Excel文件（模板）",
         [&] {
             EXPECT_TRUE(write_xlsx(
                 qpath("t.xlsx"),
                 Json::array({{{"name", "数据"}, {"rows", workbook_rows("wbt_stop", u + "/T")}}})));
             return Json{{"template_excel_path", path("t.xlsx")},
                         {"template_wikitext_dir", folder("tm")}};
         },
         {QStringLiteral("更新完成"), QStringLiteral("无改动")},
         nullptr,
         false},
        {"JSON pages",
         "上传Excel文件（JSON）",
         [&] {
             EXPECT_TRUE(write_xlsx(
                 qpath("j.xlsx"),
                 Json::array({{{"name", "数据"}, {"rows", workbook_rows("title", u + "J")}}})));
             return Json{{"template_excel_path", path("j.xlsx")},
                         {"template_wikitext_dir", folder("jm")}};
         },
         {QStringLiteral("更新完成"), QStringLiteral("无改动")},
         nullptr,
         false},
        // Pages that do not exist give no source: a stop must not turn that
        // into an empty analysis over the earlier one.
        {"batch read with analysis",
         "批量操作页面",
         [&] {
             EXPECT_TRUE(write_xlsx(
                 qpath("out/analysis.xlsx"),
                 Json::array({{{"name", "Info"},
                               {"rows", Json::array({Json::array({"Info", "__index__", "a"}),
                                                     Json::array({"P", 1, "x"})})}}})));
             return Json{{"load_mode", 3},
                         {"load_mode_text", title_list("read.txt", u + "Missing", kReadPages)},
                         {"load_analysis", true},
                         {"load_template", path("out/analysis.xlsx")},
                         {"load_headers", false}};
         },
         {QStringLiteral("页面不存在"), QStringLiteral("源代码读取")},
         "out/analysis.xlsx",
         true,
         kReadPages},
        {"batch purge with analysis",
         "批量操作页面",
         [&] {
             return Json{{"load_mode", 3},
                         {"load_mode_text", title_list("purge.txt", u + "Purge")},
                         {"load_purge", true},
                         {"load_purge_mode", 0},
                         {"load_purge_number", 1},
                         {"load_analysis", true},
                         {"load_template", path("out/purge.xlsx")}};
         },
         {QStringLiteral("刷新缓存申请提交完毕"), QStringLiteral("没有页面被刷新")},
         "out/purge.xlsx",
         false},
        // One listing per namespace at a paced worker: the namespace count
        // comes long before the report could be written.
        {"redirect report",
         "读取重定向",
         [&] {
             return Json{{"redirect_path", path("out/redirects.xlsx")}};
         },
         {QStringLiteral("共有")},
         "out/redirects.xlsx",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json keys = c.prepare();
        keys["thread_num"] = 1;
        keys["sleep_time"] = 2;
        QDir().mkpath(qpath("out"));
        const QString target = c.workbook ? qpath(c.workbook) : QString();
        const QByteArray before = c.workbook ? file_bytes(target) : QByteArray();
        ASSERT_EQ(!before.isEmpty(), c.earlier_workbook);
        const QString id = cli->import_project(zelvo::test::cli_project(c.order, keys));
        ASSERT_FALSE(id.isEmpty());

        bool seen = false;
        const CliResult r = cli->run_and_interrupt(id, c.triggers, &seen, 300000);
        ASSERT_TRUE(seen) << "the run ended before it could be stopped\n" << r.dump();
        EXPECT_FALSE(r.crashed) << r.dump();
        EXPECT_FALSE(r.timed_out) << r.dump();
        EXPECT_EQ(r.code, kRunStopped) << r.dump();
        EXPECT_TRUE(r.has(QStringLiteral("======停止运行======"))) << r.dump();
        EXPECT_TRUE(r.has(stopped_line())) << r.dump();
        EXPECT_FALSE(r.has(zelvo::test::done_line()));
        // The queued rest was dropped.
        EXPECT_LT(r.count(QStringLiteral("[[")), c.page_lines_below) << r.dump();
        EXPECT_FALSE(r.has(QStringLiteral("数据保存成功。")));
        EXPECT_FALSE(r.has(QStringLiteral("模板内容解析完毕！")));
        if (c.workbook) {
            if (c.earlier_workbook)
                EXPECT_EQ(file_bytes(target), before) << "the earlier workbook was replaced";
            else
                EXPECT_FALSE(QFileInfo::exists(target));
        }
        // No temporary file of a workbook being written is left behind.
        EXPECT_EQ(QDir(qpath("out")).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
}

}  // namespace
