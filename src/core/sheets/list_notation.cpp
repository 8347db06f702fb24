/*
 * Renders JSON lists as bracketed text for workbook cells. list_notation chooses a form by item
 * type: numbers and booleans stand bare, while the rest is turned into text and passed to
 * quoted_text_item, which picks the quote mark and escapes what would not show.
 */
#include "sheets/list_notation.h"

#include <QChar>
#include <QVector>

#include <cstdio>

#include "sheets/sheet_values.h"
#include "text/json_text.h"
#include "text/utf8.h"

namespace zelvo {

namespace {

// The plain space is the one separator let through; a no-break space (U+00A0) counts as
// Separator_Space and is escaped as \xa0.
bool printable(uint cp) {
    if (cp == ' ') return true;
    switch (QChar::category(cp)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string quoted_text_item(const std::string& utf8) {
    const bool has_single = utf8.find('\'') != std::string::npos;
    const bool has_double = utf8.find('"') != std::string::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    // Working on code points keeps a character beyond U+FFFF whole instead of splitting it into
    // two surrogates, which would each be escaped.
    const QVector<uint> cps = QString::fromStdString(utf8).toUcs4();
    for (uint cp : cps) {
        if (cp == static_cast<uint>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (!printable(cp)) {
            char buf[16];
            if (cp < 0x100)
                std::snprintf(buf, sizeof buf, "\\x%02x", cp);
            else if (cp < 0x10000)
                std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            else
                std::snprintf(buf, sizeof buf, "\\U%08x", cp);
            out += buf;
        } else {
            append_utf8(out, cp);
        }
    }
    out += quote;
    return out;
}

// An empty list gives "[]".
std::string list_notation(const nlohmann::ordered_json& list) {
    using T = nlohmann::ordered_json::value_t;
    std::string out = "[";
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ", ";
        first = false;
        switch (item.type()) {
            case T::string:
                out += quoted_text_item(item.get_ref<const std::string&>());
                break;
            case T::object:
                out += quoted_text_item(json_page_text(item));
                break;
            case T::number_integer:
            case T::number_unsigned:
            case T::number_float:
            case T::boolean:
                out += value_text(item);
                break;
            case T::array:
                // An inner list is quoted as text, not nested: [["a"]] first gives ['a'], which
                // holds single quotes only, so the result is ["['a']"]. Deeper levels are quoted
                // again each time.
                out += quoted_text_item(list_notation(item));
                break;
            default:
                out += quoted_text_item(value_text(item));
        }
    }
    out += ']';
    return out;
}

}  // namespace zelvo
