#include "sheets/sheet_reader.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "sheets/sheet_values.h"
#include "sheets/workbook.h"

namespace zelvo {

using json = nlohmann::ordered_json;

SheetMode SheetMode::from_words(const QStringList& words) {
    SheetMode m;
    for (const QString& w : words) {
        if (w == QLatin1String("noheader"))
            m.noheader = true;
        else if (w == QLatin1String("onlyheader"))
            m.onlyheader = true;
        else if (w == QLatin1String("simple"))
            m.simple = true;
    }
    return m;
}

namespace {

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb33fa85ca87bull;
    x ^= x >> 33;
    return x;
}

// Equal keys (by JSON comparison: 3 and 3.0 are equal) hash alike.
std::uint64_t key_hash(const json& key) {
    using T = json::value_t;
    double number = 0;
    switch (key.type()) {
        case T::string:
            return std::hash<std::string>{}(key.get_ref<const std::string&>());
        case T::boolean:
            return key.get<bool>() ? 0x51ed27ull : 0x2545f4ull;
        case T::number_integer:
            number = static_cast<double>(key.get<std::int64_t>());
            break;
        case T::number_unsigned:
            number = static_cast<double>(key.get<std::uint64_t>());
            break;
        case T::number_float:
            number = key.get<double>();
            break;
        default:
            return static_cast<std::uint64_t>(key.type());
    }
    if (number == 0) number = 0;  // -0.0 equals 0.0
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return mix(bits);
}

}  // namespace

namespace {
// A slot holds the entry's place + 1 in its low bits and eight bits of the
// key's hash above them, so that most probes never touch the entries.
constexpr std::uint32_t kPlaceBits = 24;
constexpr std::uint32_t kPlaceMask = (1u << kPlaceBits) - 1;
std::uint32_t fingerprint(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 56); }
}  // namespace

std::size_t SheetData::slot_of(const json& key) const {
    const std::uint64_t hash = key_hash(key);
    const std::uint32_t fp = fingerprint(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        const std::uint32_t at = slots_[i];
        if ((at >> kPlaceBits) == fp && entries_[(at & kPlaceMask) - 1].key == key) break;
    }
    return i;
}

// The entry of a key, added when asked for and missing; entries_.size() when
// missing and not added.
std::size_t SheetData::entry_of(const json& key, bool add) {
    if (entries_.size() >= kPlaceMask) {
        // Beyond what the index can number (no sheet has that many rows).
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].key == key) return i;
        if (add) entries_.push_back(Entry{key, kNoRow, kNoRow, 0});
        return entries_.size() - (add ? 1 : 0);
    }
    if (add && (entries_.size() + 1) * 5 > slots_.size() * 4) {
        // At most four slots in five in use: probes stay short.
        std::vector<std::uint32_t> old;
        old.swap(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
        for (std::uint32_t at : old)
            if (at != 0) slots_[slot_of(entries_[(at & kPlaceMask) - 1].key)] = at;
    }
    if (slots_.empty()) return entries_.size();
    const std::size_t slot = slot_of(key);
    if (slots_[slot] != 0) return (slots_[slot] & kPlaceMask) - 1;
    if (!add) return entries_.size();
    entries_.push_back(Entry{key, kNoRow, kNoRow, 0});
    slots_[slot] =
        (fingerprint(key_hash(key)) << kPlaceBits) | static_cast<std::uint32_t>(entries_.size());
    return entries_.size() - 1;
}

std::vector<KeyRows> SheetData::keys_in_row_order() const {
    std::vector<std::uint32_t> owner(rows_, kNoRow);
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        std::uint32_t row = entries_[e].first;
        for (std::uint32_t left = entries_[e].count; left > 0 && row != kNoRow; --left) {
            owner[row] = static_cast<std::uint32_t>(e);
            row = next_row(row);
        }
    }
    std::vector<KeyRows> keys;
    keys.reserve(owner.size());
    for (std::uint32_t e : owner)
        if (e != kNoRow) keys.push_back(KeyRows(*this, e));
    return keys;
}

std::optional<KeyRows> SheetData::find(const json& key) const {
    const std::size_t at = const_cast<SheetData*>(this)->entry_of(key, false);
    if (at == entries_.size()) return std::nullopt;
    return KeyRows(*this, at);
}

