#include <QHash>
#include <QSet>

#include <algorithm>
#include <unordered_map>

#include "sheets/excel_writer.h"
#include "sheets/sheet_values.h"
#include "sheets/xlsx_output.h"

namespace zelvo {

using json = nlohmann::ordered_json;

namespace {

// A name the format takes whatever the template is called: forbidden and
// control characters replaced, cut to 31, no apostrophe at either end, never
// empty. Cell A1 keeps the template's own name.
QString acceptable_sheet_name(const QString& name) {
    QString fixed = sheet_name_fix(name);
    if (fixed.isEmpty()) fixed = QStringLiteral("_");
    if (fixed.startsWith(QLatin1Char('\''))) fixed[0] = QLatin1Char('_');
    if (fixed.endsWith(QLatin1Char('\''))) fixed[fixed.size() - 1] = QLatin1Char('_');
    return fixed;
}

// Sheet names for the templates: the n-th template whose name equals an
// earlier one (ignoring case) becomes "n_name". When fixing and cutting make
// two names equal anyway, the later one is numbered until it is unique, so
// no template is lost to a name the format refuses.
QString unique_sheet_name(const QString& template_name, QHash<QString, int>& seen,
                          QSet<QString>& used) {
    const int n = ++seen[xlsx_out::name_key(template_name)];
    QString base = n == 1 ? template_name : QStringLiteral("%1_%2").arg(n).arg(template_name);
    QString fixed = acceptable_sheet_name(base);
    for (int k = n + 1; used.contains(xlsx_out::name_key(fixed)); ++k)
        fixed = acceptable_sheet_name(QStringLiteral("%1_%2").arg(k).arg(template_name));
    used.insert(xlsx_out::name_key(fixed));
    return fixed;
}

const json* template_data(const json& call) {
    if (!call.is_object()) return nullptr;
    const auto it = call.find("template_data");
    return it != call.end() && it->is_object() ? &*it : nullptr;
}

std::string as_text(const json& v) {
    return v.is_string() ? v.get<std::string>() : (v.is_null() ? std::string() : value_text(v));
}

}  // namespace

SaveResult save_template_to_excel(const json& header_lists, const json& call_entries,
                                  const QString& save_path) {
    xlsx_out::Output output;
    QString error;
    if (!output.open(save_path, &error)) return xlsx_out::failure(error);

    QHash<QString, int> seen;
    QSet<QString> used;
    for (auto it = header_lists.begin(); header_lists.is_object() && it != header_lists.end();
         ++it) {
        const QString name = QString::fromStdString(it.key());
        const QString fixed = unique_sheet_name(name, seen, used);
        xlsx_out::Sheet* sheet = output.add_sheet(fixed, &error);
        if (!sheet) return xlsx_out::failure(error);

        // A template without calls (named only by the earlier workbook) gets
        // an empty sheet: no header row, no filter.
        const auto calls =
            call_entries.is_object() ? call_entries.find(it.key()) : call_entries.end();
        if (!call_entries.is_object() || calls == call_entries.end() || !calls->is_array() ||
            calls->empty())
            continue;

        std::vector<std::string> params;
        if (it.value().is_array())
            for (const auto& p : it.value()) params.push_back(as_text(p));
        if (params.size() > xlsx_out::kMaxCols - 2u) params.resize(xlsx_out::kMaxCols - 2u);

        // Rows go out in order, so the header row comes first: the columns
        // that will get a m月d日 date (and so a "#" header) and the used
        // range are found before.
        std::uint32_t row = 1;
        int last_col = 1;  // the running number fills column B of every row
        if (calls->is_array()) {
            for (const auto& call : *calls) {
                if (row > xlsx_out::kMaxRows - 1) break;
                const json* data = template_data(call);
                for (std::size_t p = 0; data && p < params.size(); ++p) {
                    const auto value = data->find(params[p]);
                    if (value == data->end()) continue;
                    const bool filled = value->is_string()
                                            ? !value->get_ref<const std::string&>().empty()
                                            : !as_text(*value).empty();
                    if (!filled) continue;
                    last_col = std::max(last_col, static_cast<int>(p + 2));
                    const bool month_day =
                        value->is_string() ? xlsx_out::Sheet::month_day_text(
                                                 value->get_ref<const std::string&>(), true)
                                           : xlsx_out::Sheet::month_day_text(as_text(*value), true);
                    if (month_day) sheet->mark_month_day(static_cast<std::uint16_t>(p + 2));
                }
                ++row;
            }
        }
        for (std::size_t p = 0; p < params.size(); ++p)
            if (!params[p].empty() || sheet->month_day_marked(static_cast<std::uint16_t>(p + 2)))
                last_col = std::max(last_col, static_cast<int>(p + 2));
        sheet->set_dimension(row - 1, static_cast<std::uint16_t>(last_col));
        sheet->plain_text(0, 0, it.key());
        sheet->plain_text(0, 1, "__index__");
        sheet->header_row(2, params);

        std::unordered_map<std::string, std::int64_t> per_page;
        row = 1;
        if (calls->is_array()) {
            for (const auto& call : *calls) {
                if (row > xlsx_out::kMaxRows - 1) break;
                const auto t = call.is_object() ? call.find("page_title") : call.end();
                const std::string title =
                    call.is_object() && t != call.end() ? as_text(*t) : std::string();
                sheet->text(row, 0, title);
                sheet->number(row, 1, static_cast<double>(++per_page[title]));
                const json* data = template_data(call);
                for (std::size_t p = 0; data && p < params.size(); ++p) {
                    const auto value = data->find(params[p]);
                    if (value == data->end()) continue;
                    std::string converted;
                    const std::string& s = value->is_string() ? value->get_ref<const std::string&>()
                                                              : (converted = as_text(*value));
                    const auto col = static_cast<std::uint16_t>(p + 2);
                    if (!s.empty() && !sheet->recognised(row, col, s, true))
                        sheet->text(row, col, s);
                }
                ++row;
            }
        }
        sheet->auto_filter();
    }
    return output.finish();
}

}  // namespace zelvo
