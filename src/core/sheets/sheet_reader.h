#pragma once
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

// How a sheet is laid out and how much of it to read. An empty mode is the
// default: the first row holds the headers, every key maps to the list of
// its rows.
struct SheetMode {
    bool noheader = false;    // every row is data; columns are named 0, 1, 2 ...
    bool onlyheader = false;  // read only the header row (ignored with noheader)
    bool simple = false;      // each key maps to its last row instead of a list

    // Mode words "noheader", "onlyheader", "simple"; unknown words are ignored.
    static SheetMode from_words(const QStringList& words);
    static SheetMode from_word(const QString& word) { return from_words(QStringList{word}); }
};

// The rows of one row key. In the default mode every row with the key, in
// sheet order; in mode "simple" exactly one, the key's last row.
struct SheetRows {
    nlohmann::ordered_json key;             // text, integer, real or boolean
    std::vector<nlohmann::ordered_json> rows;  // row maps: header name -> value

    const nlohmann::ordered_json& last() const { return rows.back(); }
};

// One worksheet read by the sheet reader.
//
// A row map is a JSON object: for each retained column from B onward, in
// column order, the header's name ("#" removed) -> the cell's value (text,
// integer, real, boolean; dates as text). JSON keys are text, so a header
// 12 keys its cells as "12"; header[] keeps the typed name (the integer 12).
struct SheetData {
    std::vector<SheetRows> data;                // in order of each key's first row
    std::vector<nlohmann::ordered_json> header;  // retained headers of B onward, or 0..n-1
    QString a1;                                 // text form of A1; empty in "noheader"

    // The rows of a key (compared by value: 3 and 3.0 are one key), or null.
    const SheetRows* find(const nlohmann::ordered_json& key) const;
    // Appends (default) or replaces ("simple") the row of a key.
    void add_row(const nlohmann::ordered_json& key, nlohmann::ordered_json row, bool simple);

private:
    // Open addressing over data (slot 0: free; otherwise the entry's place
    // + 1 and a hash fingerprint). Far smaller than a tree of key copies on
    // sheets of many rows.
    std::size_t slot_of(const nlohmann::ordered_json& key) const;
    std::vector<std::uint32_t> slots_;
};

struct NamedSheet {
    QString name;
    SheetData sheet;
};

// Reads sheet number sheet_index (from 0) of a .xlsx or .xls workbook.
// nullopt when the file is missing, cannot be opened, or has no such sheet;
// an empty list when the sheet itself could not be read. Reports on
// standard output. Safe to call from any thread.
std::optional<std::vector<NamedSheet>> read_sheet_from_xlsx(const QString& path, int sheet_index = 0,
                                                            const SheetMode& mode = SheetMode());

// Every sheet in workbook order. When a sheet fails, the sheets before it
// are returned and none after it.
std::optional<std::vector<NamedSheet>> read_all_sheets_from_xlsx(const QString& path,
                                                                 const SheetMode& mode = SheetMode());

// The sheet of that name in a result, or null.
const SheetData* find_sheet(const std::vector<NamedSheet>& sheets, const QString& name);

}  // namespace zelvo
