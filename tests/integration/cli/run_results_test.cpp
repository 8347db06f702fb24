// The results workbook of a run through zelvowiki_cli on the local farm, and
// the retry of its failures: a text push where one page is protected and one
// title is invalid leaves 失败 rows for those two and 完成 for the rest; once
// the page is unprotected, --retry-failed sends those two writes and nothing
// else. A results workbook of another project is refused.
//
// The runs sign in as the staff account, which may edit but not edit a page
// an administrator protected.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <map>
#include <memory>
#include <set>

#include "cli_harness.h"
#include "journal/run_journal.h"
#include "journal/run_results.h"
#include "net/http_transport.h"
#include "text/qt_text.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

// Runs the command line program against the local farm and compares what a run leaves behind in
// four places: its exit code and counts, the results workbook, the journal and the wiki's own
// revisions. The fixture turns page files in one src folder into an imported project, while its
// static helpers go round the program to protect pages or ask the wiki directly. One test feeds a
// run's workbook back to the same project as a retry, the other offers it to a different project.
// Journals are found as the newest file, so each must be looked up before the next run starts.
class RunResultsCli : public ::testing::Test {
protected:
    void SetUp() override {
        const FarmEnv& farm = FarmEnv::instance();
        if (!farm.ok()) GTEST_SKIP() << "local wiki farm unavailable: " << farm.error();
        if (!QFileInfo::exists(CliHarness::cli_path())) GTEST_SKIP() << "zelvowiki_cli not built";
        cli = std::make_unique<CliHarness>(farm);
        // A failed assertion or a skip in SetUp keeps the test body from running, so the tests can
        // use cli without checking it.
        ASSERT_TRUE(cli->login(FarmRole::Staff));
    }

    QString page(const char* name) const { return cli->tag() + QLatin1String(name); }

    // A text project over the folder src (one file per page).
    QString text_project(const char* name, const CliJson& extra = CliJson::object()) {
        // Projects made in the same test share this folder, so two of them cover the same page
        // files and differ only in their own record.
        const QString src = cli->path(QStringLiteral("src"));
        CliJson keys = {{"name", name},
                        {"upload_dir", to_utf8(src)},
                        {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))},
                        {"thread_num", 2},
                        {"sleep_time", 1}};
        // The extra keys go in last, so one that repeats a default replaces it and a new one, such
        // as results_file, is added.
        for (auto it = extra.begin(); it != extra.end(); ++it) keys[it.key()] = it.value();
        return cli->import_project(cli_project("以文本更新", keys));
    }
    // The file name carries the page title. Calling this again with the same title gives the page
    // a new text for the next run.
    void write_page(const QString& title, const QByteArray& text) {
        write_bytes(cli->path(QStringLiteral("src/")) + title + QStringLiteral(".wiki"), text);
    }

    // Protects (or unprotects) a page with the farm's administrator.
    static void protect(const QString& title, bool on) {
        const FarmEnv& farm = FarmEnv::instance();
        std::vector<std::string> args = {"protect", "--user", farm.account(FarmRole::Bot).user};
        if (!on) args.push_back("--unprotect");
        args.push_back(to_utf8(title));
        const FarmCommandResult r = farm.run_farm("php", args);
        // The assertion leaves only this helper. The calling test goes on with the failure
        // recorded, and its later checks then run with the protection unchanged.
        ASSERT_TRUE(r.ok()) << r.output;
    }

    // The page's newest revision id (0 when it has none).
    static long long latest_revid(const QString& title) {
        const FarmEnv& farm = FarmEnv::instance();
        HttpTransport transport(farm.ca_bundle());
        HttpRequest req;
        req.url = farm.api_url("www");
        // With formatversion 2 the pages come as an array, which the code below indexes. Without a
        // revision limit the query gives just the latest revision of the title.
        req.query = {{"action", "query"},        {"prop", "revisions"}, {"rvprop", "ids"},
                     {"titles", to_utf8(title)}, {"format", "json"},    {"formatversion", "2"}};
        const HttpResponse r = transport.perform(req);
        EXPECT_TRUE(r.ok) << r.error;
        // Parsing without exceptions turns a body that is not JSON into a discarded value. That is
        // no object, so pages becomes an empty array and the size check reports the body.
        const auto answer = RunJournal::Json::parse(r.body, nullptr, false);
        const RunJournal::Json pages = answer.is_object()
                                           ? answer.value("query", RunJournal::Json::object())
                                                 .value("pages", RunJournal::Json::array())
                                           : RunJournal::Json::array();
        EXPECT_TRUE(pages.is_array() && pages.size() == 1) << r.body;
        // The expectation above does not return, so the shape is tested again before indexing. A
        // page that does not exist has no revisions key and gives 0.
        if (!pages.is_array() || pages.empty() || !pages[0].contains("revisions")) return 0;
        return pages[0]["revisions"][0].value("revid", 0LL);
    }

    // The newest journal of the base folder (names begin with the time).
    QString newest_journal() const {
        QDir dir(RunJournal::folder(cli->base()));
        const QStringList names =
            dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
        // The names are sorted ascending, so the last is the newest. With no journal yet the
        // result is an empty string, which can still be compared.
        return names.isEmpty() ? QString() : dir.filePath(names.last());
    }

    static std::map<std::string, ResultRow> rows_by_title(const RunResults& results) {
        std::map<std::string, ResultRow> out;
        // A later row with the same title replaces the earlier one, so the map's size counts
        // distinct titles, not rows.
        for (const ResultRow& r : results.rows) out[r.title] = r;
        return out;
    }

    std::unique_ptr<CliHarness> cli;
};