json* SheetData::row_for(const json& key, bool simple) {
    Entry& entry = entries_[entry_of(key, true)];
    if (simple && entry.count == 1) return row_values(entry.last);
    const auto row = static_cast<std::uint32_t>(rows_);
    const std::size_t block = rows_ >> block_shift_;
    if (block == blocks_.size()) {
        blocks_.emplace_back();
        blocks_.back().reserve(stride_ << block_shift_);
    }
    ++rows_;
    blocks_[block].resize(blocks_[block].size() + stride_);
    if (entry.count == 0) {
        entry.first = row;
    } else {
        // The first key with a second row: the chain starts; rows without a
        // link end their key's list.
        if (next_.size() <= entry.last) next_.resize(rows_, kNoRow);
        next_[entry.last] = row;
    }
    entry.last = row;
    ++entry.count;
    return row_values(row);
}

std::size_t SheetData::add_cell_key(std::string key) {
    cell_keys_.push_back(std::move(key));
    const std::size_t column = cell_keys_.size() - 1;
    if (rows_ == 0) {
        stride_ = cell_keys_.size();
        choose_block_rows();
    } else if (cell_keys_.size() > stride_) {
        // Rare (hand-built rows, a "noheader" sheet growing wider while it is
        // read): room for twice as many keeps widening cheap.
        relayout(std::max<std::size_t>(cell_keys_.size(), 2 * stride_));
    } else {
        for (std::size_t r = 0; r < rows_; ++r)
            row_values(r)[column] = json(json::value_t::discarded);
    }
    return column;
}

void SheetData::choose_block_rows() {
    // About 32768 cells (512 KiB) a block.
    block_shift_ = 0;
    while ((std::max<std::size_t>(stride_, 1) << (block_shift_ + 1)) <= 32768) ++block_shift_;
}

void SheetData::relayout(std::size_t stride) {
    std::vector<std::vector<json>> old;
    old.swap(blocks_);
    const std::size_t old_stride = stride_;
    const std::size_t old_shift = block_shift_;
    const std::size_t rows = rows_;
    stride_ = stride;
    choose_block_rows();
    rows_ = 0;
    const std::size_t keep = std::min(stride, old_stride);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t block = r >> block_shift_;
        if (block == blocks_.size()) {
            blocks_.emplace_back();
            blocks_.back().reserve(stride_ << block_shift_);
        }
        json* from =
            old[r >> old_shift].data() + (r & ((std::size_t(1) << old_shift) - 1)) * old_stride;
        auto& to = blocks_[block];
        for (std::size_t c = 0; c < keep; ++c) to.push_back(std::move(from[c]));
        for (std::size_t c = keep; c < stride; ++c) to.emplace_back(json::value_t::discarded);
        ++rows_;
        // Each old block goes as soon as it is moved out.
        if (((r + 1) & ((std::size_t(1) << old_shift) - 1)) == 0)
            std::vector<json>().swap(old[r >> old_shift]);
    }
}

void SheetData::reserve_rows(std::size_t rows) {
    // A claimed size is only a hint: a hostile one must not make us take
    // more than a large real sheet would.
    entries_.reserve(std::min<std::size_t>(rows, SheetGrid::kMaxRows));
}

void SheetData::settle() {
    if (stride_ != width()) relayout(width());
    // A range claimed far beyond the rows really there leaves no waste.
    if (entries_.capacity() > 2 * entries_.size() + 1024) entries_.shrink_to_fit();
    if (!blocks_.empty() && blocks_.back().capacity() > 2 * blocks_.back().size() + 4096)
        blocks_.back().shrink_to_fit();
}

void SheetData::add_row(const json& key, const json& row_map, bool simple) {
    std::vector<std::size_t> columns;
    for (auto it = row_map.begin(); it != row_map.end(); ++it) {
        const auto known = std::find(cell_keys_.begin(), cell_keys_.end(), it.key());
        columns.push_back(known != cell_keys_.end()
                              ? static_cast<std::size_t>(known - cell_keys_.begin())
                              : add_cell_key(it.key()));
    }
    json* cells = row_for(key, simple);
    for (std::size_t c = 0; c < width(); ++c) cells[c] = json(json::value_t::discarded);
    std::size_t i = 0;
    for (auto it = row_map.begin(); it != row_map.end(); ++it) cells[columns[i++]] = it.value();
}

