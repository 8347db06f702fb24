// A dry run of a text push through zelvowiki_cli on the local farm: it
// sends nothing (the wiki's recent changes stay as they were) and its
// journal plans one edit per page; the real run then journals planned, sent
// and result for each, with the very texts the dry run planned. A dry run
// of an order that writes local files leaves every one of them alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>

#include "journal_cli.h"
#include "text/qt_text.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

class DryRun : public JournalCli {
protected:
    QString text_project(int n) {
        const QString src = cli->path(QStringLiteral("src"));
        for (int i = 0; i < n; ++i)
            write_bytes(src + QStringLiteral("/%1").arg(page(i)) + QStringLiteral(".wiki"),
                        QByteArray("模拟页面 ") + QByteArray::number(i));
        return cli->import_project(cli_project(
            "以文本更新", {{"upload_dir", to_utf8(src)},
                           {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))},
                           {"thread_num", 2},
                           {"sleep_time", 1}}));
    }
    QString page(int i) const { return QStringLiteral("%1D%2").arg(cli->tag()).arg(i); }
};

TEST_F(DryRun, ADryTextPushSendsNothingAndPlansWhatTheRealRunSends) {
    const int n = 3;
    const QString id = text_project(n);
    ASSERT_FALSE(id.isEmpty());

    const long long before = latest_change();
    ASSERT_GT(before, 0);
    const CliResult dry =
        cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.code, kRunDone) << dry.dump();
    EXPECT_EQ(dry.count(QStringLiteral("模拟运行：将修改（未发送）。")), n) << dry.dump();
    EXPECT_TRUE(dry.has(QStringLiteral("统计（模拟运行）：将写入 3，无改动 0，跳过 0，失败 0。")))
        << dry.dump();
    EXPECT_FALSE(dry.has(QStringLiteral("更新完成"))) << dry.dump();
    EXPECT_EQ(latest_change(), before);
    for (int i = 0; i < n; ++i) EXPECT_FALSE(cli->page_text(page(i))) << i;

    ASSERT_EQ(journals().size(), 1);
    const JournalReading planned_dry = read(journals()[0]);
    EXPECT_EQ(planned_dry.header["mode"], "dry");
    EXPECT_EQ(planned_dry.header["order"], "以文本更新");
    EXPECT_EQ(QString::fromStdString(planned_dry.header.value("wikikey", "")).toLower(),
              QStringLiteral("www"));
    EXPECT_TRUE(planned_dry.of_kind("sent").empty());
    EXPECT_TRUE(planned_dry.of_kind("result").empty());
    std::map<std::string, std::string> dry_texts;
    for (const auto& line : planned_dry.of_kind("planned")) {
        EXPECT_EQ(line["status"], "dry");
        EXPECT_EQ(line["action"], "edit");
        // The pages do not exist yet: there is no revision to rest on.
        EXPECT_TRUE(line.contains("current_revid") && line["current_revid"].is_null());
        dry_texts[line["title"]] = line["text_sha1"];
    }
    ASSERT_EQ(dry_texts.size(), static_cast<size_t>(n));

    const CliResult real = cli->run_project(id);
    EXPECT_EQ(real.code, kRunDone) << real.dump();
    EXPECT_TRUE(real.has(QStringLiteral("统计：完成 3，无改动 0，跳过 0，失败 0。")))
        << real.dump();
    EXPECT_GE(latest_change(), before + n);

    ASSERT_EQ(journals().size(), 2);
    const JournalReading sent_real = read(journals()[1]);
    EXPECT_EQ(sent_real.header["mode"], "real");
    std::map<long long, std::vector<std::string>> kinds;
    std::map<std::string, std::string> real_texts;
    for (const auto& line : sent_real.lines) {
        if (line["kind"] == "end") continue;
        kinds[line["entry"].get<long long>()].push_back(line["kind"]);
        if (line["kind"] == "planned") real_texts[line["title"]] = line["text_sha1"];
        if (line["kind"] == "result") {
            EXPECT_EQ(line["status"], "ok") << line.dump();
            EXPECT_TRUE(line.contains("newrevid")) << line.dump();
        }
    }
    ASSERT_EQ(kinds.size(), static_cast<size_t>(n));
    for (const auto& [entry, k] : kinds)
        EXPECT_EQ(k, (std::vector<std::string>{"planned", "sent", "result"})) << entry;
    EXPECT_EQ(real_texts, dry_texts);
    // And what was planned is what the wiki now holds.
    for (int i = 0; i < n; ++i) {
        const auto text = cli->page_text(page(i));
        ASSERT_TRUE(text) << i;
        EXPECT_EQ(sha1_hex(text->toUtf8()), dry_texts[to_utf8(page(i))]) << i;
    }
    const auto end = sent_real.lines.back();
    EXPECT_EQ(end["kind"], "end");
    EXPECT_EQ(end["done"], n);
}

