/*
 * Turns reals and JSON values into text in three forms: JSON page text, member names and plain
 * cell text. Finite reals go through append_shortest_real, which takes the shortest digits from
 * std::to_chars and lays them out itself. write_value walks a JSON value recursively and appends
 * to one string. Member names and cell text treat scalars in their own way, while lists and
 * mappings fall back to json_page_text.
 */
#include "text/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelvo {

void append_shortest_real(std::string& out, double value) {
    // Non-finite values leave here because the steps below need digits and an exponent. The sign
    // of a NaN is dropped.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits first; the layout (fixed or exponent) is
    // chosen afterwards from the decimal exponent. Everything stays in
    // local buffers: workbooks carry hundreds of thousands of reals.
    char buf[64];
    // Without a precision argument, to_chars gives the fewest digits that read back to the same
    // double. One byte of buf is held back for the terminator.
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
    *res.ptr = '\0';  // to_chars does not end the text; atoi below reads to the end
    const char* p = buf;
    // The sign is taken from the text, not from a comparison with zero, so -0.0 keeps it.
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* e = std::find(p, static_cast<const char*>(res.ptr), 'e');
    char digits[32];
    std::size_t nd = 0;
    // Keeps the digits without the point: 1234.5 arrives as 1.2345e+03 and leaves digits 12345
    // with exp10 3.
    for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[nd++] = *q;
    int exp10 = std::atoi(e + 1);
    // Drop trailing zeros of the mantissa digits (to_chars gives none, but
    // "0e+00" for zero keeps one digit).
    while (nd > 1 && digits[nd - 1] == '0') --nd;

    if (negative) out += '-';
    // exp10 is the power of ten of the first digit: 0.0001 has -4 and stays fixed, 1e16 has 16 and
    // takes the exponent form.
    if (exp10 < -4 || exp10 >= 16) {
        out += digits[0];
        if (nd > 1) {
            out += '.';
            out.append(digits + 1, nd - 1);
        }
        char ex[16];
        std::snprintf(ex, sizeof ex, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
        out += ex;
        return;
    }
    // The point sits before the first digit: 0.0012 has exp10 -3 and digits 12, so two zeros go
    // between.
    if (exp10 < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp10 - 1), '0');
        out.append(digits, nd);
        return;
    }
    // int_len is the number of digits before the point. For 100000.0 the single digit 1 is padded
    // with five zeros, and .0 marks it as a real; for 1234.5, int_len 4 splits 12345 after the 4.
    const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
    if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        out += ".0";
    } else {
        out.append(digits, int_len);
        out += '.';
        out.append(digits + int_len, nd - int_len);
    }
}

std::string shortest_real_text(double value) {
    std::string out;
    append_shortest_real(out, value);
    return out;
}

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    // Unsigned matters: as a signed char, a UTF-8 byte from 0x80 up would be negative, pass the
    // test below 0x20 and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char e[8];
                    std::snprintf(e, sizeof e, "\\u%04x", c);
                    out += e;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

namespace {

// Recursion goes one call deeper per nesting level, and members come out in the order ordered_json
// holds them.
void write_value(std::string& out, const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null:
            out += "null";
            break;
        case T::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case T::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case T::number_float: {
            const double d = v.get<double>();
            // Handled here because append_shortest_real would write the lower-case nan and inf.
            if (std::isnan(d))
                out += "NaN";
            else if (std::isinf(d))
                out += d < 0 ? "-Infinity" : "Infinity";
            else
                append_shortest_real(out, d);
            break;
        }
        case T::string:
            append_json_string(out, v.get_ref<const std::string&>());
            break;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                write_value(out, item);
            }
            out += ']';
            break;
        }
        case T::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                append_json_string(out, it.key());
                out += ": ";
                write_value(out, it.value());
            }
            out += '}';
            break;
        }
        default:
            out += "null";
            break;  // binary and discarded never reach a page
    }
}

}  // namespace

std::string json_page_text(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

// Unlike page text, a text header comes back without quotes or escapes, so the text 1 and the
// number 1 yield the same name.
std::string json_member_name(const nlohmann::ordered_json& header) {
    using T = nlohmann::ordered_json::value_t;
    switch (header.type()) {
        case T::string:
            return header.get<std::string>();
        case T::boolean:
            return header.get<bool>() ? "true" : "false";
        case T::number_float:
            return shortest_real_text(header.get<double>());
        case T::number_integer:
            return std::to_string(header.get<std::int64_t>());
        case T::number_unsigned:
            return std::to_string(header.get<std::uint64_t>());
        case T::null:
            return "null";
        default:
            return json_page_text(header);
    }
}

// Scalars differ from json_member_name in two cases: booleans are capitalised, and null is empty
// instead of the word null.
QString value_text_form(const nlohmann::ordered_json& value) {
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case T::string:
            return QString::fromStdString(value.get_ref<const std::string&>());
        case T::boolean:
            return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
        case T::number_integer:
            return QString::number(value.get<std::int64_t>());
        case T::number_unsigned:
            return QString::number(value.get<std::uint64_t>());
        case T::number_float:
            return QString::fromStdString(shortest_real_text(value.get<double>()));
        case T::null:
            return QString();
        default:
            return QString::fromStdString(json_page_text(value));
    }
}

}  // namespace zelvo