std::size_t SheetRow::size() const {
    std::size_t n = 0;
    const json* values = sheet_->row_values(row_);
    for (std::size_t c = 0; c < sheet_->width(); ++c) n += values[c].is_discarded() ? 0 : 1;
    return n;
}

const json* SheetRow::find(std::string_view key) const {
    const auto& keys = sheet_->cell_keys_;
    for (std::size_t c = 0; c < keys.size(); ++c) {
        if (keys[c] == key) {
            const json* v = sheet_->row_values(row_) + c;
            return v->is_discarded() ? nullptr : v;
        }
    }
    return nullptr;
}

const json& SheetRow::operator[](std::string_view key) const {
    static const json kNone;
    const json* v = find(key);
    return v ? *v : kNone;
}

json SheetRow::to_json() const {
    json out = json::object();
    auto& members = out.get_ref<json::object_t&>();
    members.reserve(sheet_->width());
    // The keys are distinct: no search for an existing member.
    using Base = std::vector<std::pair<const std::string, json>>;
    for (const SheetCell cell : *this)
        static_cast<Base&>(members).emplace_back(cell.key, cell.value);
    return out;
}

const SheetData* find_sheet(const std::vector<NamedSheet>& sheets, const QString& name) {
    for (const auto& s : sheets)
        if (s.name == name) return &s.sheet;
    return nullptr;
}

namespace {

const QString kReadError =
    QStringLiteral("读取EXCEL文件发生错误，请检查工作薄中的格式是否符合规范。（%1）");

// The sheet reader's value rule for one cell.
bool sheet_value(const CellRef& c, bool month_day, bool date1904, json* out) {
    switch (c.kind) {
        case CellKind::Empty:
            *out = std::string();
            return true;
        case CellKind::Text:
            *out = std::string(c.str());
            return true;
        case CellKind::Number:
            *out = number_value(c.number);
            return true;
        case CellKind::Boolean:
            *out = c.number != 0;
            return true;
        case CellKind::Error:
            *out = static_cast<std::int64_t>(c.number);
            return true;
        case CellKind::Date: {
            int y, m, d;
            if (!serial_to_date(c.number, date1904, true, &y, &m, &d)) return false;
            *out = date_text(y, m, d, month_day);
            return true;
        }
    }
    return false;
}

}  // namespace

// Turns sheet rows into SheetData, one row at a time, in sheet order: either
// straight from the reader (streaming) or from a finished grid. Faults in the
// values are kept until finish(), so that a damaged file reports its damage
// first, as when the whole sheet was read before any row was turned.
class SheetBuilder {
public:
    SheetBuilder(const SheetMode& mode, bool streaming, SheetData* out)
        : mode_(mode), streaming_(streaming), out_(out) {}

