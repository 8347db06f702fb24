// A text push of 200 pages through zelvowiki_cli, killed outright at 20
// random moments and resumed with --resume after each, until a resume ends
// well: every page then holds its text, and none was written twice.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <random>

#include "journal/run_journal.h"
#include "net/http_transport.h"
#include "signed_in_cli.h"
#include "text/qt_text.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using Json = RunJournal::Json;

using zelvo::to_qstring;
using zelvo::to_utf8;

class Resume : public SignedInCli {
protected:
    // A fixed first letter: the wiki would capitalise a tag's.
    QString prefix() const { return QStringLiteral("续传") + cli->tag(); }
    QString page(int i) const {
        return QStringLiteral("%1R%2").arg(prefix()).arg(i, 3, 10, QLatin1Char('0'));
    }
    QString text(int i) const {
        return QStringLiteral("续传页面 %1，第 %2 页").arg(cli->tag()).arg(i);
    }

    // Starts "run ID --yes [--resume]" and kills it (SIGKILL) after `ms`;
    // the exit code when it ended by itself first, nullopt when killed.
    std::optional<int> run_and_kill(const QString& id, bool resume, int ms, QString* out) const {
        QProcess p;
        p.setProcessEnvironment(cli->env);
        QStringList args{QStringLiteral("--base"), cli->base(), QStringLiteral("run"), id,
                         QStringLiteral("--yes")};
        if (resume) args << QStringLiteral("--resume");
        p.start(CliHarness::cli_path(), args);
        EXPECT_TRUE(p.waitForStarted());
        p.closeWriteChannel();
        if (p.waitForFinished(ms)) {
            *out = console_text(p.readAllStandardOutput() + p.readAllStandardError());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        }
        p.kill();
        p.waitForFinished(30000);
        *out = console_text(p.readAllStandardOutput());
        return std::nullopt;
    }

    QStringList journals() const {
        QDir dir(RunJournal::folder(cli->base()));
        QStringList out;
        for (const QString& name :
             dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name))
            out << dir.filePath(name);
        return out;
    }
};