// Two good pages, one protected page and one invalid title go through a first run. Then the good
// files are changed and the protection is lifted, so the retry shows both that the failures are
// sent again and that the rest is held back.
TEST_F(RunResultsCli, FailedWritesAreListedAndOnlyThoseAreRetried) {
    const FarmEnv& farm = FarmEnv::instance();
    const QString locked = page("Locked");
    const QString bad = page("Bad{x}");  // a name the wiki refuses as a title
    const QString fine[] = {page("Fine0"), page("Fine1")};
    std::string error;
    ASSERT_TRUE(farm.seed_pages({{to_utf8(locked), "原来的文字"}}, &error)) << error;
    // The protection has to stand before the first run, since the staff account's write must fail
    // with protectedpage. The page is seeded first so that it already has a text to protect.
    protect(locked, true);
    for (const QString& t : fine) write_page(t, "第一版 " + t.toUtf8());
    write_page(locked, "新的文字");
    write_page(bad, "x");
    const QString id = text_project("结果与重试");
    ASSERT_FALSE(id.isEmpty());

    const QString first_path = cli->path(QStringLiteral("out/第一次.xlsx"));
    const CliResult first = cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"),
                                      QStringLiteral("--results"), first_path});
    EXPECT_EQ(first.code, kRunSomeFailed) << first.dump();
    EXPECT_TRUE(first.has(QStringLiteral("统计：完成 2，无改动 0，跳过 0，失败 2。")))
        << first.dump();
    EXPECT_TRUE(first.has(QStringLiteral("运行结果：") + QDir::toNativeSeparators(first_path)))
        << first.dump();
    // Looked up before the retry, which adds a newer journal that this call would return instead.
    const QString first_journal = newest_journal();

    const Result<RunResults> first_results = read_run_results(first_path);
    ASSERT_TRUE(first_results) << to_utf8(first_results.error());
    // The run id is the journal's file name without .jsonl, which ties the workbook to its
    // journal.
    EXPECT_EQ(first_results->run.run_id + QStringLiteral(".jsonl"),
              QFileInfo(first_journal).fileName());
    EXPECT_EQ(first_results->run.project_id, id);
    EXPECT_EQ(first_results->run.project_name, QStringLiteral("结果与重试"));
    EXPECT_EQ(first_results->run.mode, QStringLiteral("正式运行"));
    auto rows = rows_by_title(*first_results);
    // The size is checked before the lookups because operator[] would add an empty row for a title
    // that is missing.
    ASSERT_EQ(rows.size(), 4u) << first.dump();
    for (const QString& t : fine) {
        const ResultRow& r = rows[to_utf8(t)];
        EXPECT_EQ(r.status, ResultRow::Status::Done) << to_utf8(t);
        EXPECT_EQ(r.action, QStringLiteral("编辑"));
        // The workbook holds the revision id as text. Matching it with the wiki's newest id shows
        // that the row points at the edit this run made.
        EXPECT_EQ(std::stoll(r.revid), latest_revid(t)) << to_utf8(t);
        EXPECT_EQ(r.link, farm.index_url("WWW") + "?oldid=" + r.revid);
    }
    EXPECT_EQ(rows[to_utf8(locked)].status, ResultRow::Status::Failed);
    EXPECT_EQ(rows[to_utf8(locked)].code, "protectedpage");
    EXPECT_EQ(rows[to_utf8(bad)].status, ResultRow::Status::Failed);
    EXPECT_FALSE(rows[to_utf8(bad)].code.empty());

    // What the retry would send again if it were not held back.
    const long long fine_revids[] = {latest_revid(fine[0]), latest_revid(fine[1])};
    // The files now differ from the wiki. Were they left as they are, a page wrongly sent again
    // might make no new revision, and the id check after the retry would prove little.
    for (const QString& t : fine) write_page(t, "第二版 " + t.toUtf8());
    protect(locked, false);

    const QString retry_path = cli->path(QStringLiteral("out/重试.xlsx"));
    const CliResult retry = cli->run({QStringLiteral("run"), id, QStringLiteral("--yes"),
                                      QStringLiteral("--retry-failed"), first_path,
                                      QStringLiteral("--results"), retry_path});
    // Lifting the protection cures one failure while the invalid title fails again: 1 done, 2 held
    // back and 1 failed make the same 4 pages, and the exit code is still that of a partly failed
    // run.
    EXPECT_EQ(retry.code, kRunSomeFailed) << retry.dump();
    // The pages held back count as skipped, so the counts cover every page.
    EXPECT_TRUE(retry.has(QStringLiteral("统计：完成 1，无改动 0，跳过 2，失败 1。")))
        << retry.dump();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(latest_revid(fine[i]), fine_revids[i]) << i;
    // A page without text becomes an empty string here, so the comparison fails instead of reading
    // an empty optional.
    EXPECT_EQ(cli->page_text(locked).value_or(QString()).toStdString(), "新的文字");

    const QString retry_journal = newest_journal();
    // Without a new journal, the checks below would read the first run's file and say nothing
    // about the retry.
    ASSERT_NE(retry_journal, first_journal);
    const auto reading = read_journal_file(retry_journal);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->header["run_kind"], "retry");
    EXPECT_EQ(reading->header["retries_run_id"], to_utf8(first_results->run.run_id));
    // A multiset keeps repeats, so a title planned twice would fail the comparison too.
    std::multiset<std::string> planned;
    for (const auto& line : reading->of_kind("planned")) planned.insert(line["title"]);
    EXPECT_EQ(planned, (std::multiset<std::string>{to_utf8(locked), to_utf8(bad)}));

    const Result<RunResults> retry_results = read_run_results(retry_path);
    ASSERT_TRUE(retry_results) << to_utf8(retry_results.error());
    rows = rows_by_title(*retry_results);
    // The workbook lists just the two retried writes, although the counts line covers four pages:
    // those held back get no row.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[to_utf8(locked)].status, ResultRow::Status::Done);
    EXPECT_EQ(rows[to_utf8(bad)].status, ResultRow::Status::Failed);
}

