// A dry run of a text push through zelvowiki_cli on the local farm: it
// sends nothing (the wiki's recent changes stay as they were) and its
// journal plans one edit per page; the real run then journals planned, sent
// and result for each, with the very texts the dry run planned.
#include <gtest/gtest.h>

#include <map>

#include "journal_cli.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

std::string S(const QString& s) { return s.toStdString(); }

class DryRun : public JournalCli {
protected:
    QString text_project(int n) {
        const QString src = cli->path(QStringLiteral("src"));
        for (int i = 0; i < n; ++i)
            write_bytes(src + QStringLiteral("/%1").arg(page(i)) + QStringLiteral(".wiki"),
                        QByteArray("模拟页面 ") + QByteArray::number(i));
        return cli->import_project(
            cli_project("以文本更新", {{"upload_dir", S(src)},
                                       {"wikitext_path", S(src + QStringLiteral("/wikitext"))},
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
        EXPECT_EQ(sha1_hex(text->toUtf8()), dry_texts[S(page(i))]) << i;
    }
    const auto end = sent_real.lines.back();
    EXPECT_EQ(end["kind"], "end");
    EXPECT_EQ(end["done"], n);
}

}  // namespace
