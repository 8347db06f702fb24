// Lists every template call at every depth, with its parameters (names and
// values trimmed, copied out), over a corpus of realistic pages.
//   bench_wikitext write-corpus FILE [MB]   pages separated by NUL bytes
//   bench_wikitext run FILE                 prints "mb_per_s <x>" and "peak_mb <y>"
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../tests/support/wikitext_gen.h"
#include "wikitext/document.h"

using namespace zelvo::wikitext;

namespace {

// Returns a view into s, so the text behind s must outlive the result. All-blank input has to
// return early, because there is no first character to count from. For " a b " the first kept
// position is 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
std::string_view trim(std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Holds owned strings rather than views, so the timed loop in run() pays for copying each name and
// value.
struct Listed {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
};

// The fixed seed makes repeated runs of the same build ask for the same pages. The size is tested
// before each page and pages are written whole, so the file usually ends somewhat past mb; zero or
// less writes an empty file.
int write_corpus(const char* path, double mb) {
    gen::Rng rng(2024);
    gen::PageGen pages(rng, {});
    std::ofstream out(path, std::ios::binary);
    std::size_t bytes = 0;
    const std::size_t want = static_cast<std::size_t>(mb * 1024 * 1024);
    std::size_t n = 0;
    while (bytes < want) {
        std::string p = pages.page();
        // some infobox-heavy pages: many calls one after the other
        if (n % 3 == 0)
            for (int k = 0; k < 8; ++k) p += pages.call(0) + "\n";
        // The NUL is written as a single char; as a string literal it would end at once and write
        // nothing. run() splits on it, and the +1 below counts it.
        out << p << '\0';
        bytes += p.size() + 1;
        ++n;
    }
    std::printf("pages %zu bytes %zu\n", n, bytes);
    return 0;
}

// Reads and splits the corpus before any timing, then lists its calls three times and keeps the
// fastest round. The page views point into corpus, which therefore has to stay unchanged and alive
// until the end.
int run(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string corpus((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string_view> pages;
    for (std::size_t b = 0; b < corpus.size();) {
        std::size_t e = corpus.find('\0', b);
        // A last page without a closing NUL runs to the end of the file, while a closing NUL adds
        // no empty page. With "ab", NUL, "cd", NUL the pages are 0 to 2 and 3 to 5, then b = 6
        // equals the size and the loop stops.
        if (e == std::string::npos) e = corpus.size();
        pages.push_back(std::string_view(corpus).substr(b, e - b));
        b = e + 1;
    }
    std::size_t calls = 0, params = 0;
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        // Reset each round, so the printed counts are those of one pass and not of three.
        calls = params = 0;
        // processor time: the machine may be shared, and the peer is measured the same way
        const std::clock_t t0 = std::clock();
        for (std::string_view page : pages) {
            const ParseTree tree = parse(page);
            std::vector<Listed> listed;
            // An upper bound: calls of other kinds are skipped below.
            listed.reserve(tree.calls.size());
            for (const Call& c : tree.calls) {
                if (c.kind != CallKind::Template) continue;
                Listed l;
                l.name.assign(page.substr(c.name_begin(), c.name_end - c.name_begin()));
                // Numbers the parameters that have no equals sign, starting at 1; named ones do
                // not advance it. For {{T|a|x=1|b}} the names become 1, x and 2.
                unsigned index = 0;
                for (std::uint32_t q = 0; q < c.param_count; ++q) {
                    const Param& p = tree.params[c.first_param + q];
                    if (p.eq == npos)
                        l.params.emplace_back(std::to_string(++index),
                                              trim(page.substr(p.begin, p.end - p.begin)));
                    else
                        l.params.emplace_back(trim(page.substr(p.begin, p.eq - p.begin)),
                                              trim(page.substr(p.eq + 1, p.end - p.eq - 1)));
                }
                params += l.params.size();
                listed.push_back(std::move(l));
            }
            calls += listed.size();
        }
        // The tree and the list of each page are destroyed inside the loop, so freeing them is
        // part of the measured time.
        const double s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        best = std::min(best, s);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("calls %zu params %zu\n", calls, params);
    std::printf("mb_per_s %.2f\n", corpus.size() / 1048576.0 / best);
    // Divides by 1024 because Linux reports ru_maxrss in kilobytes. The peak is that of the whole
    // process, so it includes the corpus held in memory.
    std::printf("peak_mb %.1f\n", ru.ru_maxrss / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "write-corpus") == 0)
        return write_corpus(argv[2], argc >= 4 ? std::atof(argv[3]) : 24.0);
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return run(argv[2]);
    std::fprintf(stderr, "usage: bench_wikitext write-corpus FILE [MB] | run FILE\n");
    return 2;
}