TEST_F(RunResultsCli, TheProjectSettingWritesTheWorkbookAndAnotherProjectsIsRefused) {
    write_page(page("Own"), "自己的页面");
    const QString own_path = cli->path(QStringLiteral("out/设置中的结果.xlsx"));
    // This run is given no --results option, so the workbook can only come from the project's own
    // results_file.
    const QString own = text_project("结果甲", {{"results_file", to_utf8(own_path)}});
    ASSERT_FALSE(own.isEmpty());
    const CliResult r = cli->run_project(own);
    EXPECT_EQ(r.code, kRunDone) << r.dump();
    const Result<RunResults> written = read_run_results(own_path);
    ASSERT_TRUE(written) << to_utf8(written.error());
    ASSERT_EQ(written->rows.size(), 1u);
    EXPECT_EQ(written->rows[0].status, ResultRow::Status::Done);

    // This project covers the same page file as the first, so the refusal must rest on which
    // project the workbook belongs to and not on its titles.
    const QString other = text_project("结果乙");
    ASSERT_FALSE(other.isEmpty());
    const QString journal_before = newest_journal();
    const CliResult refused = cli->run({QStringLiteral("run"), other, QStringLiteral("--yes"),
                                        QStringLiteral("--retry-failed"), own_path});
    EXPECT_EQ(refused.code, kRunStopped) << refused.dump();
    // The message has to give both projects by name and id, so the user can tell which workbook
    // was picked and for which project.
    for (const QString& part : {QStringLiteral("结果甲"), QStringLiteral("结果乙"), own, other})
        EXPECT_TRUE(refused.err.contains(part)) << to_utf8(part) << refused.dump();
    EXPECT_EQ(newest_journal(), journal_before);  // nothing ran
}

}  // namespace
