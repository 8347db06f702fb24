// The template analysis of the batch page task through the task runner,
// against a scripted server that answers a batch out of the asked order: the
// workbook's rows follow the selection (and the calls within a page), and
// values are trimmed alike at both ends, a byte order mark kept at either.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "client_fixture.h"
#include "recording_output.h"
#include "tasks/task_runner.h"

namespace zelvo::test {
namespace {

using AnalysisOrderTest = ClientTest;

TEST_F(AnalysisOrderTest, RowsFollowTheSelectionWhateverOrderTheReadsFinishIn) {
    const std::map<std::string, std::string> pages = {
        {"页0", "{{角色|名=甲}}\n{{角色|名=乙}}"},
        {"页1", "{{角色|名=丙}}"},
        {"页2",
         "{{a|x|y|\xEF\xBB\xBF"
         "f\xEF\xBB\xBF}}"},
    };
    // The wiki answers a batch in its own order (by page id), never the
    // order asked: here the selection's first page comes last, and a page
    // read on its own (index.php) is answered as well.
    server.on([pages](const RecordedRequest& r, httplib::Response& res) {
        if (r.path.find("index.php") != std::string::npos) {
            auto it = pages.find(r.param("title"));
            if (it == pages.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "text/plain; charset=utf-8");
            return;
        }
        if (r.param("meta") == "userinfo") {
            reply_json(res, R"({"query":{"userinfo":{"id":1,"name":"Bot","rights":["read"]}}})");
            return;
        }
        Json list = Json::array();
        std::string joined = r.param("titles");
        std::vector<std::string> asked;
        for (std::size_t start = 0; start <= joined.size();) {
            std::size_t bar = joined.find('|', start);
            if (bar == std::string::npos) bar = joined.size();
            asked.push_back(joined.substr(start, bar - start));
            start = bar + 1;
        }
        int id = 100;
        for (auto t = asked.rbegin(); t != asked.rend(); ++t) {
            auto it = pages.find(*t);
            if (it == pages.end()) {
                list.push_back({{"ns", 0}, {"title", *t}, {"missing", true}});
                continue;
            }
            ++id;
            list.push_back(
                {{"pageid", id},
                 {"ns", 0},
                 {"title", *t},
                 {"revisions",
                  Json::array(
                      {{{"revid", 1000 + id},
                        {"timestamp", "2026-01-02T03:04:05Z"},
                        {"sha1", "abc"},
                        {"slots",
                         {{"main", {{"contentmodel", "wikitext"}, {"content", it->second}}}}}}})}});
        }
        reply_json(res, Json{{"batchcomplete", true}, {"query", {{"pages", list}}}}.dump());
    });
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    write_bytes(list, QStringLiteral("页0\n页1\n页2").toUtf8());
    const QString book = dir.filePath(QStringLiteral("out.xlsx"));
    const ProjectRecord record(Json{{"wikikey", "TEST"},
                                    {"name", "n"},
                                    {"order", "批量操作页面"},
                                    {"load_mode", 3},
                                    {"load_mode_text", list.toStdString()},
                                    {"load_analysis", true},
                                    {"load_template", book.toStdString()},
                                    {"thread_num", 3},
                                    {"sleep_time", 0},
                                    {"timeout", 5},
                                    {"summary", "s"}});
    RecordingOutput out;
    std::shared_ptr<WikiClient> wiki = facade(3);
    TaskRunner run(out, record, nullptr, QString(), wiki);
    ASSERT_EQ(run.run(), 1);
    ASSERT_TRUE(out.has(QStringLiteral("模板内容解析完毕！")));

    const CliJson read = read_xlsx(book);
    const CliJson* roles = sheet_rows(read, "角色");
    ASSERT_TRUE(roles) << read.dump();
    std::vector<std::pair<std::string, std::string>> rows;
    for (size_t i = 1; i < roles->size(); ++i)
        rows.emplace_back((*roles)[i][0].get<std::string>(), (*roles)[i][2].get<std::string>());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"页0", "甲"}, {"页0", "乙"}, {"页1", "丙"}}));
    const CliJson* a = sheet_rows(read, "A");
    ASSERT_TRUE(a) << read.dump();
    ASSERT_EQ(a->size(), 2u);
    EXPECT_EQ((*a)[0][4], "3");
    EXPECT_EQ((*a)[1][4],
              "\xEF\xBB\xBF"
              "f\xEF\xBB\xBF");
}

}  // namespace
}  // namespace zelvo::test
