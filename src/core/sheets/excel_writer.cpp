#include "sheets/excel_writer.h"

#include <QSet>

#include <algorithm>
#include <iterator>

#include "sheets/sheet_values.h"
#include "sheets/xlsx_output.h"
#include "text/read_file.h"

namespace zelvo {

using json = nlohmann::ordered_json;

json SaveResult::to_json() const {
    json j = json::object();
    j["result"] = result;
    if (!result) j["msg"] = msg.toStdString();
    return j;
}

QString sheet_name_fix(const QString& name) {
    static const QChar kForbidden[] = {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'),
                                       QLatin1Char('*'),  QLatin1Char('?'), QLatin1Char('['),
                                       QLatin1Char(']')};
    QString out;
    out.reserve(name.size());
    for (int k = 0; k < name.size(); ++k) {
        const QChar c = name.at(k);
        int found = -1;
        for (int i = 0; i < 7; ++i)
            if (c == kForbidden[i]) found = i;
        if (found >= 0) {
            out += QStringLiteral("_%1_").arg(found);
        } else if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
            // Control characters (a line break in a template's name) and the
            // two non-characters: no workbook holds them in a sheet name.
            out += QLatin1Char('_');
        } else if (c.isSurrogate()) {
            const bool pair =
                c.isHighSurrogate() && k + 1 < name.size() && name.at(k + 1).isLowSurrogate();
            if (pair) {
                out += c;
                out += name.at(++k);
            } else {
                out += QLatin1Char('_');  // a lone half of a pair is no character
            }
        } else {
            out += c;
        }
    }
    // 31 characters, counted as code points, not UTF-16 units.
    const QVector<uint> cps = out.toUcs4();
    if (cps.size() > 31) out = QString::fromUcs4(cps.constData(), 31);
    return out;
}

namespace {

// The value of a row map under a column name. Row maps nearly always list
// their names in column order, so the member after the last one found is
// tried before a search through the whole map.
class RowCursor {
public:
    explicit RowCursor(const json& row) : row_(row), next_(row.begin()) {}
    const json* find(const std::string& name) {
        if (next_ != row_.end() && next_.key() == name) return &*(next_++);
        const auto it = row_.find(name);
        if (it == row_.end()) return nullptr;
        next_ = std::next(it);
        return &*it;
    }

private:
    const json& row_;
    json::const_iterator next_;
};

}  // namespace

SaveResult save_to_excel(const json& headers, const json& contents, const QString& save_path) {
    check_folder(save_path, 1);
    xlsx_out::Output output;
    QString error;
    if (!output.open(save_path, &error)) return xlsx_out::failure(error);
    QStringList notes;

    QSet<QString> used;
    const bool have_contents = contents.is_object();
    for (auto it = headers.begin(); headers.is_object() && it != headers.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        const QString fixed = sheet_name_fix(name);
        const QString key = xlsx_out::name_key(fixed);
        if (used.contains(key))
            return xlsx_out::failure(QStringLiteral("工作表名称重复：%1").arg(fixed));
        used.insert(key);
        xlsx_out::Sheet* sheet = output.add_sheet(fixed, &error);
        if (!sheet) return xlsx_out::failure(error);

        const json& names = it.value();
        const auto sheet_rows = have_contents ? contents.find(it.key()) : contents.end();
        if (!have_contents || sheet_rows == contents.end()) {
            notes << QStringLiteral("【%1】名称没有出现在contents参数中，请检查").arg(name);
            continue;
        }
        std::vector<std::string> columns;
        if (names.is_array())
            for (const auto& n : names) columns.push_back(value_text(n));
        if (columns.size() > xlsx_out::kMaxCols) columns.resize(xlsx_out::kMaxCols);

        // Rows go out in order, so the header row comes first: the columns
        // that will get a m月d日 date (and so a "#" header) and the used
        // range are found before.
        std::uint32_t row = 1;
        std::uint32_t last_row = 0;
        int last_col = -1;
        for (const auto& row_map : *sheet_rows) {
            if (row > xlsx_out::kMaxRows - 1) break;
            if (row_map.is_object()) {
                RowCursor cursor(row_map);
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    const json* cell = cursor.find(columns[c]);
                    if (!cell || !xlsx_out::Sheet::value_fills_cell(*cell)) continue;
                    if (xlsx_out::Sheet::month_day_value(*cell))
                        sheet->mark_month_day(static_cast<std::uint16_t>(c));
                    last_row = row;
                    last_col = std::max(last_col, static_cast<int>(c));
                }
            }
            ++row;
        }
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!columns[c].empty() || sheet->month_day_marked(static_cast<std::uint16_t>(c)))
                last_col = std::max(last_col, static_cast<int>(c));
        if (last_col >= 0) sheet->set_dimension(last_row, static_cast<std::uint16_t>(last_col));
        sheet->header_row(0, columns);

        row = 1;
        for (const auto& row_map : *sheet_rows) {
            if (row > xlsx_out::kMaxRows - 1) break;
            if (row_map.is_object()) {
                RowCursor cursor(row_map);
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    if (const json* cell = cursor.find(columns[c]))
                        sheet->value(row, static_cast<std::uint16_t>(c), *cell);
                }
            }
            ++row;
        }
        sheet->auto_filter();
    }
    SaveResult res = output.finish();
    res.notes = std::move(notes);
    return res;
}

}  // namespace zelvo