TEST_F(Resume, ATextPushKilledTwentyTimesEndsWithEveryPageWrittenOnce) {
    const int pages = 200, kills = 20;
    const QString src = cli->path(QStringLiteral("src"));
    for (int i = 0; i < pages; ++i)
        write_bytes(src + QStringLiteral("/%1.wiki").arg(page(i)), text(i).toUtf8());
    const QString id = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(cli->path(QStringLiteral("mirror")))},
                                   {"thread_num", 4},
                                   {"sleep_time", 1}}));
    ASSERT_FALSE(id.isEmpty());

    // Nothing to resume before the first run.
    const CliResult none = cli->run({QStringLiteral("run"), id, QStringLiteral("--resume")});
    EXPECT_EQ(none.code, kRunStopped) << none.dump();
    EXPECT_TRUE(none.err.contains(QStringLiteral("没有可以继续的运行"))) << none.dump();
    EXPECT_TRUE(journals().isEmpty());

    const char* given = std::getenv("ZELVO_RESUME_SEED");
    const unsigned seed =
        given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::printf("resume kill seed: %u (ZELVO_RESUME_SEED=%u repeats it)\n", seed, seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    // From before the sign-in checks to a few writes in; a run of its own
    // takes far longer, so each kill finds work left.
    std::uniform_int_distribution<int> delay_ms(200, 2500);
    const QString since = QDateTime::currentDateTimeUtc().addSecs(-1).toString(Qt::ISODate);

    int killed = 0;
    std::optional<int> ended;
    for (int round = 0; round < kills && !ended; ++round) {
        const int ms = delay_ms(random);
        QString out;
        // A kill before the first journal was made leaves nothing to resume.
        ended = run_and_kill(id, !journals().isEmpty(), ms, &out);
        if (!ended) ++killed;
        SCOPED_TRACE(to_utf8(out));
        ASSERT_TRUE(!ended || *ended == kRunDone) << "round " << round << " after " << ms << " ms";
    }
    EXPECT_EQ(killed, kills) << "the push ended before every kill; shorten the delays";
    if (!ended) {
        const CliResult r = cli->run(
            {QStringLiteral("run"), id, QStringLiteral("--yes"), QStringLiteral("--resume")});
        ASSERT_EQ(r.code, kRunDone) << r.dump();
        ended = kRunDone;
        // What the earlier runs did is passed over: by the gate, or by the
        // mirror files the gate's skips and the answers wrote.
        const QRegularExpressionMatch skipped =
            QRegularExpression(QStringLiteral("跳过 (\\d+)")).match(r.out);
        EXPECT_TRUE(skipped.hasMatch() && skipped.captured(1).toInt() > 0) << r.dump();
    }
    ASSERT_EQ(ended, std::optional<int>(kRunDone));

    // Every page holds its text.
    std::map<std::string, std::string> want;
    for (int i = 0; i < pages; ++i) want[to_utf8(page(i))] = sha1_hex(text(i).toUtf8());
    std::map<std::string, std::string> have;
    for (int first = 0; first < pages; first += 50) {
        QStringList titles;
        for (int i = first; i < std::min(pages, first + 50); ++i) titles << page(i);
        const Json answer = api({{"action", "query"},
                                 {"prop", "revisions"},
                                 {"rvprop", "sha1"},
                                 {"titles", to_utf8(titles.join(QLatin1Char('|')))}});
        for (const Json& p : answer["query"]["pages"])
            if (p.contains("revisions")) have[p["title"]] = p["revisions"][0]["sha1"];
    }
    EXPECT_EQ(have, want);

    // And each page got one revision from these runs, not two.
    const std::string user = FarmEnv::instance().account(FarmRole::Bot).user;
    std::map<std::string, int> revisions;
    std::string next;
    do {
        std::vector<std::pair<std::string, std::string>> q = {
            {"action", "query"},    {"list", "usercontribs"},    {"ucuser", user},
            {"ucdir", "newer"},     {"ucstart", to_utf8(since)}, {"uclimit", "500"},
            {"ucprop", "title|ids"}};
        if (!next.empty()) q.emplace_back("uccontinue", next);
        const Json answer = api(q);
        for (const Json& c : answer["query"]["usercontribs"])
            if (QString::fromStdString(c["title"]).startsWith(prefix())) ++revisions[c["title"]];
        next = answer.contains("continue") ? answer["continue"].value("uccontinue", "") : "";
    } while (!next.empty());
    EXPECT_EQ(revisions.size(), static_cast<size_t>(pages));
    for (const auto& [title, n] : revisions) EXPECT_EQ(n, 1) << title;

    // The runs form one chain, each resume naming the run before it (a run
    // killed before it made its journal left none).
    const QStringList files = journals();
    ASSERT_GE(files.size(), 2);
    QString before;
    int done_before = 0, checked = 0;
    for (const QString& f : files) {
        auto reading = read_journal_file(f);
        ASSERT_TRUE(reading);
        const Json& h = reading->header;
        if (before.isEmpty()) {
            EXPECT_FALSE(h.contains("resumes"));
        } else {
            EXPECT_EQ(h.value("run_kind", ""), "resume");
            EXPECT_EQ(h.value("resumes", ""), to_utf8(before));
        }
        before = QString::fromStdString(h.value("run_id", ""));
        for (const Json& r : reading->of_kind("result"))
            if (r["status"] == "done_before") {
                ++done_before;
                if (r.value("checked", false)) ++checked;
            }
    }
    std::printf(
        "%d runs killed, %d journals; %d writes skipped as done before, %d of them after "
        "a look at the wiki\n",
        killed, static_cast<int>(files.size()), done_before, checked);
    EXPECT_GT(done_before, 0);

    // Nothing is left to resume.
    const CliResult after = cli->run({QStringLiteral("run"), id, QStringLiteral("--resume")});
    EXPECT_EQ(after.code, kRunStopped) << after.dump();
}

}  // namespace
