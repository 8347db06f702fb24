/*
 * Tells date formats from other number formats by looking for a date letter outside the literal
 * parts of the format code. A custom code takes precedence over the table of built-in ids, and the
 * scan stops at the first date letter or at the end of the first section.
 */
#include "sheets/number_format.h"

namespace zelvo {

namespace {

bool builtin_date(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// [h], [hh], [mm], [ss] ... : elapsed-time brackets count as date parts.
bool elapsed_bracket(const std::string& inner) {
    if (inner.empty()) return false;
    // Setting bit 0x20 lowers an ASCII capital: 'H' (0x48) becomes 'h' (0x68).
    const char c = static_cast<char>(inner[0] | 0x20);
    if (c != 'h' && c != 'm' && c != 's') return false;
    for (char x : inner)
        if (static_cast<char>(x | 0x20) != c) return false;
    return true;
}

}  // namespace

bool is_date_format_code(const std::string& code) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        switch (c) {
            case ';':
                return false;  // only the first section decides
            case '"': {
                const std::size_t end = code.find('"', i + 1);
                if (end == std::string::npos) return false;
                // The loop's own ++i then steps past the closing quote, so 0" days" is no date.
                i = end;
                break;
            }
            case '\\':
            case '_':
            case '*':
                ++i;  // the next character is shown or used as padding, not a code
                break;
            case '[': {
                const std::size_t end = code.find(']', i + 1);
                if (end == std::string::npos) return false;
                // A colour such as [Red] fails this test and is skipped whole; otherwise its "d"
                // would make the format a date.
                if (elapsed_bracket(code.substr(i + 1, end - i - 1))) return true;
                i = end;
                break;
            }
            default: {
                const char l = static_cast<char>(c | 0x20);
                if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
            }
        }
    }
    return false;
}

bool is_date_format(int id, const std::string* custom) {
    // The id plays no part once a custom code exists, so id 14 redefined as 0.00 is a plain
    // number.
    if (custom) return is_date_format_code(*custom);
    return builtin_date(id);
}

}  // namespace zelvo
