#pragma once
// Shared machinery of the two workbook writers (not for other callers).
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "sheets/excel_writer.h"
#include "sheets/xlsx_stream_writer.h"

class QTemporaryFile;

namespace zelvo {
namespace xlsx_out {

class Sheet;

// A workbook being written, sheet after sheet and row after row, into a
// temporary file in the target folder; commit() renames it over the
// target, so a failure leaves the old file untouched and yields the
// system's own error text.
class Output {
public:
    Output();
    ~Output();
    bool open(const QString& target, QString* error);
    // Starts the next sheet (the one before is finished); nullptr with
    // *error when the format refuses the name. The sheet lives until the
    // next add_sheet() or commit().
    Sheet* add_sheet(const QString& name, QString* error);
    bool commit(QString* error);
    // commit() as the writers answer.
    SaveResult finish();
    XlsxStreamWriter& writer() { return *writer_; }

private:
    QString target_;
    std::unique_ptr<QTemporaryFile> file_;
    std::unique_ptr<XlsxStreamWriter> writer_;
    std::unique_ptr<Sheet> sheet_;
};

constexpr std::uint32_t kMaxRows = XlsxStreamWriter::kMaxRows;
constexpr std::uint16_t kMaxCols = XlsxStreamWriter::kMaxCols;

// One sheet: the cell rules and the bookkeeping for the auto-filter, the
// link limit and the "#" marks. Rows arrive top to bottom, and the cells
// of a row left to right.
class Sheet {
public:
    explicit Sheet(XlsxStreamWriter& w) : w_(w) {}

    // Rule 7: links (up to the limit of the format), empty text skipped,
    // everything else as a text cell.
    void text(std::uint32_t row, std::uint16_t col, const std::string& s);
    // A text cell whatever the text looks like (header names).
    void plain_text(std::uint32_t row, std::uint16_t col, const std::string& s);
    void number(std::uint32_t row, std::uint16_t col, double v);
    void boolean(std::uint32_t row, std::uint16_t col, bool v);
    // Rules 1-3 on a text: a number, a yyyy-m-d date or a m月d日 date.
    // leading_digit_only: the template writer's stricter number rule.
    // Returns false when the text is none of them.
    bool recognised(std::uint32_t row, std::uint16_t col, const std::string& s,
                    bool leading_digit_only);
    // Every value rule of save_to_excel.
    void value(std::uint32_t row, std::uint16_t col, const nlohmann::ordered_json& v);
    // Whether value() writes a cell for v.
    static bool value_fills_cell(const nlohmann::ordered_json& v);
    // Whether value() would write v as a m月d日 date (and mark its column).
    static bool month_day_value(const nlohmann::ordered_json& v);
    // Whether recognised() would write s as a m月d日 date.
    static bool month_day_text(const std::string& s, bool leading_digit_only);

    bool month_day_marked(std::uint16_t col) const { return col < marks_.size() && marks_[col]; }
    void mark_month_day(std::uint16_t col);
    // The used range, when the caller knows it before the first cell.
    void set_dimension(std::uint32_t last_row, std::uint16_t last_col) {
        w_.set_dimension(last_row, last_col);
    }
    // Header names in row 0 from first_col on, "#" before the names of
    // marked columns.
    void header_row(std::uint16_t first_col, const std::vector<std::string>& names);
    void auto_filter();

private:
    void touch(std::uint32_t row, std::uint16_t col);

    XlsxStreamWriter& w_;
    std::size_t links_ = 0;
    std::vector<bool> marks_;
    bool any_ = false;
    std::uint32_t max_row_ = 0;
    std::uint16_t max_col_ = 0;
};

// What a text cell becomes under rules 1-3.
enum class TextRule { Number, Date, MonthDay, None };
struct TextRuleResult {
    TextRule rule = TextRule::None;
    double number = 0;
    int y = 0, m = 0, d = 0;
};
TextRuleResult text_rule(const std::string& s, bool leading_digit_only);

// Parsers behind the rules (exposed for tests).
bool parse_number_text(const std::string& s, double* out);
bool parse_iso_like_date(const std::string& s, int* y, int* m, int* d);
bool parse_month_day(const std::string& s, int* m, int* d);
bool is_link_text(const std::string& s);

// Case-insensitive (Unicode) key of a sheet name.
QString name_key(const QString& name);

SaveResult failure(const QString& reason);

}  // namespace xlsx_out
}  // namespace zelvo
