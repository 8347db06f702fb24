/*
 * Collects the cells of one sheet and makes them available row by row. With a sink set, cells_
 * buffers a single row and hands it over when a cell of a later row arrives, so rows must come in
 * ascending order. Without a sink, cells may come in any order, and finish() sorts them and builds
 * the row index. finish() must follow the last cell in both modes, as it delivers the last
 * buffered row or fills rows_.
 */
#include "sheets/cell_grid.h"

#include <algorithm>

namespace zelvo {

namespace {
constexpr std::uint32_t kNoText = 0xFFFFFFFFu;
}  // namespace

// Compares the whole text, case included. Code 0 is a real result ("#NULL!"), so callers must test
// for -1 to learn that nothing matched.
int error_code_from_text(const std::string& text) {
    static const struct {
        const char* text;
        int code;
    } kCodes[] = {
        {"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F}, {"#REF!", 0x17},
        {"#NAME?", 0x1D}, {"#NUM!", 0x24},   {"#N/A", 0x2A},    {"#GETTING_DATA", 0x2B},
    };
    for (const auto& c : kCodes)
        if (text == c.text) return c.code;
    return -1;
}

// Leaves the sink as it was. The pool is kept by pointer and must outlive the cells that refer to
// it.
void SheetGrid::reset(const StringPool* shared) {
    shared_ = shared;
    own_.clear();
    own_bytes_ = 0;
    cells_.clear();
    rows_.clear();
    cols_ = 0;
    sorted_ = true;
    added_ = 0;
    handed_any_ = false;
    last_handed_ = 0;
    broken_ = false;
    error_.clear();
    date1904 = false;
    row_hint = 0;
}

bool SheetGrid::check(std::uint32_t row, std::uint32_t col) {
    if (row >= kMaxRows || col >= kMaxCols) {
        error_ = "单元格位置超出工作表范围";
        return false;
    }
    if (added_ >= kMaxCells) {
        error_ = "工作表的单元格数量超过上限";
        return false;
    }
    if (sink_) {
        // With row 4 buffered, a cell of row 7 first hands row 4 over, while a cell of row 3 is
        // refused.
        if (!cells_.empty() && row != cells_.front().row) {
            if (row < cells_.front().row) {
                broken_ = true;
                error_ = "单元格不按行序排列";
                return false;
            }
            if (!hand_over()) return false;
        }
        if (cells_.empty() && handed_any_ && row <= last_handed_) {
            broken_ = true;
            error_ = "单元格不按行序排列";
            return false;
        }
    }
    if (!cells_.empty()) {
        const Stored& last = cells_.back();
        // A repeated position also clears the flag, because sort_unique() returns early while it
        // is set and would leave the duplicate in.
        if (row < last.row || (row == last.row && col <= last.col)) sorted_ = false;
    }
    ++added_;
    cols_ = std::max<std::uint32_t>(cols_, col + 1u);
    return true;
}

bool SheetGrid::add_value(std::uint32_t row, std::uint32_t col, CellKind kind, double number) {
    if (!check(row, col)) return false;
    cells_.push_back(Stored{number, row, kNoText, static_cast<std::uint16_t>(col), kind});
    return true;
}

bool SheetGrid::add_text(std::uint32_t row, std::uint32_t col, std::string text) {
    if (!check(row, col)) return false;
    own_bytes_ += text.size();
    if (own_bytes_ > kMaxTextBytes) {
        error_ = "工作表的文本总量超过上限";
        return false;
    }
    // Own texts are numbered after the shared ones: with 10 shared strings, the third own text
    // gets 12. ref() subtracts the pool's current size again, so that size must not change while
    // cells exist.
    const std::size_t base = shared_ ? shared_->size() : 0;
    cells_.push_back(Stored{0, row, static_cast<std::uint32_t>(base + own_.size()),
                            static_cast<std::uint16_t>(col), CellKind::Text});
    own_.push_back(std::move(text));
    return true;
}

bool SheetGrid::add_shared(std::uint32_t row, std::uint32_t col, std::uint32_t shared_index) {
    if (!shared_ || shared_index >= shared_->size()) {
        error_ = "共享字符串的序号超出范围";
        return false;
    }
    if (!check(row, col)) return false;
    cells_.push_back(Stored{0, row, shared_index, static_cast<std::uint16_t>(col), CellKind::Text});
    return true;
}

void SheetGrid::sort_unique() {
    if (sorted_) return;
    // A later cell at the same position replaces the earlier one, as a
    // spreadsheet program does when it meets a repeated cell.
    std::stable_sort(cells_.begin(), cells_.end(), [](const Stored& a, const Stored& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    std::vector<Stored> unique;
    unique.reserve(cells_.size());
    // Equal positions are still in order of arrival after the stable sort, so overwriting keeps
    // the newest.
    for (const Stored& s : cells_) {
        if (!unique.empty() && unique.back().row == s.row && unique.back().col == s.col)
            unique.back() = s;
        else
            unique.push_back(s);
    }
    cells_.swap(unique);
    sorted_ = true;
}

bool SheetGrid::hand_over() {
    sort_unique();
    const RowView view{cells_.front().row, 0, cells_.size()};
    handed_any_ = true;
    last_handed_ = view.index;
    const bool go_on = sink_(*this, view);
    // Cells and own texts are dropped together, since the cells index into own_. own_bytes_ keeps
    // counting, so the text limit covers the whole sheet.
    cells_.clear();
    own_.clear();
    if (!go_on) {
        broken_ = true;
        error_ = "工作表需要整张读取";
    }
    return go_on;
}

bool SheetGrid::finish() {
    rows_.clear();
    if (sink_) return cells_.empty() || hand_over();
    sort_unique();
    cols_ = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const Stored& s = cells_[i];
        // Cells in rows 0, 0 and 3 give the ranges [0, 2) and [2, 3); a row without cells gets no
        // entry.
        if (rows_.empty() || rows_.back().index != s.row) rows_.push_back(RowView{s.row, i, i});
        rows_.back().end = i + 1;
        cols_ = std::max<std::uint32_t>(cols_, s.col + 1u);
    }
    return true;
}

CellRef SheetGrid::ref(const Stored& s) const {
    CellRef r;
    r.kind = s.kind;
    r.number = s.number;
    if (s.kind == CellKind::Text) {
        const std::size_t base = shared_ ? shared_->size() : 0;
        r.text = s.text < base ? (*shared_)[s.text] : std::string_view(own_[s.text - base]);
    }
    return r;
}

void SheetGrid::spread(const RowView& row, std::uint32_t width, std::vector<CellRef>& out) const {
    out.assign(width, CellRef{});
    for (std::size_t i = row.begin; i < row.end; ++i) {
        // Columns from width on are left out, and gaps keep the default CellRef.
        if (cells_[i].col < width) out[cells_[i].col] = ref(cells_[i]);
    }
}

}  // namespace zelvo
