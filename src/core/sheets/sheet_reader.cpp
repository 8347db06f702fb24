#include "sheets/sheet_reader.h"

#include <QFileInfo>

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

const SheetRows* SheetData::find(const json& key) const
{
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &data[it->second];
}

void SheetData::add_row(const json& key, json row, bool simple)
{
    auto [it, fresh] = index_.emplace(key, data.size());
    if (fresh) data.push_back(SheetRows{key, {}});
    SheetRows& entry = data[it->second];
    if (simple) entry.rows.clear();
    entry.rows.push_back(std::move(row));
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
        *out = c.str();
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

bool sheet_to_data(const SheetGrid& grid, const SheetMode& mode, SheetData* out, QString* error)
{
    const std::uint32_t width = grid.col_count();
    const auto& rows = grid.rows();
    std::vector<CellRef> cells;
    std::vector<Column> columns;
    std::size_t first_data_row = 0;
    if (mode.noheader) {
        for (std::uint32_t c = 0; c < width; ++c) out->header.push_back(static_cast<std::int64_t>(c));
        for (std::uint32_t c = 1; c < width; ++c) columns.push_back(Column{c, std::to_string(c), false});
    } else {
        if (!rows.empty() && rows[0].index == 0) {
            grid.spread(rows[0], width, cells);
            first_data_row = 1;
        } else {
            cells.assign(width, CellRef{});
        }
        for (std::uint32_t c = 0; c < width; ++c) {
            const json h = header_value(cells[c]);
            const std::string text = value_text(h);
            if (c == 0) {
                out->a1 = QString::fromStdString(text);
                continue;
            }
            if (text.empty() || text[0] == '!') continue;
            const bool marked = text[0] == '#';
            json name = marked ? json(text.substr(1)) : h;
            columns.push_back(Column{c, value_text(name), marked});
            out->header.push_back(std::move(name));
        }
        if (mode.onlyheader) return true;
    }
    if (width == 0) return true;

    // Produced values are bounded like stored cells: "noheader" over a wide,
    // long sheet would otherwise make far more values than the file holds.
    const std::size_t data_rows = rows.size() - first_data_row;
    if (data_rows > 0 && columns.size() > SheetGrid::kMaxCells / data_rows) {
        *error = QStringLiteral("工作表的数据量超过上限");
        return false;
    }
    bool unique_keys = true;
    {
        std::vector<std::string> keys;
        for (const auto& col : columns) keys.push_back(col.key);
        std::sort(keys.begin(), keys.end());
        unique_keys = std::adjacent_find(keys.begin(), keys.end()) == keys.end();
    }

    for (std::size_t r = first_data_row; r < rows.size(); ++r) {
        grid.spread(rows[r], width, cells);
        const CellRef& a = cells[0];
        if (a.kind == CellKind::Empty || (a.kind == CellKind::Text && (a.str().empty() || a.str()[0] == '!')))
            continue;
        if (a.kind == CellKind::Date) {
            *error = QStringLiteral("第%1行A列是日期，不能作为行的键").arg(rows[r].index + 1);
            return false;
        }
        json key;
        sheet_value(a, false, grid.date1904, &key);
        json row = json::object();
        auto& obj = row.get_ref<json::object_t&>();
        obj.reserve(columns.size());
        for (const Column& col : columns) {
            json v;
            if (!sheet_value(cells[col.index], col.month_day, grid.date1904, &v)) {
                write_stdout_line(QStringLiteral("Excel数据读取失败，请检查"));
                break;
            }
            if (unique_keys)
                obj.emplace_back(col.key, std::move(v));
            else
                row[col.key] = std::move(v);
        }
        out->add_row(key, std::move(row), mode.simple);
    }
    return true;
}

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
    SheetGrid grid;
    QString error;
    out->name = book.sheet_names()[index];
    if (!book.read_sheet(index, grid, &error) || !sheet_to_data(grid, mode, &out->sheet, &error)) {
        log(kReadError.arg(error));
        return false;
    }
    return true;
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
