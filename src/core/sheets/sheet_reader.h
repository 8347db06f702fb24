#pragma once
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/result.h"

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

class SheetData;

// One cell of a row: the row-map key of its column and its value.
struct SheetCell {
    const std::string& key;
    const nlohmann::ordered_json& value;
};

// One row of a sheet, seen as a row map: the sheet's row-map keys in column
// order, each with this row's value. A view: valid while its sheet lives
// unchanged.
class SheetRow {
public:
    SheetRow(const SheetData& sheet, std::size_t row) : sheet_(&sheet), row_(row) {}

    class iterator;
    iterator begin() const;
    iterator end() const;
    // Number of cells: every column of the sheet, unless a value that could
    // not be read cut the row short or the row was built by hand from a row
    // map that lacked some.
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // The value under a row-map key, or null when the row has no such cell.
    const nlohmann::ordered_json* find(std::string_view key) const;
    // The value under a row-map key; a null value when there is none.
    const nlohmann::ordered_json& operator[](std::string_view key) const;
    // The row map as a JSON object, for callers that want one.
    nlohmann::ordered_json to_json() const;

private:
    const SheetData* sheet_;
    std::size_t row_;
};

// The rows of one row key: in the default mode every row with the key, in
// sheet order; in mode "simple" exactly one, the key's last row. A view, as
// SheetRow is.
class KeyRows {
public:
    const nlohmann::ordered_json& key() const;  // text, integer, real or boolean
    std::size_t size() const;
    SheetRow front() const;
    SheetRow last() const;

    class iterator;
    iterator begin() const;
    iterator end() const;

private:
    friend class SheetData;
    KeyRows(const SheetData& sheet, std::size_t entry) : sheet_(&sheet), entry_(entry) {}
    const SheetData* sheet_;
    std::size_t entry_;
};

// One worksheet read by the sheet reader.
//
// Each row is a row map: for each retained column from B onward, in column
// order, the header's name ("#" removed) -> the cell's value (text, integer,
// real, boolean; dates as text). Row-map keys are text, so a header 12 keys
// its cells as "12"; header[] keeps the typed name (the integer 12). Two
// headers of one name give one key, in the first one's place, holding the
// later column's value.
//
// The keys are kept once for the sheet and the values of all rows side by
// side in one store: a sheet of a hundred thousand rows is a few dozen
// allocations plus its texts, not a map and a list per row.
class SheetData {
public:
    std::vector<nlohmann::ordered_json> header;  // retained headers of B onward, or 0..n-1
    QString a1;                                  // text form of A1; empty in "noheader"

    // The row-map keys, in column order.
    const std::vector<std::string>& cell_keys() const { return cell_keys_; }

    // The row keys with their rows, in order of each key's first row:
    //   for (KeyRows rows : sheet.key_rows()) for (SheetRow row : rows) ...
    class KeyRowsRange;
    KeyRowsRange key_rows() const;
    std::size_t key_count() const { return entries_.size(); }

    // The key of every row in sheet order, a key again at each of its rows
    // (in mode "simple" each key once, at its first row). For callers that
    // go through the rows as the sheet lists them.
    std::vector<KeyRows> keys_in_row_order() const;

    // The rows of a key (compared by value: 3 and 3.0 are one key), if any.
    std::optional<KeyRows> find(const nlohmann::ordered_json& key) const;

    // Appends (default) or replaces ("simple") the row of a key, given as a
    // row map (a JSON object). Keys the sheet does not have yet are added
    // after the others; the row lacks the cells its map lacks.
    void add_row(const nlohmann::ordered_json& key, const nlohmann::ordered_json& row_map,
                 bool simple);

private:
    friend class SheetRow;
    friend class KeyRows;
    friend class SheetBuilder;

    static constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;

    // A row key and where its rows are. A key's rows are chained through
    // next_ (only needed once some key has a second row).
    struct Entry {
        nlohmann::ordered_json key;
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t count;
    };

    std::size_t width() const { return cell_keys_.size(); }
    const nlohmann::ordered_json* row_values(std::size_t row) const {
        return blocks_[row >> block_shift_].data() +
               (row & ((std::size_t(1) << block_shift_) - 1)) * stride_;
    }
    nlohmann::ordered_json* row_values(std::size_t row) {
        return blocks_[row >> block_shift_].data() +
               (row & ((std::size_t(1) << block_shift_) - 1)) * stride_;
    }
    std::uint32_t next_row(std::uint32_t row) const {
        return row < next_.size() ? next_[row] : kNoRow;
    }

    // The cells of the key's new row (appended) or of its only row (in
    // "simple", reused), width() of them; new cells are null.
    nlohmann::ordered_json* row_for(const nlohmann::ordered_json& key, bool simple);
    // Adds a row-map key; every row gets the new column as a missing cell.
    std::size_t add_cell_key(std::string key);
    // Moves every row to a new stride (>= width()); cells that appear are
    // missing ones.
    void relayout(std::size_t stride);
    // Reserves room for the rows the file announces.
    void reserve_rows(std::size_t rows);
    // Leaves a stride of width() and gives spare room back.
    void settle();
    // Blocks for the current stride: 2^block_shift_ rows each.
    void choose_block_rows();

    std::size_t entry_of(const nlohmann::ordered_json& key, bool add);
    std::size_t slot_of(const nlohmann::ordered_json& key) const;

