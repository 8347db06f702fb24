// Edits per second of the wiki client against a local farm, beside a plain
// libcurl sender doing the same edits with the same concurrency.
//
//   bench_client EDITS THREADS
// Reads the farm from ZELVOWIKI_URL_PATTERN, ZELVOWIKI_CA_BUNDLE,
// FARM_BOT_USER and FARM_BOT_PASS (farm.env). Prints one result line and
// the client's CPU share and peak memory.
#include <curl/curl.h>
#include <sys/resource.h>

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/program_settings.h"
#include "net/http_transport.h"
#include "wiki/wiki_client.h"

using namespace zelvo;

namespace {

// Receives what the measured client reports during the run: each progress_plus call adds one step,
// which main compares with the number of edits asked for. The counter is atomic so that steps
// reported from several pool threads at once are not lost.
class CountingRunner : public RunnerLink {
public:
    void log(const QString& line) override {
        // Lines holding either phrase (update done, no change) are dropped, so stderr shows just
        // the remaining messages.
        if (!line.contains(QStringLiteral("更新完成")) &&
            !line.contains(QStringLiteral("无改动"))) {
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        }
    }
    void progress_plus() override { ++steps; }
    void progress_set_max(int) override {}
    void progress_plus_max(int) override {}
    std::atomic<int> steps{0};
};

// User plus system time of the whole process, over all its threads, so only the difference of two
// calls measures a stretch of work. The microseconds need no carry: 1 s + 0 s with 600000 + 500000
// us gives 1 + 1.1 = 2.1.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A high-water mark that does not fall when memory is freed, so a later reading shows growth only
// beyond the earlier peak.
long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// An unset variable becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
    const int edits = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    ProgramSettings s;
    s.url_pattern = QString::fromStdString(env("ZELVOWIKI_URL_PATTERN"));
    s.ca_bundle = QString::fromStdString(env("ZELVOWIKI_CA_BUNDLE"));
    // The clients below are given only a wiki key, so the settings must be in place before the
    // first one is built.
    ProgramSettings::set_current(s);

    WikiClient login(QStringLiteral("www"));
    login.login(QString::fromStdString(env("FARM_BOT_USER")),
                QString::fromStdString(env("FARM_BOT_PASS")));
    if (!login.cookies()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // Titles repeat from run to run, so this stamp in the text keeps a second run from submitting
    // unchanged pages.
    const std::string run = std::to_string(QDateTime::currentMSecsSinceEpoch());

    // Ours: the facade with its pool, no pause.
    CountingRunner runner;
    double ours_rate = 0, ours_cpu_share = 0;
    long rss_before = 0, rss_after = 0;
    {
        WikiClient wiki(QStringLiteral("bench"), QString(), login.cookies(), &runner);
        // Fetched before the clock starts, so the token request is not part of the measured time.
        if (!wiki.get_edit_token()) {
            std::fprintf(stderr, "no edit token\n");
            return 1;
        }
        wiki.set_thread_number(threads);
        wiki.set_sleep_time(0);
        rss_before = peak_rss_kb();
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < edits; ++i) {
            wiki.edit(
                QStringLiteral("基准/甲%1").arg(i),
                QStringLiteral("第 %1 次运行的内容 %2").arg(QString::fromStdString(run)).arg(i));
        }
        // The clock and the step count may be read only after this wait, or edits still in the
        // pool would be missed.
        wiki.wait_threads();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        rss_after = peak_rss_kb();
        ours_rate = edits / wall;
        // Can pass 1 when several threads compute at once: 3 s of CPU in 2 s of wall time gives
        // 1.5, printed as 150%.
        ours_cpu_share = cpu / wall;
        if (runner.steps != edits)
            std::fprintf(stderr, "only %d of %d edits finished\n", runner.steps.load(), edits);
    }

    // Peer: plain libcurl, one easy handle per thread, the same multipart edits.
    double peer_rate = 0;
    {
        WikiClient token_source(QStringLiteral("bench"), QString(), login.cookies());
        token_source.get_edit_token();
        const std::string token = token_source.edit_token().toStdString();
        const std::string api = token_source.api_url().toStdString();
        std::atomic<int> next{0}, failures{0};
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                HttpTransport transport(env("ZELVOWIKI_CA_BUNDLE"));
                transport.set_cookie_jar(login.cookies());
                // The shared counter hands out each index once. With 3 edits and 2 threads, 0, 1
                // and 2 are sent, and the threads stop on drawing 3 and 4.
                for (int i = next++; i < edits; i = next++) {
                    HttpRequest req;
                    req.method = HttpRequest::Method::Post;
                    req.url = api;
                    req.multipart = true;
                    const std::string text = "第 " + run + " 次运行的内容 " + std::to_string(i);
                    for (const auto& f : std::vector<std::pair<std::string, std::string>>{
                             {"action", "edit"},
                             {"token", token},
                             {"title", "基准/乙" + std::to_string(i)},
                             {"text", text},
                             {"summary", "bench"},
                             {"bot", "1"},
                             {"format", "json"}}) {
                        req.parts.push_back({f.first, f.second, false, "", ""});
                    }
                    HttpResponse r = transport.perform(req);
                    // The API can report a refused edit with HTTP status 200, so the body must
                    // also contain the quoted word Success.
                    if (!r.ok || r.status != 200 || r.body.find("\"Success\"") == std::string::npos)
                        ++failures;
                }
            });
        }
        for (auto& t : pool) t.join();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Failed edits stay in this rate; they show up only in the warning below.
        peer_rate = edits / wall;
        if (failures) std::fprintf(stderr, "peer: %d failed edits\n", failures.load());
    }

    std::printf("client_edits_per_s: ours %.2f, peer %.2f, ratio %.3f\n", ours_rate, peer_rate,
                ours_rate / peer_rate);
    std::printf("client_cpu_share: %.2f%% of wall time\n", ours_cpu_share * 100.0);
    std::printf("client_peak_rss_kb: before %ld, after %ld\n", rss_before, rss_after);
    return 0;
}