QStringList files_below(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The files a real run of these orders writes locally: a dry run leaves
// each as the user had it, says what it would write, and puts a workbook it
// would write next to its plan. The real run then does write them, so the
// files are indeed the order's own.
TEST_F(DryRun, ADryRunLeavesTheUsersFilesAlone) {
    const std::string u = to_utf8(cli->tag()) + "Loc";
    std::string error;
    ASSERT_TRUE(FarmEnv::instance().seed_pages({{u + "甲", "{{角色|等级=1}}"}}, &error)) << error;
    auto p = [&](const char* name) { return cli->path(QString::fromUtf8(name)); };
    write_bytes(p("list.txt"), QByteArray::fromStdString(u + "甲"));

    struct Case {
        const char* order;
        CliJson keys;
        std::vector<QString> files;  // the user's files, made before the runs
        QString saved_folder;        // a folder the real run saves sources to
        std::vector<const char*> lines;
        bool beside;  // a workbook goes next to the plan
    };
    const std::vector<Case> cases = {
        {"批量操作页面",
         {{"load_mode", 3},
          {"load_mode_text", to_utf8(p("list.txt"))},
          {"load_save_title_list", true},
          {"load_save_title_list_path", to_utf8(p("saved-list.txt"))},
          {"switch_4", true},
          {"switch_4_edit_1", to_utf8(p("sources"))},
          {"load_analysis", true},
          {"load_template", to_utf8(p("角色.xlsx"))}},
         {p("saved-list.txt"), p("角色.xlsx")},
         p("sources"),
         {"模拟运行：将写入条目列表", "模拟运行：将写入页面源代码到", "模拟运行：将写入解析结果"},
         true},
        {"读取重定向",
         {{"redirect_path", to_utf8(p("redirects.xlsx"))}},
         {p("redirects.xlsx")},
         QString(),
         {"模拟运行：将写入重定向列表"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        for (const QString& f : c.files) {
            if (f.endsWith(QLatin1String(".xlsx"))) {
                ASSERT_TRUE(write_xlsx(
                    f, CliJson::array({{{"name", "角色"},
                                        {"rows", xlsx_rows({{"角色", "__index__", "等级"},
                                                            {u + "甲", 1, 99}})}}})));
            } else {
                write_bytes(f, "用户自己的列表");
            }
        }
        std::map<QString, QByteArray> before;
        for (const QString& f : c.files) before[f] = file_bytes(f);
        const QString id = cli->import_project(cli_project(c.order, c.keys));
        ASSERT_FALSE(id.isEmpty());

        const CliResult dry = cli->run(
            {QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--dry-run")});
        EXPECT_EQ(dry.code, kRunDone) << dry.dump();
        for (const QString& f : c.files) EXPECT_EQ(file_bytes(f), before[f]) << to_utf8(f);
        // The checks before a run may make the folder; nothing goes into it.
        if (!c.saved_folder.isEmpty()) {
            EXPECT_TRUE(files_below(c.saved_folder).isEmpty());
        }
        for (const char* line : c.lines) EXPECT_TRUE(dry.has(QString::fromUtf8(line))) << line;
        if (c.beside) {
            QDir runs(RunJournal::folder(cli->base()));
            EXPECT_EQ(runs.entryList({QStringLiteral("*.xlsx")}, QDir::Files).size(), 1)
                << dry.dump();
            for (const QString& name : runs.entryList({QStringLiteral("*.xlsx")}, QDir::Files))
                runs.remove(name);
        }

        const CliResult real = cli->run_project(id);
        EXPECT_EQ(real.code, kRunDone) << real.dump();
        EXPECT_FALSE(real.has(QStringLiteral("模拟运行"))) << real.dump();
        for (const QString& f : c.files) EXPECT_NE(file_bytes(f), before[f]) << to_utf8(f);
        if (!c.saved_folder.isEmpty()) {
            EXPECT_FALSE(files_below(c.saved_folder).isEmpty());
        }
    }
}

}  // namespace
