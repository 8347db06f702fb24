// The redirect report on a wiki that has no redirect at all: two listings
// that come back empty, no page fetch, and a workbook of header rows.
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include "cli_harness.h"
#include "client_fixture.h"
#include "project/project_record.h"
#include "tasks/redirect_report_task.h"
#include "tasks/task_context.h"

namespace zelvo::test {
namespace {

TEST_F(ClientTest, RedirectReportOnAWikiWithoutRedirects) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("meta") == "siteinfo")
            reply_json(
                res,
                R"({"query":{"namespaces":{"0":{"id":0,"*":""},"10":{"id":10,"*":"Template"}}}})");
        else if (r.param("list") == "allredirects")
            reply_json(res, R"({"batchcomplete":"","query":{"allredirects":[]}})");
        else
            reply_json(res, R"({"error":{"code":"unexpected","info":"no such request expected"}})");
    });
    auto wiki = facade(2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("redirects.xlsx"));
    const ProjectRecord record(nlohmann::ordered_json{{"redirect_path", out.toStdString()}});
    std::atomic_bool stop{false};
    TaskContext ctx(*wiki, runner, stop);
    EXPECT_TRUE(report_redirects(ctx, record));

    const std::vector<QString> seen = lines();
    auto has = [&](const QString& line) {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    };
    EXPECT_TRUE(has(q("共有 2 个命名空间")));
    EXPECT_TRUE(has(q("开始获取 0 个条目数据...")));
    EXPECT_TRUE(has(q("数据保存成功。")));
    // Only the namespace list and one listing per namespace went out.
    EXPECT_EQ(server.request_count(), 3u);
    for (const RecordedRequest& r : server.requests())
        EXPECT_TRUE(r.param("meta") == "siteinfo" || r.param("list") == "allredirects") << r.target;

    const CliJson book = read_xlsx(out);
    const CliJson* pages = sheet_rows(book, "页面内容");
    ASSERT_TRUE(pages) << book.dump();
    EXPECT_EQ(*pages, CliJson::array({CliJson::array({"页面名", "目标页", "命名空间", "多重重定向",
                                                      "多重重定向推荐修改", "页面内容"})}));
    const CliJson* targets = sheet_rows(book, "页面对应关系");
    ASSERT_TRUE(targets) << book.dump();
    EXPECT_EQ(targets->size(), 1u) << targets->dump();
}

}  // namespace
}  // namespace zelvo::test
