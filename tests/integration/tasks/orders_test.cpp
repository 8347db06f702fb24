// Every order of the order table, and the one-shot stub task, run end to end
// from zelvowiki_cli on the farm with a minimal valid project, each with its
// visible effect on the wiki or on disk.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <set>

#include "orders/order_registry.h"
#include "signed_in_cli.h"
#include "text/qt_text.h"

using namespace zelvo::test;
using Json = nlohmann::ordered_json;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

// Drives a table of cases through one signed-in command-line session. For each case, a callback
// first makes the input files and returns the order's keys. The loop then imports them as a
// project, runs it, checks exit code and log, and calls a second callback that looks at the wiki
// or the disk. The cases share one folder and one title prefix, and some build on earlier ones:
// the restore needs the deletion before it, and the redirect report looks for the redirect the
// move left. A last loop compares the orders that ran with the program's own order list.
class Orders : public zelvo::test::SignedInCli {};

TEST_F(Orders, EveryOrderRunsFromTheCommandLine) {
    const std::string u = "Ord" + to_utf8(cli->tag());
    auto p = [&](const QString& name) { return cli->path(name); };
    // A missing page becomes the text "<missing>", so a comparison fails with a readable value
    // instead of an empty optional being dereferenced.
    auto page = [&](const std::string& title) {
        return to_utf8(cli->page_text(to_qstring(title)).value_or(QStringLiteral("<missing>")));
    };
    // Cases can share this folder, because mkpath also succeeds when it already exists.
    auto mirror = [&] {
        QDir().mkpath(p(QStringLiteral("mirror")));
        return to_utf8(p(QStringLiteral("mirror")));
    };
    std::string error;
    // Only the reading, deleting, moving and replacing cases need a page beforehand; the upload
    // cases create theirs.
    ASSERT_TRUE(FarmEnv::instance().seed_pages({{u + "Read", "{{Wbt order read|a=1}}"},
                                                {u + "Del", "删除我"},
                                                {u + "MvOld", "移动我"},
                                                {u + "Rep", "旧词与旧词"}},
                                               &error))
        << error;

    // An empty `once` is the order's normal run; otherwise it names the one-shot task to run in
    // its place. The callbacks capture by reference and run only in the loop below, so a case can
    // use files an earlier one left behind.
    struct Case {
        const char* order;
        QString once;
        // These callbacks return a value, so they can use EXPECT but not ASSERT, which needs a
        // void function.
        std::function<Json()> keys;  // makes the input, gives the order's keys
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"上传Excel文件（模板）", QString(),
         [&] {
             // The header's first cell names the template and the others its parameters. The row
             // below gives a title and the value 1, so the page becomes a call of "Wbt order" with
             // a=1.
             EXPECT_TRUE(write_xlsx(
                 p(QStringLiteral("t.xlsx")),
                 Json::array({{{"name", "数据"},
                               {"rows", xlsx_rows({{"wbt_order", "a"}, {u + "Tpl", 1}})}}})));
             return Json{{"template_excel_path", to_utf8(p(QStringLiteral("t.xlsx")))},
                         {"template_wikitext_dir", mirror()}};
         },
         [&] { EXPECT_EQ(page(u + "Tpl"), "{{Wbt order\n|a=1\n}}"); }},
        {"上传Excel文件（模板）", QStringLiteral("create_template"),
         [&] {
             // Only a header row: the stub is made from the template name and its parameter names,
             // with no page rows.
             EXPECT_TRUE(write_xlsx(
                 p(QStringLiteral("stub.xlsx")),
                 Json::array({{{"name", "数据"}, {"rows", xlsx_rows({{u + "Stub", "a"}})}}})));
             return Json{{"template_excel_path", to_utf8(p(QStringLiteral("stub.xlsx")))},
                         {"template_wikitext_dir", mirror()}};
         },
         [&] {
             EXPECT_EQ(page("Template:" + u + "Stub"),
                       "<includeonly>{{#set:\n|a={{{a|}}}\n}}</"
                       "includeonly><noinclude>\n{{Documentation}}</noinclude>");
         }},
        {"上传Excel文件（JSON）", QString(),
         [&] {
             EXPECT_TRUE(write_xlsx(
                 p(QStringLiteral("j.xlsx")),
                 Json::array(
                     {{{"name", "数据"}, {"rows", xlsx_rows({{"title", "v"}, {u + "J", "x"}})}}})));
             return Json{{"template_excel_path", to_utf8(p(QStringLiteral("j.xlsx")))},
                         {"template_wikitext_dir", mirror()}};
         },
         [&] {
             // Parsed without exceptions, so "<missing>" or broken JSON yields a discarded value
             // that compares unequal. Comparing parsed values also ignores how the page is laid
             // out.
             EXPECT_EQ(Json::parse(page("Data:" + u + "J.json"), nullptr, false),
                       Json::parse(R"({"v": "x"})"));
         }},
        {"上传Excel文件（简易）", QString(),
         [&] {
             // This sheet has no header: the first row already is a page, with its title and its
             // whole text.
             EXPECT_TRUE(write_xlsx(
                 p(QStringLiteral("s.xlsx")),
                 Json::array({{{"name", "页"}, {"rows", xlsx_rows({{u + "Simple", "简易"}})}}})));
             return Json{{"excel_path", to_utf8(p(QStringLiteral("s.xlsx")))},
                         {"template_wikitext_dir", mirror()}};
         },
         [&] { EXPECT_EQ(page(u + "Simple"), "简易"); }},
        {"以文本更新", QString(),
         [&] {
             // The file name without ".wiki" is the page title.
             write_bytes(p(QStringLiteral("txt/%1Txt.wiki").arg(to_qstring(u))), "文本");
             return Json{{"upload_dir", to_utf8(p(QStringLiteral("txt")))},
                         {"wikitext_path", mirror()}};
         },
         [&] { EXPECT_EQ(page(u + "Txt"), "文本"); }},
        {"上传图片", QString(),
         [&] {
             write_bytes(p(QStringLiteral("img/%1.png").arg(to_qstring(u))),
                         tiny_png(qHash(to_qstring(u))));
             return Json{{"upload_dir", to_utf8(p(QStringLiteral("img")))}};
         },
         [&] {
             // Only the presence of the file page counts; an empty description would pass too.
             EXPECT_TRUE(cli->page_text(QStringLiteral("File:%1.png").arg(to_qstring(u))));
             EXPECT_FALSE(QFileInfo::exists(
                 p(QStringLiteral("img/%1.png").arg(to_qstring(u)))));  // removed once uploaded
         }},
        {"批量操作页面", QString(),
         [&] {
             write_bytes(p(QStringLiteral("read.txt")), QByteArray::fromStdString(u + "Read"));
             return Json{{"load_mode", 3},
                         {"load_mode_text", to_utf8(p(QStringLiteral("read.txt")))},
                         {"load_analysis", true},
                         {"load_template", to_utf8(p(QStringLiteral("analysis.xlsx")))}};
         },
         [&] {
             const Json book = read_xlsx(p(QStringLiteral("analysis.xlsx")));
             const Json* rows = sheet_rows(book, "Wbt order read");
             // ASSERT leaves just this callback, and the loop goes on with the next case. It is
             // needed here because `rows` is dereferenced below.
             ASSERT_TRUE(rows) << book.dump();
             // The header plus one row, for the single call seeded on the page.
             EXPECT_EQ(rows->size(), 2u) << book.dump();
         }},
        {"批量删除 / 恢复", QString(),
         [&] {
             write_bytes(p(QStringLiteral("del.txt")), QByteArray::fromStdString(u + "Del"));
             return Json{{"del_path", to_utf8(p(QStringLiteral("del.txt")))}};
         },
         [&] { EXPECT_FALSE(cli->page_text(to_qstring(u + "Del"))); }},
        {"批量删除 / 恢复", QString(),
         [&] {
             // Uses the del.txt written by the deletion case above, so the two must stay in this
             // order.
             return Json{{"del_path", to_utf8(p(QStringLiteral("del.txt")))}, {"del_mode", 1}};
         },
         [&] { EXPECT_EQ(page(u + "Del"), "删除我"); }},
        {"批量移动", QString(),
         [&] {
             EXPECT_TRUE(write_workbook(p(QStringLiteral("move.xlsx")),
                                        {{to_qstring(u + "MvOld"), to_qstring(u + "MvNew")}}));
             return Json{{"move_path", to_utf8(p(QStringLiteral("move.xlsx")))}};
         },
         [&] {
             EXPECT_EQ(page(u + "MvNew"), "移动我");
             // Checks only that the old page names the new title, since the redirect keyword may
             // be localised.
             EXPECT_NE(page(u + "MvOld").find(u + "MvNew"),
                       std::string::npos);  // the redirect left behind
         }},
        {"读取重定向", QString(),
         [&] {
             return Json{{"redirect_path", to_utf8(p(QStringLiteral("redirects.xlsx")))}};
         },
         [&] {
             const Json book = read_xlsx(p(QStringLiteral("redirects.xlsx")));
             const Json* rows = sheet_rows(book, "页面内容");
             ASSERT_TRUE(rows);
             bool found = false;
             // The report can list other redirects of the wiki, so the title is searched for
             // rather than expected at a fixed row. The empty check guards row[0].
             for (const Json& row : *rows) found = found || (!row.empty() && row[0] == u + "MvOld");
             EXPECT_TRUE(found) << "the move's redirect is missing from the report";
             EXPECT_TRUE(sheet_rows(book, "页面对应关系"));
         }},
        {"批量替换", QString(),
         [&] {
             // The raw string needs its "j" delimiter because the pattern contains a parenthesis
             // followed by a quote, which would end a plain raw string. $1 puts back the captured
             // 词, so both 旧词 in the page become 新词.
             return Json{
                 {"replace_mode", 5},
                 {"replace_mode_text", u + "Rep"},
                 {"replace_rules",
                  R"j([{"kind":"replace","find":"旧(词)","replace":"新$1","regex":true}])j"}};
         },
         [&] { EXPECT_EQ(page(u + "Rep"), "新词与新词"); }},
    };

    // A set, so an order with two cases still counts once in the final comparison.
    std::set<QString> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.order) + " " + to_utf8(c.once));
        covered.insert(QString::fromUtf8(c.order));
        // keys() has to run before the import, as it also creates the files the project points to.
        const QString id = cli->import_project(cli_project(c.order, c.keys()));
        ASSERT_FALSE(id.isEmpty());
        const CliResult r = cli->run_project(id, c.once);
        EXPECT_EQ(r.code, kRunDone) << r.dump();
        EXPECT_TRUE(r.has(done_line())) << r.dump();
        // Catches a run that ends with the success code but logged an error on the way.
        EXPECT_FALSE(r.has(QStringLiteral("[错误]"))) << r.dump();
        c.check();
    }
    // A new order in the table needs its row here.
    for (const zelvo::OrderEntry& e : zelvo::order_list())
        if (!e.action.isEmpty()) EXPECT_EQ(covered.count(e.name), 1u) << to_utf8(e.name);
}

}  // namespace