    std::vector<std::string> cell_keys_;
    // The cells of all rows, stride_ (>= width()) a row, in blocks of a
    // fixed number of rows: growing never moves a value, and a sheet whose
    // file does not say its size takes no more room than it needs. A
    // missing cell (in a row cut short, built by hand or not yet padded) is
    // a discarded value.
    std::vector<std::vector<nlohmann::ordered_json>> blocks_;
    std::size_t stride_ = 0;
    std::size_t block_shift_ = 0;
    std::size_t rows_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> next_;
    // Open addressing over entries_ (slot 0: free; otherwise the entry's
    // place + 1 and a hash fingerprint). Far smaller than a tree of key
    // copies on sheets of many rows.
    std::vector<std::uint32_t> slots_;
};

class SheetRow::iterator {
public:
    SheetCell operator*() const { return SheetCell{(*keys_)[at_], values_[at_]}; }
    iterator& operator++() {
        ++at_;
        skip();
        return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

private:
    friend class SheetRow;
    iterator(const std::vector<std::string>* keys, const nlohmann::ordered_json* values,
             std::size_t at)
        : keys_(keys), values_(values), at_(at) {
        skip();
    }
    void skip() {
        while (at_ < keys_->size() && values_[at_].is_discarded()) ++at_;
    }
    const std::vector<std::string>* keys_;
    const nlohmann::ordered_json* values_;
    std::size_t at_;
};

inline SheetRow::iterator SheetRow::begin() const {
    return iterator(&sheet_->cell_keys_, sheet_->row_values(row_), 0);
}
inline SheetRow::iterator SheetRow::end() const {
    return iterator(&sheet_->cell_keys_, sheet_->row_values(row_), sheet_->width());
}

class KeyRows::iterator {
public:
    SheetRow operator*() const { return SheetRow(*sheet_, row_); }
    iterator& operator++() {
        row_ = --left_ == 0 ? kEnd : sheet_->next_row(row_);
        return *this;
    }
    bool operator==(const iterator& o) const { return row_ == o.row_; }
    bool operator!=(const iterator& o) const { return row_ != o.row_; }

private:
    friend class KeyRows;
    static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
    iterator(const SheetData* sheet, std::uint32_t row, std::uint32_t left)
        : sheet_(sheet), row_(row), left_(left) {}
    const SheetData* sheet_;
    std::uint32_t row_;
    std::uint32_t left_;
};

inline const nlohmann::ordered_json& KeyRows::key() const { return sheet_->entries_[entry_].key; }
inline std::size_t KeyRows::size() const { return sheet_->entries_[entry_].count; }
inline SheetRow KeyRows::front() const { return SheetRow(*sheet_, sheet_->entries_[entry_].first); }
inline SheetRow KeyRows::last() const { return SheetRow(*sheet_, sheet_->entries_[entry_].last); }
inline KeyRows::iterator KeyRows::begin() const {
    const auto& e = sheet_->entries_[entry_];
    return iterator(sheet_, e.count == 0 ? iterator::kEnd : e.first, e.count);
}
inline KeyRows::iterator KeyRows::end() const { return iterator(sheet_, iterator::kEnd, 0); }

class SheetData::KeyRowsRange {
public:
    class iterator {
    public:
        KeyRows operator*() const { return KeyRows(*sheet_, at_); }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const iterator& o) const { return at_ == o.at_; }
        bool operator!=(const iterator& o) const { return at_ != o.at_; }

    private:
        friend class KeyRowsRange;
        iterator(const SheetData* sheet, std::size_t at) : sheet_(sheet), at_(at) {}
        const SheetData* sheet_;
        std::size_t at_;
    };
    iterator begin() const { return iterator(sheet_, 0); }
    iterator end() const { return iterator(sheet_, sheet_->entries_.size()); }
    std::size_t size() const { return sheet_->entries_.size(); }
    bool empty() const { return sheet_->entries_.empty(); }
    KeyRows operator[](std::size_t i) const { return KeyRows(*sheet_, i); }

private:
    friend class SheetData;
    explicit KeyRowsRange(const SheetData* sheet) : sheet_(sheet) {}
    const SheetData* sheet_;
};

inline SheetData::KeyRowsRange SheetData::key_rows() const { return KeyRowsRange(this); }

struct NamedSheet {
    QString name;
    SheetData sheet;
};

// The sheets a read gave, with the lines that say what went wrong on the
// way: one "Excel数据读取失败，请检查" per cell that could not be read, and
// the reading error of a sheet that failed. The caller shows the notes
// (a run logs them); the reader prints nothing.
struct WorkbookSheets {
    std::vector<NamedSheet> sheets;
    QStringList notes;
};

// Reads sheet number sheet_index (from 0) of a .xlsx or .xls workbook.
// A failure when the file is missing, cannot be opened, or has no such
// sheet; no sheet (and a note) when the sheet itself could not be read.
// Safe to call from any thread.
Result<WorkbookSheets> read_workbook_sheet(const QString& path, int sheet_index = 0,
                                           const SheetMode& mode = SheetMode());

// The same sheet on its own: a sheet that could not be read is a failure
// too (its reading error); the other notes go to `notes`.
Result<NamedSheet> read_single_sheet(const QString& path, int sheet_index, const SheetMode& mode,
                                     QStringList* notes);

// Every sheet in workbook order. When a sheet fails, the sheets before it
// are returned and none after it.
Result<WorkbookSheets> read_workbook_sheets(const QString& path,
                                            const SheetMode& mode = SheetMode());

// The sheet names of a workbook in workbook order; a failure as the readers
// above give it.
Result<QStringList> read_workbook_sheet_names(const QString& path);

// The sheet of that name in a result, or null.
const SheetData* find_sheet(const std::vector<NamedSheet>& sheets, const QString& name);

}  // namespace zelvo
