// Feeds arbitrary bytes to the .xls reader (compound file and BIFF8 records).
#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sheets/workbook.h"
#include "sheets/xls_workbook.h"
#include "sheets_records.h"

// Opens the bytes as a workbook and stops early when the reader refuses them. Up to four sheets
// are read twice, first into a stored grid and then through a row sink, and spread is given a
// width of at most 64, so a huge declared column count does not set the cost of a row. A sheet
// whose first read fails is not streamed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    auto opened = zelvo::open_xls_bytes(bytes);
    if (!opened) return 0;
    const auto& book = *opened;
    for (std::size_t i = 0; i < book->sheet_names().size() && i < 4; ++i) {
        zelvo::SheetGrid grid;
        if (!book->read_sheet(i, grid)) continue;
        std::vector<zelvo::CellRef> cells;
        for (const auto& row : grid.rows())
            grid.spread(row, std::min<std::uint32_t>(grid.col_count(), 64), cells);
        // The same sheet again, row by row as it streams.
        zelvo::SheetGrid stream;
        // The sink has to be in place before read_sheet, and returns true for each row it is
        // handed.
        stream.set_row_sink(
            [&cells](const zelvo::SheetGrid& g, const zelvo::SheetGrid::RowView& row) {
                g.spread(row, std::min<std::uint32_t>(g.col_count(), 64), cells);
                return true;
            });
        (void)book->read_sheet(i, stream);
    }
    zelvo::fuzz::read_as_records(data, size);
    return 0;
}
