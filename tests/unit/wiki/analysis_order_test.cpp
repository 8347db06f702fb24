// The template analysis of the batch page task through the task runner,
// against a scripted server whose raw reads finish out of order: the
// workbook's rows follow the selection (and the calls within a page), and
// values are trimmed alike at both ends, a byte order mark kept at either.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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
    // The first page of the selection is answered last.
    auto others = std::make_shared<std::atomic_int>(0);
    server.on([pages, others](const RecordedRequest& r, httplib::Response& res) {
        const std::string title = r.param("title");
        if (title == "页0") {
            for (int i = 0; i < 500 && others->load() < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else {
            ++*others;
        }
        auto it = pages.find(title);
        if (it == pages.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "text/plain; charset=utf-8");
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
    std::shared_ptr<ZelvoWiki> wiki = facade(3);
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
