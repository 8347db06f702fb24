// Timings of the workbook readers and writer on one large workbook; run.sh
// compares them with other readers and writers in the same run.
//   bench_sheets read-xlsx FILE | read-xls FILE | write-xlsx OUT ROWS
#include <QTextCodec>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "sheets/excel_writer.h"
#include "sheets/sheet_reader.h"

using namespace zelvo;
using json = nlohmann::ordered_json;

// On success prints one line, seconds then a cell count. Exit code 2 means wrong arguments, which
// includes write-xlsx without a row count, and 1 means the workbook could not be read, held no
// sheets or could not be saved.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s read-xlsx|read-xls FILE | write-xlsx OUT ROWS\n", argv[0]);
        return 2;
    }
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const std::string mode = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);
    std::size_t cells = 0;
    const auto start = std::chrono::steady_clock::now();
    // Both read modes run the same code: the mode word is not passed on, the reader gets the path
    // alone.
    if (mode == "read-xlsx" || mode == "read-xls") {
        auto sheets = read_workbook_sheets(path);
        if (!sheets || sheets->sheets.empty()) return 1;
        // Walking all rows is part of the timed work. Each row adds its size plus one, so a row of
        // size 9 adds 10 and an empty one still adds 1.
        for (const auto& s : sheets->sheets)
            for (const KeyRows rows : s.sheet.key_rows())
                for (const SheetRow row : rows) cells += row.size() + 1;
    } else if (mode == "write-xlsx" && argc >= 4) {
        // atoi gives 0 for text that is no number, and the loop below then adds no rows.
        const int rows = std::atoi(argv[3]);
        json header = json::array(
            {"标题", "文本", "整数", "实数", "日期", "布尔", "说明", "数量", "比率", "链接"});
        json data = json::object();
        for (int i = 0; i < rows; ++i) {
            json r = json::object();
            r["标题"] = "页面" + std::to_string(i);
            r["文本"] = "文本内容 " + std::to_string(i % 977);
            r["整数"] = i;
            r["实数"] = i * 0.25;
            // Month and day are not padded: i = 0 gives 2021-1-1 and i = 40 gives 2021-5-13. The
            // day stops at 28, so it exists in every month.
            r["日期"] = "2021-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28);
            r["布尔"] = i % 2 == 0;
            r["说明"] = "some text " + std::to_string(i);
            r["数量"] = std::to_string(i % 1000);
            r["比率"] = (i % 100) / 7.0;
            r["链接"] = "plain " + std::to_string(i);
            // Keys are distinct: append without the linear search of operator[].
            data.get_ref<json::object_t&>().emplace_back("k" + std::to_string(i), std::move(r));
            cells += 10;
        }
        // The clock for writing starts here, after the rows are built. It still covers wrapping
        // header and data into the one-sheet objects, which copies them.
        const auto built = std::chrono::steady_clock::now();
        const SaveResult res =
            save_to_excel(json{{"Sheet1", header}}, json{{"Sheet1", data}}, path);
        if (!res.result) return 1;
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count();
        std::printf("%.3f %zu\n", secs, cells);
        return 0;
    } else {
        return 2;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %zu\n", secs, cells);
    return 0;
}
