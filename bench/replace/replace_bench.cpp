// The program's own work per page of a replace run on a 50 KB page: the rules
// (a regular expression with groups, a category rename, a template parameter
// set) and the review's diff of the page, against Python's re doing the same
// regular-expression replacement on the same page.
//   bench_replace write PAGE   writes the page
//   bench_replace run PAGE     prints "regex_ms", "page_ms" (rules and diff), per page
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "replace/rule_engine.h"
#include "review/text_diff.h"

namespace {

const char* const kWords[] = {"铁剑", "钢剑", "攻击", "防御", "名称", "物品", "怪物", "掉落",
                              "等级", "说明", "地图", "任务", "技能", "冷却", "效果", "模板"};

std::string word(std::mt19937& rng) { return kWords[rng() % (sizeof kWords / sizeof *kWords)]; }

int write_page(const char* path) {
    std::mt19937 rng(2024);
    std::string page;
    for (int n = 0; page.size() < 50 * 1024; ++n) {
        switch (n % 4) {
            case 0:
                page += "{{物品|名称=" + word(rng) + "|等级=" + std::to_string(rng() % 100) +
                        "|版本=" + word(rng) + "}}\n";
                break;
            case 1:
                page += word(rng) + "于" + std::to_string(2000 + rng() % 25) + "年" +
                        std::to_string(1 + rng() % 12) + "月加入，" + word(rng) + word(rng) +
                        "。\n";
                break;
            case 2:
                page += "* " + word(rng) + "：value " + std::to_string(rng() % 100000) + " <!-- " +
                        word(rng) + " -->\n";
                break;
            default:
                page += "== " + word(rng) + " " + std::to_string(n) + " ==\n";
                break;
        }
    }
    page += "[[分类:旧物品]]\n[[分类:" + word(rng) + "]]\n";
    std::ofstream(path, std::ios::binary) << page;
    std::printf("bytes %zu\n", page.size());
    return 0;
}

zelvo::replace::Rule regex_rule() {
    zelvo::replace::Rule r;
    r.kind = zelvo::replace::RuleKind::Replace;
    r.find = "(\\d{4})年(\\d{1,2})月";
    r.replace = "$1-$2";
    r.regex = true;
    return r;
}

double per_page_ms(const std::function<void()>& work, int rounds) {
    double best = 1e30;
    for (int k = 0; k < 5; ++k) {
        // processor time: the machine may be shared, and the peer is measured the same way
        const std::clock_t t0 = std::clock();
        for (int i = 0; i < rounds; ++i) work();
        best = std::min(best, double(std::clock() - t0) * 1000.0 / CLOCKS_PER_SEC / rounds);
    }
    return best;
}

int run(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), {});
    using namespace zelvo::replace;
    auto regex_only = RuleEngine::make({regex_rule()});
    Rule cat;
    cat.kind = RuleKind::CategoryRename;
    cat.find = "旧物品";
    cat.replace = "新物品";
    Rule set;
    set.kind = RuleKind::ParamSet;
    set.find = "物品";
    set.param = "版本";
    set.replace = "2";
    if (!regex_only) return 1;
    auto all_rules = RuleEngine::make({regex_rule(), cat, set});
    if (!all_rules) return 1;
    std::size_t sink = 0;
    const double regex_ms =
        per_page_ms([&] { sink += (*regex_only)->run(page, "Bot").text.size(); }, 200);
    const double page_ms = per_page_ms(
        [&] {
            const PageOutcome out = (*all_rules)->run(page, "Bot");
            sink += zelvo::diff_texts(page, out.text).rows.size();
        },
        100);
    const PageOutcome out = (*regex_only)->run(page, "Bot");
    std::printf("replaced %lld\n", out.changes.empty() ? 0LL : out.changes[0]);
    std::printf("regex_ms %.4f\n", regex_ms);
    std::printf("page_ms %.4f\n", page_ms);
    return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write_page(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return run(argv[2]);
    std::fprintf(stderr, "usage: bench_replace write|run PAGE\n");
    return 2;
}
