#pragma once
#include <cstdint>
#include <string>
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
    const std::string* text = nullptr;

    const std::string& str() const;
};

// Error codes as the binary format stores them (#NULL! 0x00 ... #N/A 0x2A);
// -1 for a text that is no error literal.
int error_code_from_text(const std::string& text);

// Sheet cells read from a workbook, kept compact (24 bytes a cell) because a
// sheet may hold millions of them. Texts refer either to the workbook's
// shared string table or to the grid's own texts. Cells may arrive in any
// order and repeat; finish() sorts them and keeps the last of each position.
// Not thread-safe.
class SheetGrid {
public:
    static constexpr std::uint32_t kMaxRows = 1048576;
    static constexpr std::uint32_t kMaxCols = 16384;
    // A bound on what one sheet may make us hold, so a hostile or broken file
    // fails cleanly instead of exhausting memory.
    static constexpr std::size_t kMaxCells = 16u * 1024u * 1024u;
    static constexpr std::size_t kMaxTextBytes = 1024u * 1024u * 1024u;

    explicit SheetGrid(const std::vector<std::string>* shared = nullptr) : shared_(shared) {}

    bool date1904 = false;

    // Empties the grid and points it at a shared string table.
    void reset(const std::vector<std::string>* shared);

    // Each returns false when the position is outside the sheet's limits or
    // the grid is full; error() then says why.
    bool add_value(std::uint32_t row, std::uint32_t col, CellKind kind, double number);
    bool add_text(std::uint32_t row, std::uint32_t col, std::string text);
    bool add_shared(std::uint32_t row, std::uint32_t col, std::uint32_t shared_index);
    const std::string& error() const { return error_; }

    void finish();

    struct RowView {
        std::uint32_t index;  // 0-based row number in the sheet
        std::size_t begin, end;  // cell range in the grid
    };
    const std::vector<RowView>& rows() const { return rows_; }
    // Number of columns: the highest used column + 1 (0 for an empty sheet).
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
    CellRef ref(const Stored& s) const;

    const std::vector<std::string>* shared_;
    std::vector<std::string> own_;
    std::size_t own_bytes_ = 0;
    std::vector<Stored> cells_;
    std::vector<RowView> rows_;
    std::uint32_t cols_ = 0;
    bool sorted_ = true;
    std::string error_;
};

}  // namespace zelvo
