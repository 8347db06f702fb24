/*
 * Turns texts and JSON values into cells of a new workbook, then swaps the finished file in for
 * the old one. Output owns a temporary file, the stream writer on top of it and the current Sheet,
 * and drops them in the reverse order because each uses the one before. A Sheet picks the kind of
 * cell for a value, passes it to the writer and remembers the used range, the link count and the
 * marked columns. Callers run open(), then add_sheet() and its cells for each sheet, then commit()
 * or finish() once.
 */
#include "sheets/xlsx_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "sheets/list_notation.h"
#include "sheets/sheet_values.h"
#include "text/json_text.h"
#include "text/native_path.h"

namespace zelvo {
namespace xlsx_out {

namespace {

constexpr std::size_t kMaxLinks = 65530;  // a sheet of the format holds no more
constexpr int kMaxCellChars = 32767;      // characters a text cell can hold

bool replace_file(const QString& from, const QString& to, QString* error) {
#ifdef Q_OS_WIN
    // utf16() points into the string itself, so both strings need names that outlive the call.
    const QString native_from = native_file_path(from);
    const QString native_to = native_file_path(to);
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(native_from.utf16()),
                    reinterpret_cast<const wchar_t*>(native_to.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = qt_error_string(static_cast<int>(GetLastError()));
    return false;
#else
    // isDir() follows links, so a target that is a link to a folder is refused too, where rename()
    // would replace the link itself.
    if (QFileInfo(to).isDir()) {
        *error = qt_error_string(EISDIR);
        return false;
    }
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = qt_error_string(errno);
    return false;
#endif
}

// Plain comparisons keep this independent of the locale and defined for the negative char values
// of UTF-8 bytes.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads s[b, e) as digits only: a sign, a blank or an empty range fails, and *out is then left
// alone. Nine digits at most keep v within an int.
bool read_int(const std::string& s, std::size_t b, std::size_t e, int* out) {
    if (b == e || e - b > 9) return false;
    int v = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (!is_digit(s[i])) return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

bool valid_date(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays.
    if (m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string truncate_chars(const std::string& s) {
    // Count code points; cut after kMaxCellChars of them.
    int n = 0;
    if (s.size() <= static_cast<std::size_t>(kMaxCellChars)) return s;  // bytes >= characters
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; any other byte starts one. The cut
        // falls just before the start of character 32768, so no character is split.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == kMaxCellChars) return s.substr(0, i);
            ++n;
        }
    }
    return s;
}

}  // namespace

// Checks the whole grammar by hand before converting, because from_chars alone would also take
// "inf" and "nan". For " -1.5e3 " the blanks are trimmed, the sign goes into neg, from_chars reads
// "1.5e3" and the result is -1500. "0x10" fails because the scan stops at the "x".
bool parse_number_text(const std::string& s, double* out) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    std::size_t i = b;
    bool neg = false;
    if (i < e && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    const std::size_t mant = i;
    std::size_t digits = 0;
    while (i < e && is_digit(s[i])) ++i, ++digits;
    if (i < e && s[i] == '.') {
        ++i;
        while (i < e && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    bool neg_exp = false;
    if (i < e && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < e && (s[i] == '+' || s[i] == '-')) neg_exp = s[i++] == '-';
        std::size_t ed = 0;
        while (i < e && is_digit(s[i])) ++i, ++ed;
        if (ed == 0) return false;
    }
    if (i != e) return false;
    double v = 0;
    // Starts after the sign, since from_chars does not accept a leading "+".
    const auto res = std::from_chars(s.data() + mant, s.data() + e, v);
    if (res.ptr != s.data() + e) return false;
    if (res.ec == std::errc::result_out_of_range) {
        // Too large and too small both arrive as result_out_of_range, so the sign of the exponent
        // tells them apart: "1e400" is refused, "1e-400" becomes 0.
        if (!neg_exp) return false;  // beyond the largest double: an infinite value stays text
        v = 0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    *out = neg ? -v : v;
    return true;
}

// Wants four digits of year and one or two each of month and day: "2024-1-5" has its dashes at 4
// and 6. The outputs may be partly filled when it returns false.
bool parse_iso_like_date(const std::string& s, int* y, int* m, int* d) {
    const std::size_t a = s.find('-');
    if (a == std::string::npos) return false;
    const std::size_t b = s.find('-', a + 1);
    if (b == std::string::npos || a != 4 || b - a - 1 < 1 || b - a - 1 > 2 ||
        s.size() - b - 1 < 1 || s.size() - b - 1 > 2)
        return false;
    if (!read_int(s, 0, a, y) || !read_int(s, a + 1, b, m) || !read_int(s, b + 1, s.size(), d))
        return false;
    return *y >= 1 && valid_date(*y, *m, *d);
}

// Works in bytes. In "12月5日" the month sign is at 2, the day starts at ds = 5 and ends at de = 6.
// The size test before de is computed keeps de - ds from wrapping around.
bool parse_month_day(const std::string& s, int* m, int* d) {
    static const std::string kMonth = "月", kDay = "日";
    const std::size_t a = s.find(kMonth);
    if (a == std::string::npos || a < 1 || a > 2) return false;
    const std::size_t ds = a + kMonth.size();
    if (s.size() < ds + kDay.size() || s.compare(s.size() - kDay.size(), kDay.size(), kDay) != 0)
        return false;
    const std::size_t de = s.size() - kDay.size();
    if (de - ds < 1 || de - ds > 2) return false;
    if (!read_int(s, 0, a, m) || !read_int(s, ds, de, d)) return false;
    // 1900 is the year the date is stored with, and it is no leap year, so "2月29日" is refused and
    // stays text.
    return valid_date(1900, *m, *d);
}

bool is_link_text(const std::string& s) {
    auto starts = [&](const char* p) { return s.compare(0, std::strlen(p), p) == 0; };
    return starts("http://") || starts("https://") || starts("ftp://") || starts("ftps://") ||
           starts("mailto:") || starts("internal:") || starts("external:");
}

// The same folding as the duplicate test in XlsxStreamWriter::add_sheet(), so both agree on which
// names clash.
QString name_key(const QString& name) { return name.toCaseFolded(); }

SaveResult failure(const QString& reason) {
    SaveResult r;
    r.result = false;
    r.msg = QStringLiteral("保存失败，文件可能正在被打开。错误信息：") + reason;
    return r;
}

// Defined here, where QTemporaryFile is a complete type; the header only declares it.
Output::Output() = default;

Output::~Output() {
    // Never committed: drop what was written without leaving a file behind.
    sheet_.reset();
    // The writer may still be passing blocks to the file on its own thread; its destruction waits
    // for that, so it comes before remove().
    writer_.reset();
    if (file_) file_->remove();
}

bool Output::open(const QString& target, QString* error) {
    target_ = target;
    const QFileInfo info(target);
    // The target's own folder keeps the later rename within one volume.
    file_ = std::make_unique<QTemporaryFile>(
        info.absoluteDir().filePath(QStringLiteral(".~%1.XXXXXX.tmp").arg(info.fileName())));
    // commit() destroys this object before the move, and auto-removal would delete the finished
    // file at that point.
    file_->setAutoRemove(false);
    if (!file_->open()) {
        *error = file_->errorString();
        file_.reset();
        return false;
    }
    writer_ = std::make_unique<XlsxStreamWriter>(file_.get());
    return true;
}

Sheet* Output::add_sheet(const QString& name, QString* error) {
    // The old Sheet goes first, even when the new name is then refused, so earlier pointers are
    // invalid after either outcome.
    sheet_.reset();
    if (!writer_->add_sheet(name, error)) return nullptr;
    sheet_ = std::make_unique<Sheet>(*writer_);
    return sheet_.get();
}

// Needs a successful open() and runs once, as writer_ is gone afterwards. When it fails before the
// move, file_ is still set and the destructor deletes the temporary file.
bool Output::commit(QString* error) {
    sheet_.reset();
    const bool written = writer_->finish(error);
    writer_.reset();
    if (!written) return false;
    // What the system still holds back shows up at the close (a full disk).
    if (!file_->flush()) {
        *error = file_->errorString();
        return false;
    }
    file_->close();
    if (file_->error() != QFileDevice::NoError) {
        *error = file_->errorString();
        return false;
    }
    // The object goes before the move: Windows keeps a temporary file's handle
    // open until then, and a file that is still open cannot be moved.
    const QString temp_path = file_->fileName();
    file_.reset();
    if (!replace_file(temp_path, target_, error)) {
        QFile::remove(temp_path);
        return false;
    }
    return true;
}

SaveResult Output::finish() {
    QString error;
    if (!commit(&error)) return failure(error);
    SaveResult ok;
    ok.result = true;
    return ok;
}

void Sheet::touch(std::uint32_t row, std::uint16_t col) {
    // Without any_ a sheet with no cells would look the same as one whose only cell is A1.
    if (!any_) {
        max_row_ = row;
        max_col_ = col;
        any_ = true;
    } else {
        max_row_ = std::max(max_row_, row);
        max_col_ = std::max(max_col_, col);
    }
}

void Sheet::text(std::uint32_t row, std::uint16_t col, const std::string& s) {
    if (s.empty()) return;
    if (links_ < kMaxLinks && is_link_text(s)) {
        // link() refuses a long address before it opens the cell, so the same position is still
        // free for plain_text().
        if (w_.link(row, col, s)) {
            ++links_;
            touch(row, col);
            return;
        }
        // A link the format cannot hold (too long) stays readable as text.
    }
    plain_text(row, col, s);
}

void Sheet::plain_text(std::uint32_t row, std::uint16_t col, const std::string& s) {
    if (s.empty()) return;
    bool ok;
    if (s.size() <= static_cast<std::size_t>(kMaxCellChars))
        ok = w_.text(row, col, s);
    else
        ok = w_.text(row, col, truncate_chars(s));
    if (ok) touch(row, col);
}

void Sheet::number(std::uint32_t row, std::uint16_t col, double v) {
    if (!std::isfinite(v)) {
        // NaN and infinities have no form in the file that readers accept.
        text(row, col, shortest_real_text(v));
        return;
    }
    if (w_.number(row, col, v)) touch(row, col);
}

void Sheet::boolean(std::uint32_t row, std::uint16_t col, bool v) {
    if (w_.boolean(row, col, v)) touch(row, col);
}

// Number is tried first; "2024-1-5" fails there at its first dash and goes on as a date. With
// leading_digit_only, "-5", ".5" and " 5" are not numbers. A year before 1900 gives None, yet y, m
// and d may be filled, so read them only for a date rule.
TextRuleResult text_rule(const std::string& s, bool leading_digit_only) {
    TextRuleResult r;
    if (!s.empty() && (!leading_digit_only || is_digit(s[0])) && parse_number_text(s, &r.number)) {
        r.rule = TextRule::Number;
    } else if (parse_iso_like_date(s, &r.y, &r.m, &r.d) && r.y >= 1900) {
        r.rule = TextRule::Date;
    } else if (parse_month_day(s, &r.m, &r.d)) {
        r.y = 1900;
        r.rule = TextRule::MonthDay;
    }
    return r;
}

// True means the text was recognised, even if the writer refused the cell, so the caller does not
// try it again as text.
bool Sheet::recognised(std::uint32_t row, std::uint16_t col, const std::string& s,
                       bool leading_digit_only) {
    const TextRuleResult r = text_rule(s, leading_digit_only);
    switch (r.rule) {
        case TextRule::Number:
            number(row, col, r.number);
            return true;
        case TextRule::Date:
            if (w_.number(row, col, XlsxStreamWriter::date_serial(r.y, r.m, r.d),
                          XlsxStreamWriter::Style::Date))
                touch(row, col);
            return true;
        case TextRule::MonthDay:
            if (w_.number(row, col, XlsxStreamWriter::date_serial(1900, r.m, r.d),
                          XlsxStreamWriter::Style::MonthDay)) {
                touch(row, col);
                // Marks the column for header_row(), which only sees marks made before it runs.
                mark_month_day(col);
            }
            return true;
        case TextRule::None:
            break;
    }
    return false;
}

bool Sheet::month_day_text(const std::string& s, bool leading_digit_only) {
    // Cheap test first: nearly every text lacks the month sign.
    return s.find("月") != std::string::npos &&
           text_rule(s, leading_digit_only).rule == TextRule::MonthDay;
}

bool Sheet::month_day_value(const nlohmann::ordered_json& v) {
    return v.is_string() && month_day_text(v.get_ref<const std::string&>(), false);
}

void Sheet::mark_month_day(std::uint16_t col) {
    // Grows on demand; month_day_marked() treats columns past the end as unmarked.
    if (marks_.size() <= col) marks_.resize(col + 1u, false);
    marks_[col] = true;
}

// Row 0 has to be written before any later row, because the writer refuses to go back. Columns
// with month-day dates must therefore be marked beforehand, which is what month_day_value() and
// month_day_text() allow.
void Sheet::header_row(std::uint16_t first_col, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto col = static_cast<std::uint16_t>(first_col + i);
        plain_text(0, col, month_day_marked(col) ? "#" + names[i] : names[i]);
    }
}

void Sheet::value(std::uint32_t row, std::uint16_t col, const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::string: {
            const std::string& s = v.get_ref<const std::string&>();
            if (s.empty()) return;
            if (!recognised(row, col, s, false)) text(row, col, s);
            return;
        }
        case T::number_integer:
            // Cells hold doubles, so integers beyond 2^53 are rounded to the nearest one.
            number(row, col, static_cast<double>(v.get<std::int64_t>()));
            return;
        case T::number_unsigned:
            number(row, col, static_cast<double>(v.get<std::uint64_t>()));
            return;
        case T::number_float:
            number(row, col, v.get<double>());
            return;
        case T::boolean:
            boolean(row, col, v.get<bool>());
            return;
        case T::null:
        case T::discarded:
            return;
        case T::array:
            text(row, col, list_notation(v));
            return;
        case T::object:
            text(row, col, json_page_text(v));
            return;
        default:
            text(row, col, value_text(v));
    }
}

// Has to stay in step with the cases value() skips: null, discarded and the empty string.
bool Sheet::value_fills_cell(const nlohmann::ordered_json& v) {
    if (v.is_null() || v.is_discarded()) return false;
    return !v.is_string() || !v.get_ref<const std::string&>().empty();
}

void Sheet::auto_filter() {
    // The filter starts at A1 and reaches the furthest row and column written, which need not
    // belong to the same cell.
    if (any_) w_.auto_filter(max_row_, max_col_);
}

}  // namespace xlsx_out
}  // namespace zelvo
