/*
 * Turns one worksheet into a KeyedSheet: column A gives each row its key, and the other columns
 * become a JSON object under their header names. read_keyed_sheet loads the sheet into a SheetGrid
 * without a row sink, so all its rows are in memory when grid_to_sheet settles the columns and
 * then converts row after row. Conversion errors travel back as a string that read_keyed_sheet
 * logs before it returns nullopt, while a failed opening is reported by open_for_keyed_reader
 * itself.
 */
#include "sheets/keyed_sheet_reader.h"

#include <QFileInfo>

#include "app/console_log.h"
#include "sheets/sheet_values.h"
#include "sheets/workbook.h"
#include "text/json_text.h"

namespace zelvo {

using json = nlohmann::ordered_json;

// The pointer leads into data, so a later put() of a new key can move the rows and leave it
// dangling.
const json* KeyedSheet::row(const json& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &data[it->second].second;
}

// index_ stores positions in data, so entries must not be removed or reordered from outside.
// Putting keys A, B, A leaves A at position 0 with the second row and B at position 1.
void KeyedSheet::put(const json& key, json row) {
    auto [it, fresh] = index_.emplace(key, data.size());
    if (fresh)
        data.emplace_back(key, std::move(row));
    else
        data[it->second].second = std::move(row);
}

namespace {

std::unique_ptr<Workbook> open_for_keyed_reader(const QString& path) {
    if (!QFileInfo::exists(path)) {
        log(QStringLiteral("[ %1 ] 文件不存在！").arg(path));
        return nullptr;
    }
    WorkbookResult book = open_workbook(path);
    if (!book) {
        write_report_line(book.error());
        return nullptr;
    }
    return std::move(book).value();
}

// The old reader's value rule: booleans stay 1/0, dates need serial 61+.
bool old_value(const CellRef& c, bool month_day, bool date1904, json* out, QString* error) {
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
        // Both kinds become plain integers, so FALSE and #NULL! (code 0x00) give the same 0.
        case CellKind::Boolean:
        case CellKind::Error:
            *out = static_cast<std::int64_t>(c.number);
            return true;
        case CellKind::Date: {
            int y, m, d;
            if (!serial_to_date(c.number, date1904, false, &y, &m, &d)) {
                *error = QStringLiteral("日期值 %1 无法转换为日期")
                             .arg(QString::fromStdString(shortest_real_text(c.number)));
                return false;
            }
            *out = date_text(y, m, d, month_day);
            return true;
        }
    }
    return false;
}

// index is the column in the sheet, key its name in the row map; month_day comes from a leading
// "#" in the header and selects the form date_text() writes.
struct Column {
    std::uint32_t index;
    std::string key;
    bool month_day;
};

// Needs a width of at least 1, because cells[0] is read for every data row; the caller rules out
// an empty grid first.
bool grid_to_sheet(const SheetGrid& grid, bool noheader, KeyedSheet* out, QString* error) {
    const std::uint32_t width = grid.col_count();
    const auto& rows = grid.rows();
    std::vector<CellRef> cells;
    std::vector<Column> columns;
    std::size_t first = 0;
    if (noheader) {
        for (std::uint32_t c = 0; c < width; ++c)
            out->header.push_back(static_cast<std::int64_t>(c));
        // Column 0 is the row key, so it is listed in the header but gets no value column: width 3
        // gives header 0, 1, 2 and row keys "1", "2".
        for (std::uint32_t c = 1; c < width; ++c)
            columns.push_back(Column{c, std::to_string(c), false});
    } else {
        if (!rows.empty() && rows[0].index == 0) {
            grid.spread(rows[0], width, cells);
            first = 1;
        } else {
            // The first stored row lies below sheet row 1, so blank cells stand in for the header
            // and first stays 0, which keeps that row as data.
            cells.assign(width, CellRef{});
        }
        for (std::uint32_t c = 0; c < width; ++c) {
            json h = header_value(cells[c]);
            const std::string text = value_text(h);
            out->header.push_back(std::move(h));
            // The header list already has this cell; only the value column is skipped. When two
            // columns share a name, the later one overwrites the earlier in each row.
            if (c == 0 || text.empty() || text[0] == '!') continue;
            const bool marked = text[0] == '#';
            columns.push_back(Column{c, marked ? text.substr(1) : text, marked});
        }
    }
    const std::size_t data_rows = rows.size() - first;
    // Dividing avoids an overflowing product, and the first test avoids dividing by zero. With
    // 1048576 data rows the limit is 16777216 / 1048576 = 16 columns.
    if (data_rows > 0 && columns.size() > SheetGrid::kMaxCells / data_rows) {
        *error = QStringLiteral("工作表的数据量超过上限");
        return false;
    }
    for (std::size_t r = first; r < rows.size(); ++r) {
        grid.spread(rows[r], width, cells);
        const CellRef& a = cells[0];
        if (a.kind == CellKind::Empty ||
            (a.kind == CellKind::Text && (a.str().empty() || a.str()[0] == '!')))
            continue;
        if (a.kind == CellKind::Date) {
            *error = QStringLiteral("第%1行A列是日期，不能作为行的键").arg(rows[r].index + 1);
            return false;
        }
        json key;
        // Empty and Date keys were handled above and old_value() succeeds for the remaining kinds,
        // so its result needs no check.
        old_value(a, false, grid.date1904, &key, error);
        json row = json::object();
        for (const Column& col : columns) {
            json v;
            // One unreadable date gives up the whole sheet, not just its row.
            if (!old_value(cells[col.index], col.month_day, grid.date1904, &v, error)) return false;
            row[col.key] = std::move(v);
        }
        out->keys.push_back(key);
        out->put(key, std::move(row));
    }
    return true;
}

}  // namespace

std::optional<QStringList> read_sheet_names(const QString& path) {
    auto book = open_for_keyed_reader(path);
    if (!book) return std::nullopt;
    QStringList names;
    for (const QString& n : book->sheet_names()) names << n;
    return names;
}

std::optional<KeyedSheet> read_keyed_sheet(const QString& path, const QString& sheet_name,
                                           const QString& mode) {
    auto book = open_for_keyed_reader(path);
    if (!book) return std::nullopt;
    const auto& names = book->sheet_names();
    // The match is exact, case included, and its position doubles as the sheet index for
    // read_sheet().
    const auto it = std::find(names.begin(), names.end(), sheet_name);
    if (it == names.end()) {
        write_report_line(QStringLiteral("找不到名为 [ %1 ] 的工作表").arg(sheet_name));
        return std::nullopt;
    }
    SheetGrid grid;
    if (const Result<void> read =
            book->read_sheet(static_cast<std::size_t>(it - names.begin()), grid);
        !read) {
        log(QStringLiteral("读取EXCEL文件发生错误，请检查工作薄中的格式是否符合规范。（%1）")
                .arg(read.error()));
        return std::nullopt;
    }
    if (grid.rows().empty()) {
        log(QStringLiteral("[ %1 ] SHEET行数过少！").arg(sheet_name));
        return std::nullopt;
    }
    if (grid.col_count() == 0) {
        log(QStringLiteral("[ %1 ] SHEET列数过少！").arg(sheet_name));
        return std::nullopt;
    }
    KeyedSheet sheet;
    QString error;
    if (!grid_to_sheet(grid, mode == QLatin1String("noheader"), &sheet, &error)) {
        log(QStringLiteral("读取EXCEL文件发生错误，请检查工作薄中的格式是否符合规范。（%1）")
                .arg(error));
        return std::nullopt;
    }
    return sheet;
}

}  // namespace zelvo
