#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// The kinds of cell that the workbook readers tell apart. A formula cell is
// reported as the kind of its stored result.
enum class CellKind : std::uint8_t { Empty, Text, Number, Date, Boolean, Error };

// One cell as a reader reports it. number holds the value of Number, the
// serial day number of Date (in the workbook's own date system), 0/1 of
// Boolean and the error code of Error; text holds Text.
struct CellRef {
    CellKind kind = CellKind::Empty;
    double number = 0;
    std::string_view text;

    std::string_view str() const { return text; }
};

// Texts stored end to end in one buffer: a workbook's shared string table.
// A table of a few hundred thousand short texts costs a fraction of what as
// many separate strings would.
class StringPool {
public:
    void reserve(std::size_t count) { ends_.reserve(count); }
    void add(std::string_view text) {
        bytes_.append(text);
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    // Gives back the room that growing left over.
    void shrink() {
        bytes_.shrink_to_fit();
        ends_.shrink_to_fit();
    }
    std::size_t size() const { return ends_.size(); }
    std::size_t bytes() const { return bytes_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_.data() + begin, ends_[i] - begin);
    }

private:
    std::string bytes_;
    std::vector<std::uint32_t> ends_;  // the tables are bounded far below 4 GiB
};

// Error codes as the binary format stores them (#NULL! 0x00 ... #N/A 0x2A);
// -1 for a text that is no error literal.
int error_code_from_text(const std::string& text);

// Sheet cells read from a workbook, kept compact (24 bytes a cell) because a
// sheet may hold millions of them. Texts refer either to the workbook's
// shared string table or to the grid's own texts. Cells may arrive in any
// order and repeat; finish() sorts them and keeps the last of each position.
//
// With a row sink the grid keeps only the row being read: each row goes to
// the sink as soon as a later row starts (and the last one in finish()), so
// a large sheet never sits in memory twice. That needs rows in ascending
// order, which is how spreadsheet programs write them; a cell for a row
// already handed over stops the reading with order_broken() set, and the
// caller reads the sheet again without a sink.
// Not thread-safe.
class SheetGrid {
public:
    static constexpr std::uint32_t kMaxRows = 1048576;
    static constexpr std::uint32_t kMaxCols = 16384;
    // A bound on what one sheet may make us hold, so a hostile or broken file
    // fails cleanly instead of exhausting memory.
    static constexpr std::size_t kMaxCells = 16u * 1024u * 1024u;
    static constexpr std::size_t kMaxTextBytes = 1024u * 1024u * 1024u;

    explicit SheetGrid(const StringPool* shared = nullptr) : shared_(shared) {}

    bool date1904 = false;
    // Rows the file says the sheet spans (0: unknown); only a hint for
    // reserving room, never trusted for anything else.
    std::uint32_t row_hint = 0;

    struct RowView {
        std::uint32_t index;     // 0-based row number in the sheet
        std::size_t begin, end;  // cell range in the grid
    };
    // Gets each finished row; returning false stops the reading, as a
    // broken order does.
    using RowSink = std::function<bool(const SheetGrid&, const RowView&)>;

    // Empties the grid and points it at a shared string table. The row sink
    // stays.
    void reset(const StringPool* shared);
    void set_row_sink(RowSink sink) { sink_ = std::move(sink); }
    // The reading stopped because the rows could not be streamed.
    bool order_broken() const { return broken_; }

    // Each returns false when the position is outside the sheet's limits or
    // the grid is full; error() then says why.
    bool add_value(std::uint32_t row, std::uint32_t col, CellKind kind, double number);
    bool add_text(std::uint32_t row, std::uint32_t col, std::string text);
    bool add_shared(std::uint32_t row, std::uint32_t col, std::uint32_t shared_index);
    const std::string& error() const { return error_; }

    // False when the sink refused the last row.
    bool finish();

    // Every row, after finish() (none with a row sink).
    const std::vector<RowView>& rows() const { return rows_; }
    // Number of columns: the highest used column + 1 (0 for an empty sheet);
    // with a row sink, of the rows read so far.
    std::uint32_t col_count() const { return cols_; }
    // The cells of a row spread over columns [0, width): empty where nothing
    // is stored.
    void spread(const RowView& row, std::uint32_t width, std::vector<CellRef>& out) const;
    std::size_t cell_count() const { return cells_.size(); }

private:
    struct Stored {
        double number;
        std::uint32_t row;
        std::uint32_t text;
        std::uint16_t col;
        CellKind kind;
    };
    bool check(std::uint32_t row, std::uint32_t col);
    void sort_unique();
    bool hand_over();
    CellRef ref(const Stored& s) const;

    const StringPool* shared_;
    std::vector<std::string> own_;
    std::size_t own_bytes_ = 0;
    std::vector<Stored> cells_;
    std::vector<RowView> rows_;
    std::uint32_t cols_ = 0;
    bool sorted_ = true;
    std::size_t added_ = 0;  // every cell added, repeats included
    RowSink sink_;
    bool handed_any_ = false;
    std::uint32_t last_handed_ = 0;
    bool broken_ = false;
    std::string error_;
};

}  // namespace zelvo