    // False asks for the sheet to be read again as a whole.
    bool row(const SheetGrid& grid, const SheetGrid::RowView& row) {
        const std::uint32_t width = grid.col_count();
        if (!started_) {
            started_ = true;
            if (!mode_.noheader) {
                if (row.index == 0) {
                    grid.spread(row, width, cells_);
                    header(cells_);
                    return true;
                }
                cells_.assign(width, CellRef{});
                header(cells_);
            }
        }
        if (!mode_.noheader && mode_.onlyheader) return true;
        ++data_rows_;
        if (stopped_) return true;
        if (mode_.noheader) {
            for (std::uint32_t c = static_cast<std::uint32_t>(columns_.size()) + 1; c < width; ++c)
                columns_.push_back(Column{c, out_->add_cell_key(std::to_string(c)), false});
        }
        if (!reserved_) {
            reserved_ = true;
            out_->reserve_rows(grid.row_hint);
        }
        // Produced values are bounded like stored cells: "noheader" over a
        // wide, long sheet would otherwise make far more values than the file
        // holds.
        if (data_rows_ * columns_.size() > SheetGrid::kMaxCells) {
            stopped_ = true;
            return true;
        }
        grid.spread(row, width, cells_);
        const CellRef& a = cells_[0];
        if (a.kind == CellKind::Empty ||
            (a.kind == CellKind::Text && (a.str().empty() || a.str()[0] == '!')))
            return true;
        if (a.kind == CellKind::Date) {
            key_error_ = QStringLiteral("第%1行A列是日期，不能作为行的键").arg(row.index + 1);
            stopped_ = true;
            return true;
        }
        json key;
        sheet_value(a, false, grid.date1904, &key);
        // Every cell of the row is written below (two columns of one key
        // write the same cell, the later one last).
        json* values = out_->row_for(key, mode_.simple);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column& col = columns_[i];
            if (!sheet_value(cells_[col.index], col.month_day, grid.date1904, &values[col.cell])) {
                // A short row could not be told from a narrower sheet's row
                // when later rows widen a "noheader" sheet. (The sheet is read
                // again from the start: what this row left does not matter.)
                if (streaming_ && mode_.noheader) return false;
                ++value_failures_;
                keep_first_cells(values, i);
                break;
            }
        }
        return true;
    }

    // After the last row; width is the sheet's final column count. A line
    // for each cell that could not be read goes to notes.
    Result<void> finish(std::uint32_t width, QStringList* notes) {
        if (mode_.noheader) {
            for (std::uint32_t c = 0; c < width; ++c)
                out_->header.push_back(static_cast<std::int64_t>(c));
            const std::size_t wanted = width > 0 ? width - 1 : 0;
            if (data_rows_ * wanted > SheetGrid::kMaxCells)
                return Failure{QStringLiteral("工作表的数据量超过上限")};
            // Streamed rows read before the sheet grew wider get the later
            // columns empty (a grid gives every row the final width).
            if (streaming_ && !stopped_) {
                for (std::size_t c = columns_.size() + 1; c < width; ++c)
                    columns_.push_back(Column{static_cast<std::uint32_t>(c),
                                              out_->add_cell_key(std::to_string(c)), false});
                pad_rows();
            }
        } else if (data_rows_ * columns_.size() > SheetGrid::kMaxCells) {
            return Failure{QStringLiteral("工作表的数据量超过上限")};
        }
        out_->settle();
        for (int i = 0; i < value_failures_; ++i)
            notes->append(QStringLiteral("Excel数据读取失败，请检查"));
        if (!key_error_.isEmpty()) return Failure{key_error_};
        return {};
    }

private:
    struct Column {
        std::uint32_t index;     // in the sheet
        std::size_t cell;        // in the row: the place of its row-map key
        bool month_day = false;  // header text starts with "#"
    };

    // A value that failed ends the row: the row keeps the cells of the
    // columns before it and lacks the others.
    void keep_first_cells(json* values, std::size_t failed) {
        std::vector<bool> written(out_->width(), false);
        for (std::size_t i = 0; i < failed; ++i) written[columns_[i].cell] = true;
        for (std::size_t c = 0; c < written.size(); ++c)
            if (!written[c]) values[c] = json(json::value_t::discarded);
    }

    // Streamed "noheader" rows lack the columns that appeared after them.
    void pad_rows() {
        const std::size_t width = out_->width();
        for (std::size_t r = 0; r < out_->rows_; ++r) {
            json* values = out_->row_values(r);
            for (std::size_t c = 0; c < width; ++c)
                if (values[c].is_discarded()) values[c] = std::string();
        }
    }

    void header(const std::vector<CellRef>& cells) {
        std::unordered_map<std::string, std::size_t> cell_of_key;
        for (std::uint32_t c = 0; c < cells.size(); ++c) {
            const json h = header_value(cells[c]);
            const std::string text = value_text(h);
            if (c == 0) {
                out_->a1 = QString::fromStdString(text);
                continue;
            }
            if (text.empty() || text[0] == '!') continue;
            const bool marked = text[0] == '#';
            json name = marked ? json(text.substr(1)) : h;
            std::string key = value_text(name);
            // A repeated name keeps its first place.
            auto [at, added] = cell_of_key.emplace(key, out_->width());
            if (added) out_->add_cell_key(std::move(key));
            columns_.push_back(Column{c, at->second, marked});
            out_->header.push_back(std::move(name));
        }
    }

    const SheetMode mode_;
    const bool streaming_;
    SheetData* out_;
    std::vector<Column> columns_;
    std::vector<CellRef> cells_;
    bool started_ = false;
    bool reserved_ = false;
    std::size_t data_rows_ = 0;
    bool stopped_ = false;
    QString key_error_;
    int value_failures_ = 0;
};

