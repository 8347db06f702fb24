// The review window's diff of two 1 MB pages: 20,000 lines of mixed Chinese
// and ASCII wikitext with a few hundred scattered edits (characters changed
// within lines, lines added and removed).
//   bench_text_diff write OLD NEW   writes the pair of pages
//   bench_text_diff run OLD NEW     prints "ms <best of 5>" and the row counts
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "review/text_diff.h"

namespace {

const char* const kWords[] = {"铁剑", "钢剑", "攻击", "防御", "名称", "物品", "怪物", "掉落",
                              "等级", "说明", "地图", "任务", "技能", "冷却", "效果", "模板"};

std::string word(std::mt19937& rng) { return kWords[rng() % (sizeof kWords / sizeof *kWords)]; }

std::string line(std::mt19937& rng, int n) {
    switch (rng() % 4) {
        case 0:
            return "|" + word(rng) + std::to_string(n) + "=" + word(rng) + word(rng) +
                   std::to_string(rng() % 1000) + " [[" + word(rng) + "]]";
        case 1:
            return "{{" + word(rng) + "|id=" + std::to_string(n) + "|" + word(rng) + "=" +
                   std::to_string(rng() % 100) + "}}" + word(rng) + "，" + word(rng) + "。";
        case 2:
            return "== " + word(rng) + " " + std::to_string(n) + " ==";
        default:
            return "* " + word(rng) + "：value " + std::to_string(rng() % 100000) + " (" +
                   word(rng) + word(rng) + word(rng) + ")";
    }
}

int write_pages(const char* old_path, const char* new_path) {
    std::mt19937 rng(2024);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (int n = 0; bytes < 1024 * 1024; ++n) {
        lines.push_back(line(rng, n));
        bytes += lines.back().size() + 1;
    }
    std::vector<std::string> edited = lines;
    // Edits from the end, so earlier positions stay where they were drawn.
    std::vector<std::size_t> at;
    for (int k = 0; k < 300; ++k) at.push_back(rng() % edited.size());
    std::sort(at.rbegin(), at.rend());
    for (std::size_t k = 0; k < at.size(); ++k) {
        const std::size_t i = at[k];
        switch (k % 5) {
            case 0:
                edited.insert(edited.begin() + static_cast<long>(i), line(rng, -1));
                break;
            case 1:
                edited.erase(edited.begin() + static_cast<long>(i));
                break;
            default: {
                std::string& l = edited[i];
                const std::size_t cut = l.find('=');
                l.insert(cut == std::string::npos ? l.size() : cut + 1, word(rng));
                break;
            }
        }
    }
    for (auto [path, page] :
         {std::make_pair(old_path, &lines), std::make_pair(new_path, &edited)}) {
        std::ofstream out(path, std::ios::binary);
        for (const std::string& l : *page) out << l << '\n';
    }
    std::printf("lines %zu / %zu bytes %zu\n", lines.size(), edited.size(), bytes);
    return 0;
}

std::string read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

int run(const char* old_path, const char* new_path) {
    const std::string a = read(old_path);
    const std::string b = read(new_path);
    double best = 1e30;
    zelvo::TextDiff d;
    for (int round = 0; round < 5; ++round) {
        // processor time: the machine may be shared, and the peer is measured the same way
        const std::clock_t t0 = std::clock();
        d = zelvo::diff_texts(a, b);
        best = std::min(best, double(std::clock() - t0) * 1000.0 / CLOCKS_PER_SEC);
    }
    std::printf("rows %zu changed %d removed %d added %d\n", d.rows.size(), d.changed, d.removed,
                d.added);
    std::printf("ms %.2f\n", best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) return write_pages(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "run") == 0) return run(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench_text_diff write|run OLD NEW\n");
    return 2;
}
