// What the run journal costs a run: the same text push (EDITS new pages)
// through ProjectRun and TaskRunner against a local farm, once with the
// journal (a folder on a real disk: every line is synced) and once without.
//
//   bench_journal_overhead JOURNAL_FOLDER [EDITS [ROUNDS]]
// Reads the farm from ZELVOWIKI_URL_PATTERN, ZELVOWIKI_CA_BUNDLE,
// ZELVOWIKI_PRIVILEGED, FARM_PRIV_USER and FARM_PRIV_PASS (farm.env): the
// privileged account has the shortest pause the program allows. Rounds
// alternate the order of the two runs; times are summed over rounds.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/program_settings.h"
#include "project/project_validation.h"
#include "tasks/project_run.h"
#include "tasks/task_runner.h"
#include "wiki/wiki_client.h"

using namespace zelvo;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
QString qenv(const char* name) { return QString::fromStdString(env(name)); }

// Keeps the terminal to what went wrong.
class QuietOutput : public RunnerOutput {
public:
    void log(const QString& line) override {
        if (line.contains(QStringLiteral("更新完成")) || line.startsWith(QStringLiteral("======")))
            return;
        std::fprintf(stderr, "  %s\n", line.toUtf8().constData());
    }
    void progress_plus() override {}
    void progress_set_max(int) override {}
    void progress_plus_max(int) override {}
    void end(int code) override { code_ = code; }
    int code() const { return code_.load(); }

private:
    std::atomic_int code_{0};
};

// One text push of `edits` new pages; its wall time in seconds, or a
// negative number when not every page was written.
double text_push(const QString& work, const QString& journal_folder, CookieJarPtr cookies,
                 int edits, const QString& tag) {
    const QString src = QDir(work).filePath(QStringLiteral("src-") + tag);
    QDir().mkpath(src);
    for (int i = 0; i < edits; ++i) {
        QFile f(QDir(src).filePath(QStringLiteral("JournalBench%1-%2.wiki").arg(tag).arg(i)));
        if (!f.open(QIODevice::WriteOnly)) return -1;
        f.write(QStringLiteral("运行记录开销基准 %1 第 %2 页").arg(tag).arg(i).toUtf8());
    }
    ProjectRecord record(ProjectRecord::Json{
        {"wikikey", "www"},
        {"name", "journal bench"},
        {"order", "以文本更新"},
        {"upload_dir", src.toStdString()},
        {"wikitext_path", QString(src + QStringLiteral("-mirror")).toStdString()},
        {"thread_num", 10},
        {"sleep_time", 1}});
    ProjectRun run([](const QString&) {});
    run.set_journal_folder(journal_folder);
    FixedAnswers yes(true);
    const ApplyResult applied = run.apply(record, yes, [](ProjectRecord& r) -> Result<void> {
        if (!r.id()) r.set_id(0.5);
        return Result<void>();
    });
    if (!applied.ok) {
        std::fprintf(stderr, "the project was refused: %s\n",
                     applied.check.message.toUtf8().constData());
        return -1;
    }
    QuietOutput output;
    const auto t0 = std::chrono::steady_clock::now();
    run.start();
    TaskRunner runner(output, run.record(), cookies);
    run.attach(runner);
    const int code = runner.run();
    run.end(code, runner.counts());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const RunCounts counts = runner.counts();
    if (code != 1 || counts.done != edits) {
        std::fprintf(stderr, "run %s: end %d, %d of %d pages written\n", tag.toUtf8().constData(),
                     code, counts.done, edits);
        return -1;
    }
    if (!journal_folder.isEmpty() && !(run.journal() && run.journal()->intact())) {
        std::fprintf(stderr, "run %s: the journal is missing or incomplete\n",
                     tag.toUtf8().constData());
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_journal_overhead JOURNAL_FOLDER [EDITS [ROUNDS]]\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const int edits = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;

    ProgramSettings s;
    s.url_pattern = qenv("ZELVOWIKI_URL_PATTERN");
    s.ca_bundle = qenv("ZELVOWIKI_CA_BUNDLE");
    s.privileged_accounts = qenv("ZELVOWIKI_PRIVILEGED").split(QLatin1Char('|'));
    ProgramSettings::set_current(s);

    WikiClient login(QStringLiteral("www"));
    login.login(qenv("FARM_PRIV_USER"), qenv("FARM_PRIV_PASS"));
    if (!login.cookies()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch(), 36);
    const QString journals = QDir(work).filePath(QStringLiteral("base"));

    double with = 0, without = 0;
    for (int r = 0; r < rounds; ++r) {
        // ABBA: neither kind always runs first on a warm or a cold farm.
        for (int k = 0; k < 2; ++k) {
            const bool journal = (r + k) % 2 == 1;
            const QString tag = QStringLiteral("%1%2%3").arg(stamp).arg(journal ? 'J' : 'N').arg(r);
            const double t =
                text_push(work, journal ? journals : QString(), login.cookies(), edits, tag);
            if (t < 0) return 1;
            std::fprintf(stderr, "round %d, %s: %.2f s\n", r + 1,
                         journal ? "with journal" : "without journal", t);
            (journal ? with : without) += t;
        }
    }
    std::printf("journal_overhead_text_push_%d_seconds: ours %.2f, peer %.2f, ratio %.4f\n", edits,
                with, without, with / without);
    std::printf("journal_overhead: %+.2f%% of the run without a journal (target: under 2%%)\n",
                (with / without - 1.0) * 100.0);
    return 0;
}
