#include "sheets/sheet_reader.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include "app/console_log.h"
#include "sheets/sheet_values.h"
#include "sheets/workbook.h"

namespace zelvo {

using json = nlohmann::ordered_json;

SheetMode SheetMode::from_words(const QStringList& words)
{
    SheetMode m;
    for (const QString& w : words) {
        if (w == QLatin1String("noheader")) m.noheader = true;
        else if (w == QLatin1String("onlyheader")) m.onlyheader = true;
        else if (w == QLatin1String("simple")) m.simple = true;
    }
    return m;
}

namespace {

std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb33fa85ca87bull;
    x ^= x >> 33;
    return x;
}

// Equal keys (by JSON comparison: 3 and 3.0 are equal) hash alike.
std::uint64_t key_hash(const json& key)
{
    using T = json::value_t;
    double number = 0;
    switch (key.type()) {
    case T::string: return std::hash<std::string>{}(key.get_ref<const std::string&>());
    case T::boolean: return key.get<bool>() ? 0x51ed27ull : 0x2545f4ull;
    case T::number_integer: number = static_cast<double>(key.get<std::int64_t>()); break;
    case T::number_unsigned: number = static_cast<double>(key.get<std::uint64_t>()); break;
    case T::number_float: number = key.get<double>(); break;
    default: return static_cast<std::uint64_t>(key.type());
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

std::size_t SheetData::slot_of(const json& key) const
{
    const std::uint64_t hash = key_hash(key);
    const std::uint32_t fp = fingerprint(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        const std::uint32_t at = slots_[i];
        if ((at >> kPlaceBits) == fp && data[(at & kPlaceMask) - 1].key == key) break;
    }
    return i;
}

const SheetRows* SheetData::find(const json& key) const
{
    if (data.size() >= kPlaceMask) {
        // Beyond what the index can number (no sheet has that many rows).
        for (const auto& entry : data)
            if (entry.key == key) return &entry;
        return nullptr;
    }
    if (slots_.empty()) return nullptr;
    const std::uint32_t at = slots_[slot_of(key)];
    return at == 0 ? nullptr : &data[(at & kPlaceMask) - 1];
}

void SheetData::add_row(const json& key, json row, bool simple)
{
    SheetRows* entry = nullptr;
    if (data.size() >= kPlaceMask) {
        entry = const_cast<SheetRows*>(find(key));
        if (!entry) {
            data.push_back(SheetRows{key, {}});
            entry = &data.back();
        }
    } else {
        if ((data.size() + 1) * 5 > slots_.size() * 4) {
            // At most four slots in five in use: probes stay short.
            std::vector<std::uint32_t> old;
            old.swap(slots_);
            slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
            for (std::uint32_t at : old)
                if (at != 0) slots_[slot_of(data[(at & kPlaceMask) - 1].key)] = at;
        }
        const std::size_t slot = slot_of(key);
        if (slots_[slot] == 0) {
            data.push_back(SheetRows{key, {}});
            slots_[slot] = (fingerprint(key_hash(key)) << kPlaceBits) | static_cast<std::uint32_t>(data.size());
        }
        entry = &data[(slots_[slot] & kPlaceMask) - 1];
    }
    if (simple) entry->rows.clear();
    entry->rows.push_back(std::move(row));
}

const SheetData* find_sheet(const std::vector<NamedSheet>& sheets, const QString& name)
{
    for (const auto& s : sheets)
        if (s.name == name) return &s.sheet;
    return nullptr;
}

namespace {

const QString kReadError = QStringLiteral("读取EXCEL文件发生错误，请检查工作薄中的格式是否符合规范。（%1）");

struct Column {
    std::uint32_t index;
    std::string key;        // row-map key
    bool month_day = false; // header text starts with "#"
};

// The sheet reader's value rule for one cell.
bool sheet_value(const CellRef& c, bool month_day, bool date1904, json* out)
{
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

// Turns sheet rows into SheetData, one row at a time, in sheet order: either
// straight from the reader (streaming) or from a finished grid. Faults in the
// values are kept until finish(), so that a damaged file reports its damage
// first, as when the whole sheet was read before any row was turned.
class SheetBuilder {
public:
    SheetBuilder(const SheetMode& mode, bool streaming, SheetData* out)
        : mode_(mode), streaming_(streaming), out_(out)
    {
    }

    // False asks for the sheet to be read again as a whole.
    bool row(const SheetGrid& grid, const SheetGrid::RowView& row)
    {
        const std::uint32_t width = grid.col_count();
        if (!started_) {
            started_ = true;
            if (!(mode_.onlyheader && !mode_.noheader)) out_->data.reserve(grid.row_hint);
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
                columns_.push_back(Column{c, std::to_string(c), false});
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
        if (a.kind == CellKind::Empty || (a.kind == CellKind::Text && (a.str().empty() || a.str()[0] == '!')))
            return true;
        if (a.kind == CellKind::Date) {
            key_error_ = QStringLiteral("第%1行A列是日期，不能作为行的键").arg(row.index + 1);
            stopped_ = true;
            return true;
        }
        json key;
        sheet_value(a, false, grid.date1904, &key);
        json value = json::object();
        auto& obj = value.get_ref<json::object_t&>();
        obj.reserve(columns_.size());
        for (const Column& col : columns_) {
            json v;
            if (!sheet_value(cells_[col.index], col.month_day, grid.date1904, &v)) {
                // A short row could not be told from a narrower sheet's row
                // when later rows widen a "noheader" sheet.
                if (streaming_ && mode_.noheader) return false;
                ++value_failures_;
                break;
            }
            if (unique_keys_)
                obj.emplace_back(col.key, std::move(v));
            else
                value[col.key] = std::move(v);
        }
        out_->add_row(key, std::move(value), mode_.simple);
        return true;
    }

    // After the last row; width is the sheet's final column count.
    bool finish(std::uint32_t width, QString* error)
    {
        if (mode_.noheader) {
            for (std::uint32_t c = 0; c < width; ++c) out_->header.push_back(static_cast<std::int64_t>(c));
            const std::size_t wanted = width > 0 ? width - 1 : 0;
            if (data_rows_ * wanted > SheetGrid::kMaxCells) {
                *error = QStringLiteral("工作表的数据量超过上限");
                return false;
            }
            // Streamed rows read before the sheet grew wider get the later
            // columns empty (a grid gives every row the final width).
            if (streaming_ && !stopped_) {
                for (std::size_t c = columns_.size() + 1; c < width; ++c)
                    columns_.push_back(Column{static_cast<std::uint32_t>(c), std::to_string(c), false});
                pad_rows(wanted);
            }
        } else if
 (data_rows_ * columns_.size() > SheetGrid::kMaxCells) {
            *error = QStringLiteral("工作表的数据量超过上限");
            return false;
        }
        // A range claimed far beyond the rows really there leaves no waste.
        if (out_->data.capacity() > 2 * out_->data.size() + 1024) out_->data.shrink_to_fit();
        for (int i = 0; i < value_failures_; ++i) write_stdout_line(QStringLiteral("Excel数据读取失败，请检查"));
        if (!key_error_.isEmpty()) {
            *error = key_error_;
            return false;
        }
        return true;
    }

private:
    void pad_rows(std::size_t wanted)
    {
        for (auto& entry : out_->data) {
            for (auto& r : entry.rows) {
                auto& obj = r.get_ref<json::object_t&>();
                if (obj.size() >= wanted) continue;
                obj.reserve(wanted);
                for (std::size_t c = obj.size(); c < wanted; ++c) obj.emplace_back(columns_[c].key, std::string());
            }
        }
    }

    void header(const std::vector<CellRef>& cells)
    {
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
            columns_.push_back(Column{c, value_text(name), marked});
            out_->header.push_back(std::move(name));
        }
        std::vector<std::string> keys;
        for (const auto& col : columns_) keys.push_back(col.key);
        std::sort(keys.begin(), keys.end());
        unique_keys_ = std::adjacent_find(keys.begin(), keys.end()) == keys.end();
    }

    const SheetMode mode_;
    const bool streaming_;
    SheetData* out_;
    std::vector<Column> columns_;
    std::vector<CellRef> cells_;
    bool started_ = false;
    bool unique_keys_ = true;
    std::size_t data_rows_ = 0;
    bool stopped_ = false;
    QString key_error_;
    int value_failures_ = 0;
};

// Opens the workbook with the sheet reader's messages; null on failure.
std::unique_ptr<Workbook> open_for_sheet_reader(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        log(QStringLiteral("[ %1 ] 文件不存在！").arg(path));
        return nullptr;
    }
    QString error;
    auto book = open_workbook(path, &error);
    if (!book) log(QStringLiteral("[ %1 ] 文件打开失败！错误：").arg(path) + error);
    return book;
}

bool read_one(Workbook& book, std::size_t index, const SheetMode& mode, NamedSheet* out)
{
    out->name = book.sheet_names()[index];
    QString error;
    SheetGrid grid;
    bool ok;
    {
        SheetBuilder builder(mode, true, &out->sheet);
        grid.set_row_sink([&builder](const SheetGrid& g, const SheetGrid::RowView& r) { return builder.row(g, r); });
        ok = book.read_sheet(index, grid, &error) && builder.finish(grid.col_count(), &error);
    }
    if (!ok && grid.order_broken()) {
        // Rows out of order (or a row that cannot be streamed): the whole
        // sheet into the grid first, then every row.
        out->sheet = SheetData();
        error.clear();
        grid.set_row_sink(nullptr);
        SheetBuilder builder(mode, false, &out->sheet);
        ok = book.read_sheet(index, grid, &error);
        if (ok) {
            for (const auto& r : grid.rows()) builder.row(grid, r);
            ok = builder.finish(grid.col_count(), &error);
        }
    }
    if (!ok) log(kReadError.arg(error));
    return ok;
}

}  // namespace

std::optional<std::vector<NamedSheet>> read_sheet_from_xlsx(const QString& path, int sheet_index,
                                                            const SheetMode& mode)
{
    auto book = open_for_sheet_reader(path);
    if (!book) return std::nullopt;
    const auto& names = book->sheet_names();
    if (sheet_index < 0 || static_cast<std::size_t>(sheet_index) >= names.size()) {
        write_stdout_line(QStringLiteral("工作表序号 %1 超出范围（共 %2 张工作表）").arg(sheet_index).arg(names.size()));
        return std::nullopt;
    }
    std::vector<NamedSheet> result;
    NamedSheet sheet;
    if (read_one(*book, static_cast<std::size_t>(sheet_index), mode, &sheet)) result.push_back(std::move(sheet));
    return result;
}

std::optional<std::vector<NamedSheet>> read_all_sheets_from_xlsx(const QString& path, const SheetMode& mode)
{
    auto book = open_for_sheet_reader(path);
    if (!book) return std::nullopt;
    std::vector<NamedSheet> result;
    for (std::size_t i = 0; i < book->sheet_names().size(); ++i) {
        NamedSheet sheet;
        if (!read_one(*book, i, mode, &sheet)) break;
        result.push_back(std::move(sheet));
    }
    return result;
}

}  // namespace zelvo
