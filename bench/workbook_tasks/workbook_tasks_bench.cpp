// Timings of the workbook tasks' heavy parts, without a network:
//   bench_workbook_tasks template_plan BOOK.xlsx   read, normalise, build every page text
//   bench_workbook_tasks redirect N OUT.xlsx        N redirects: chains and the report workbook
//   bench_workbook_tasks analysis N OUT.xlsx        N fetched pages analysed into a workbook
// Each prints "seconds <s>" and a count so the peer's result can be compared.
#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "sheets/excel_writer.h"
#include "sheets/sheet_reader.h"
#include "tasks/redirect_report_task.h"
#include "tasks/template_analysis.h"
#include "tasks/template_workbook_task.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Processor time of this process: on a machine shared with other work the
// wall-clock phases below can stretch; this shows what they really took.
double cpu() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void append_member(Json& object, std::string key, Json value) {
    auto& members = object.get_ref<Json::object_t&>();
    static_cast<std::vector<std::pair<const std::string, Json>>&>(members).emplace_back(
        std::move(key), std::move(value));
}

int template_plan(const QString& path) {
    const double t0 = now();
    const double c0 = cpu();
    auto sheets = read_workbook_sheets(path);
    if (!sheets) return 1;
    const double t1 = now();
    const TemplatePlan plan = build_template_plan(sheets->sheets, TemplatePlanOptions{});
    const double t2 = now();
    std::size_t bytes = 0;
    // The default overwrite mode, like the peer: no slot map for the merge edit.
    for (const PlannedPage& p : plan.pages)
        bytes += static_cast<std::size_t>(page_output(p, false).text.size());
    std::fprintf(stderr, "read %.3f plan %.3f texts %.3f (wall s); cpu %.3f s\n", t1 - t0, t2 - t1,
                 now() - t2, cpu() - c0);
    std::printf("seconds %.3f\npages %zu chars %zu\n", now() - t0, plan.pages.size(), bytes);
    return 0;
}

// Redirect i points at i+1 within runs of 4 (chains of length 3 end at a
// normal page); every 1000th pair is a loop.
int redirect(long long n, const QString& out) {
    Json listing = Json::array();
    Json contents = Json::object();
    // Members have a const key: a growing vector would copy every record.
    static_cast<std::vector<std::pair<const std::string, Json>>&>(
        contents.get_ref<Json::object_t&>())
        .reserve(static_cast<std::size_t>(n));
    for (long long i = 0; i < n; ++i) {
        const bool chain_end = i % 4 == 3;
        std::string target =
            chain_end ? "Article " + std::to_string(i) : "Redirect " + std::to_string(i + 1);
        if (i % 1000 == 1) target = "Redirect " + std::to_string(i - 1);
        listing.push_back({{"fromid", i + 1}, {"ns", 0}, {"title", target}});
        append_member(contents, std::to_string(i + 1),
                      Json{{"pageid", i + 1},
                           {"title", "Redirect " + std::to_string(i)},
                           {"content", "#重定向 [[" + target + "]]"}});
    }
    const double t0 = now();
    const double c0 = cpu();
    RedirectReport report;
    report.add_listing(listing);
    listing = Json();
    report.set_contents(std::move(contents));
    contents = Json();
    const double t1 = now();
    Json headers, sheets;
    report.take_workbook(headers, sheets);
    const double t2 = now();
    const SaveResult r = save_to_excel(headers, sheets, out);
    std::fprintf(stderr, "maps %.3f rows %.3f write %.3f (wall s); cpu %.3f s\n", t1 - t0, t2 - t1,
                 now() - t2, cpu() - c0);
    std::printf("seconds %.3f\nrows %lld saved %d\n", now() - t0, n, r.result ? 1 : 0);
    return r.result ? 0 : 1;
}

int analysis(long long n, const QString& out) {
    std::vector<Json> sources;
    sources.reserve(static_cast<std::size_t>(n));
    for (long long i = 0; i < n; ++i) {
        std::string text = "'''Page " + std::to_string(i) +
                           "''' intro text.\n{{Infobox item\n|name=Item " + std::to_string(i) +
                           "\n|price=" + std::to_string(i % 997) +
                           "\n|date=2021-03-05\n|note=some [[link]] and {{Icon|x}}\n}}\n";
        for (int k = 0; k < 3; ++k)
            text += "{{Navbox row|" + std::to_string(k) + "|label=L" + std::to_string(k) +
                    "|value=" + std::to_string(i * k) + "}}\n";
        text += "== Section ==\nMore text <!-- {{Hidden}} --> here.\n";
        sources.push_back({{"title", "Page " + std::to_string(i)}, {"rawtext", text}});
    }
    const double t0 = now();
    const double c0 = cpu();
    TemplateCollector c(AnalysisOptions{});
    for (const Json& s : sources)
        c.add_page(QString::fromStdString(s["title"].get<std::string>()),
                   QString::fromStdString(s["rawtext"].get<std::string>()));
    const double t1 = now();
    const Json headers = c.header_lists();
    const Json calls = c.take_call_entries();
    const double t2 = now();
    const SaveResult r = save_template_to_excel(headers, calls, out);
    std::fprintf(stderr, "collect %.3f entries %.3f write %.3f (wall s); cpu %.3f s\n", t1 - t0,
                 t2 - t1, now() - t2, cpu() - c0);
    std::printf("seconds %.3f\npages %lld saved %d\n", now() - t0, n, r.result ? 1 : 0);
    return r.result ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s template_plan BOOK | redirect N OUT | analysis N OUT\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "template_plan") return template_plan(QString::fromLocal8Bit(argv[2]));
    if (argc < 4) return 2;
    if (mode == "redirect") return redirect(std::atoll(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (mode == "analysis") return analysis(std::atoll(argv[2]), QString::fromLocal8Bit(argv[3]));
    return 2;
}