namespace {

// Opens the workbook; the failure says why in the sheet reader's words.
Result<std::unique_ptr<Workbook>> open_for_sheet_reader(const QString& path) {
    if (!QFileInfo::exists(path)) return Failure{QStringLiteral("[ %1 ] 文件不存在！").arg(path)};
    WorkbookResult book = open_workbook(path);
    if (!book)
        return Failure{QStringLiteral("[ %1 ] 文件打开失败！错误：").arg(path) + book.error()};
    return std::move(book).value();
}

// Reads one sheet into out; false (with the reason in notes) when the sheet
// could not be read.
bool read_one(Workbook& book, std::size_t index, const SheetMode& mode, NamedSheet* out,
              QStringList* notes) {
    out->name = book.sheet_names()[index];
    SheetGrid grid;
    Result<void> read;
    // Only the pass that stands reports its cells.
    QStringList said;
    {
        SheetBuilder builder(mode, true, &out->sheet);
        grid.set_row_sink([&builder](const SheetGrid& g, const SheetGrid::RowView& r) {
            return builder.row(g, r);
        });
        read = book.read_sheet(index, grid);
        if (read) read = builder.finish(grid.col_count(), &said);
    }
    if (!read && grid.order_broken()) {
        // Rows out of order (or a row that cannot be streamed): the whole
        // sheet into the grid first, then every row.
        out->sheet = SheetData();
        said.clear();
        grid.set_row_sink(nullptr);
        SheetBuilder builder(mode, false, &out->sheet);
        read = book.read_sheet(index, grid);
        if (read) {
            for (const auto& r : grid.rows()) builder.row(grid, r);
            read = builder.finish(grid.col_count(), &said);
        }
    }
    *notes += said;
    if (!read) notes->append(kReadError.arg(read.error()));
    return read.ok();
}

}  // namespace

Result<WorkbookSheets> read_workbook_sheet(const QString& path, int sheet_index,
                                           const SheetMode& mode) {
    auto book = open_for_sheet_reader(path);
    if (!book) return Failure{book.error()};
    const auto& names = (*book)->sheet_names();
    if (sheet_index < 0 || static_cast<std::size_t>(sheet_index) >= names.size())
        return Failure{QStringLiteral("工作表序号 %1 超出范围（共 %2 张工作表）")
                           .arg(sheet_index)
                           .arg(names.size())};
    WorkbookSheets result;
    NamedSheet sheet;
    if (read_one(**book, static_cast<std::size_t>(sheet_index), mode, &sheet, &result.notes))
        result.sheets.push_back(std::move(sheet));
    return result;
}

Result<NamedSheet> read_single_sheet(const QString& path, int sheet_index, const SheetMode& mode,
                                     QStringList* notes) {
    auto read = read_workbook_sheet(path, sheet_index, mode);
    if (!read) return Failure{read.error()};
    // The reading error of a sheet that failed is its last note.
    const QString failed = read->sheets.empty() ? read->notes.takeLast() : QString();
    if (notes) *notes += read->notes;
    if (read->sheets.empty()) return Failure{failed};
    return std::move(read->sheets.front());
}

Result<WorkbookSheets> read_workbook_sheets(const QString& path, const SheetMode& mode) {
    auto book = open_for_sheet_reader(path);
    if (!book) return Failure{book.error()};
    WorkbookSheets result;
    for (std::size_t i = 0; i < (*book)->sheet_names().size(); ++i) {
        NamedSheet sheet;
        if (!read_one(**book, i, mode, &sheet, &result.notes)) break;
        result.sheets.push_back(std::move(sheet));
    }
    return result;
}

Result<QStringList> read_workbook_sheet_names(const QString& path) {
    auto book = open_for_sheet_reader(path);
    if (!book) return Failure{book.error()};
    QStringList names;
    for (const QString& n : (*book)->sheet_names()) names << n;
    return names;
}

}  // namespace zelvo
