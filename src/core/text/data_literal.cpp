/*
 * Turns the text of a Python-style literal into JSON by recursive descent, and decides on top of
 * that what a table cell becomes. value() looks at one character and hands over to the method for
 * that form; brackets call value() again one level deeper. The methods share the cursor pos_ and
 * leave it right behind what they read. An empty optional from a nested value ends the whole read,
 * so no partial result comes out.
 */
#include "text/data_literal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "text/bounded_json.h"
#include "text/json_text.h"
#include "text/utf8.h"

namespace zelvo {

namespace {

using Json = nlohmann::ordered_json;

// Bytes from 0x80 up belong to non-ASCII characters in UTF-8 and count as letters here. The
// parameter is unsigned because a signed char would hold such bytes as negative numbers and miss
// the last test.
bool is_ident_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// -1 marks a character that is no hex digit. Smaller bases use it too: '9' gives 9, which number()
// then finds too big for octal.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What one parsing step yields. kind keeps apart forms that share a JSON type, such as lists and
// tuples, which are both arrays in value.
struct Parsed {
    LiteralKind kind;
    Json value;
    // For mapping keys: numbers and booleans compare by value (1 == 1.0 ==
    // True), so they share one slot.
    bool numeric = false;
    // Has a meaning only when numeric is set.
    double number = 0;
};

// Reads one text once: pos_ is not reset between calls, and s_ is a view, so the text must outlive
// the reader.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    std::optional<Parsed> read_all() {
        // Leading blanks, tabs and blank lines; the value; then only blanks
        // and line breaks.
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                                    s_[pos_] == '\r' || s_[pos_] == '\f'))
            ++pos_;
        // Depth 0 means outside all brackets.
        auto v = value(0);
        if (!v) return std::nullopt;
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                                    s_[pos_] == '\r' || s_[pos_] == '\f'))
            ++pos_;
        // Anything left over, like the 2 in "1 2", voids the whole text.
        if (pos_ != s_.size()) return std::nullopt;
        return v;
    }

    // Tells nesting beyond the limit from plain syntax errors, for which it stays false. Ask after
    // read_all().
    bool too_deep() const { return too_deep_; }

private:
    // Inside brackets line breaks count as blanks; at the top level they end
    // the expression, so only blanks and tabs are skipped there.
    void skip(int depth) {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\f' || (depth > 0 && (c == '\n' || c == '\r')))
                ++pos_;
            else
                break;
        }
    }

    // False at the end of the text, so callers need no bounds check of their own.
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    // Skips the blanks in front itself; depth is the number of brackets open around the value.
    std::optional<Parsed> value(int depth) {
        skip(depth);
        if (pos_ >= s_.size()) return std::nullopt;
        char c = s_[pos_];
        // Each bracket is one level of recursion here and in every later copy
        // of the value.
        if ((c == '[' || c == '(' || c == '{') && depth >= kMaxJsonDepth) {
            // With the limit of 256, brackets at depths 0 to 255 pass and the 257th nested one
            // ends the read, the same count json_depth_within allows.
            too_deep_ = true;
            return std::nullopt;
        }
        if (c == '[') return sequence(depth, ']', LiteralKind::List);
        if (c == '(') return paren(depth);
        if (c == '{') return mapping(depth);
        if (c == '\'' || c == '"') return string();
        if (c == '+' || c == '-') {
            ++pos_;
            // Blanks may stand between the sign and the number, so "- 5" is -5. A second sign or a
            // word behind the sign is refused.
            skip(depth);
            if (pos_ >= s_.size()) return std::nullopt;
            char d = s_[pos_];
            if (!((d >= '0' && d <= '9') || d == '.')) return std::nullopt;
            return number(c == '-');
        }
        if ((c >= '0' && c <= '9') || c == '.') return number(false);
        if (is_ident_char(static_cast<unsigned char>(c))) return word();
        return std::nullopt;
    }

    // Takes the whole run of letters before comparing, so a longer word that begins with True does
    // not pass. Other words, None and the JSON spelling true among them, fail the read.
    std::optional<Parsed> word() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_ident_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        std::string_view w = s_.substr(start, pos_ - start);
        if (w == "True" || w == "False") {
            Parsed p{LiteralKind::Boolean, Json(w == "True")};
            p.numeric = true;
            p.number = w == "True" ? 1 : 0;
            return p;
        }
        return std::nullopt;
    }

    // The caller has taken the sign and made sure that pos_ stands on a digit or a dot, so
    // s_[pos_] is within the text.
    std::optional<Parsed> number(bool negative) {
        const std::size_t start = pos_;
        auto digits_at = [&](std::size_t p) {
            return p < s_.size() && s_[p] >= '0' && s_[p] <= '9';
        };
        if (s_[pos_] == '0' && pos_ + 1 < s_.size()) {
            char x = s_[pos_ + 1];
            int base = 0;
            if (x == 'x' || x == 'X')
                base = 16;
            else if (x == 'o' || x == 'O')
                base = 8;
            else if (x == 'b' || x == 'B')
                base = 2;
            if (base) {
                pos_ += 2;
                std::size_t dstart = pos_;
                while (pos_ < s_.size()) {
                    int h = hex_value(s_[pos_]);
                    // A digit too big for the base stops the run and then fails the
                    // letter-or-digit check below: 0b102 stops at the 2 and is refused.
                    if (h < 0 || h >= base) break;
                    ++pos_;
                }
                if (pos_ == dstart) return std::nullopt;
                if (pos_ < s_.size() && is_ident_char(static_cast<unsigned char>(s_[pos_])))
                    return std::nullopt;
                return integer(s_.substr(dstart, pos_ - dstart), base, negative);
            }
        }
        bool is_real = false;
        while (digits_at(pos_)) ++pos_;
        const std::size_t int_end = pos_;
        if (at('.')) {
            is_real = true;
            ++pos_;
            while (digits_at(pos_)) ++pos_;
            if (int_end == start && pos_ == int_end + 1) return std::nullopt;  // a lone "."
        }
        if (at('e') || at('E')) {
            std::size_t save = pos_;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            // An exponent needs at least one digit, so "1e" and "1e+" are refused.
            if (!digits_at(pos_)) {
                pos_ = save;
                return std::nullopt;
            }
            while (digits_at(pos_)) ++pos_;
            is_real = true;
        }
        // Digits that run into a letter, a digit or an underscore are no number: "12abc" and
        // "1_000" end here.
        if (pos_ < s_.size() && is_ident_char(static_cast<unsigned char>(s_[pos_])))
            return std::nullopt;
        std::string_view tok = s_.substr(start, pos_ - start);
        if (!is_real) {
            // "0", "00" are zero; other integers take no leading zero.
            if (tok.size() > 1 && tok[0] == '0' &&
                tok.find_first_not_of('0') != std::string_view::npos)
                return std::nullopt;
            return integer(tok, 10, negative);
        }
        // The copy gives strtod the terminating zero that a string_view does not promise.
        std::string text(tok);
        if (text[0] == '.') text.insert(text.begin(), '0');
        double d = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), d);
        if (res.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero, as everywhere else; overflow has no
            // JSON form.
            d = std::strtod(text.c_str(), nullptr);
            if (std::isinf(d)) return std::nullopt;
        } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
            return std::nullopt;
        }
        // Applied to the finished double, so "-0.0" keeps its negative zero.
        if (negative) d = -d;
        Parsed p{LiteralKind::Number, Json(d)};
        p.numeric = true;
        p.number = d;
        return p;
    }

    // number() has checked the digits against the base, so hex_value cannot give -1 here. An
    // integer that does not fit 64 bits is refused, not turned into a real.
    std::optional<Parsed> integer(std::string_view digits, int base, bool negative) {
        std::uint64_t v = 0;
        for (char ch : digits) {
            int h = hex_value(ch);
            // Tests before multiplying, as unsigned overflow would wrap silently. For
            // 18446744073709551616, v is 1844674407370955161 before the last digit 6, the bound is
            // 1844674407370955160, and the number is refused; with a last digit 5 the bound equals
            // v and it passes.
            if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(h)) /
                        static_cast<std::uint64_t>(base))
                return std::nullopt;
            v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(h);
        }
        Parsed p{LiteralKind::Number, Json()};
        p.numeric = true;
        if (negative) {
            // The negative side reaches one further than the positive one: a magnitude of 2^63
            // still fits.
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
                return std::nullopt;
            // Negates in unsigned arithmetic, because 2^63 has no positive signed form. For 5, ~5
            // + 1 is 2^64 - 5, which converts to -5.
            std::int64_t n = v == 0 ? 0 : static_cast<std::int64_t>(~v + 1);
            p.value = n;
            p.number = static_cast<double>(n);
        } else if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            p.value = static_cast<std::int64_t>(v);
            p.number = static_cast<double>(v);
        } else {
            // From 2^63 to 2^64 - 1 the number stays unsigned, so it is kept exactly.
            p.value = v;
            p.number = static_cast<double>(v);
        }
        return p;
    }

    // Goes byte by byte, which works for UTF-8 because quotes and backslashes never occur inside a
    // multi-byte sequence. The other kind of quote is plain text, so "it's" needs no escape.
    std::optional<Parsed> string() {
        const char quote = s_[pos_++];
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) return std::nullopt;
            char c = s_[pos_++];
            if (c == quote) break;
            if (c == '\n' || c == '\r') return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return std::nullopt;
            char e = s_[pos_++];
            switch (e) {
                case '\n':
                    break;  // line continuation
                case '\\':
                    out += '\\';
                    break;
                case '\'':
                    out += '\'';
                    break;
                case '"':
                    out += '"';
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case 'x':
                case 'u':
                case 'U': {
                    // The letter fixes the number of hex digits; too few of them fail the read.
                    const int len = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    if (pos_ + static_cast<std::size_t>(len) > s_.size()) return std::nullopt;
                    std::uint32_t cp = 0;
                    for (int i = 0; i < len; ++i) {
                        int h = hex_value(s_[pos_ + static_cast<std::size_t>(i)]);
                        if (h < 0) return std::nullopt;
                        cp = cp * 16 + static_cast<std::uint32_t>(h);
                    }
                    pos_ += static_cast<std::size_t>(len);
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
                    // The escape names a character, not a raw byte: \xe9 is U+00E9 and takes two
                    // bytes in UTF-8.
                    append_utf8(out, cp);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        // Takes up to three octal digits: for \101, cp goes 1, 8, 65, which is the
                        // letter A.
                        std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
                        for (int i = 0;
                             i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i)
                            cp = cp * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
                        append_utf8(out, cp);
                    } else if (e == 'N') {
                        return std::nullopt;  // named characters need a name table
                    } else {
                        // Unknown escapes keep their backslash.
                        out += '\\';
                        out += e;
                    }
            }
        }
        return Parsed{LiteralKind::String, Json(std::move(out))};
    }

    // Before an item: `close` (after a trailing comma, or at once) ends the
    // list and is taken.
    bool closes(int depth, char close) {
        // depth is that of the bracket itself; its contents lie at depth + 1, where line breaks
        // are blanks.
        skip(depth + 1);
        if (!at(close)) return false;
        ++pos_;
        return true;
    }

    // After an item: a comma leads to the next one, `close` ends the list
    // (either is taken); anything else is malformed.
    enum class Next { Item, End, Bad };
    Next after_item(int depth, char close) {
        skip(depth + 1);
        if (at(',')) {
            ++pos_;
            return Next::Item;
        }
        if (at(close)) {
            ++pos_;
            return Next::End;
        }
        return Next::Bad;
    }

    // Items up to `close` appended to `arr`, a trailing comma allowed.
    bool items(int depth, char close, Json& arr) {
        // Asking for the close before each item admits both "[]" and "[1,]". "[,]" fails, because
        // value() accepts no comma.
        while (!closes(depth, close)) {
            auto item = value(depth + 1);
            if (!item) return false;
            arr.push_back(std::move(item->value));
            const Next next = after_item(depth, close);
            if (next == Next::Bad) return false;
            if (next == Next::End) break;
        }
        return true;
    }

    std::optional<Parsed> sequence(int depth, char close, LiteralKind kind) {
        ++pos_;
        Json arr = Json::array();
        if (!items(depth, close, arr)) return std::nullopt;
        return Parsed{kind, std::move(arr)};
    }

    // "(x)" is x itself; "()", "(x,)" and "(x, y)" are tuples.
    std::optional<Parsed> paren(int depth) {
        ++pos_;
        skip(depth + 1);
        if (at(')')) {
            ++pos_;
            return Parsed{LiteralKind::Tuple, Json::array()};
        }
        auto first = value(depth + 1);
        if (!first) return std::nullopt;
        skip(depth + 1);
        if (at(')')) {
            ++pos_;
            // Passed on with its kind and numeric fields, so "([1])" is still a list and "(1)" can
            // still be a mapping key.
            return first;
        }
        if (!at(',')) return std::nullopt;
        ++pos_;
        Json arr = Json::array();
        arr.push_back(std::move(first->value));
        // The first comma is already taken, so items() may meet the closing bracket of "(x,)" at
        // once.
        if (!items(depth, ')', arr)) return std::nullopt;
        return Parsed{LiteralKind::Tuple, std::move(arr)};
    }

    std::optional<Parsed> mapping(int depth) {
        ++pos_;
        Json obj = Json::object();
        std::map<double, std::string> numeric_keys;  // value -> name of its first key
        while (!closes(depth, '}')) {
            auto key = value(depth + 1);
            if (!key) return std::nullopt;
            // A key has to become a JSON member name, so lists, tuples and mappings are refused as
            // keys.
            if (key->kind != LiteralKind::String && key->kind != LiteralKind::Number &&
                key->kind != LiteralKind::Boolean)
                return std::nullopt;
            skip(depth + 1);
            if (!at(':')) return std::nullopt;  // a set, or junk
            ++pos_;
            auto val = value(depth + 1);
            if (!val) return std::nullopt;
            std::string name;
            if (key->numeric) {
                auto it = numeric_keys.find(key->number);
                if (it != numeric_keys.end()) {
                    // In {1: 'a', True: 'b'} the key True finds the entry of 1, so the object gets
                    // one member, named after 1 and holding 'b'.
                    name = it->second;
                } else {
                    name = json_member_name(key->value);
                    numeric_keys.emplace(key->number, name);
                }
            } else {
                name = key->value.get<std::string>();
            }
            // A repeated key replaces the value but keeps the place of its first appearance.
            obj[name] = std::move(val->value);
            const Next next = after_item(depth, '}');
            if (next == Next::Bad) return std::nullopt;
            if (next == Next::End) break;
        }
        return Parsed{LiteralKind::Mapping, std::move(obj)};
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    bool too_deep_ = false;
};

}  // namespace

std::optional<DataLiteral> read_data_literal(std::string_view text, bool* too_deep) {
    Reader r(text);
    auto p = r.read_all();
    // Written on success as well, so a flag left over from an earlier call is cleared.
    if (too_deep) *too_deep = r.too_deep();
    if (!p) return std::nullopt;
    return DataLiteral{p->kind, std::move(p->value)};
}

// A cell that cannot be converted comes back as a JSON string of its text, never as an error;
// too_deep is then the only hint that nesting was the cause.
nlohmann::ordered_json convert_json_cell(const QString& text, bool* too_deep) {
    QString t = text;
    // string() takes a backslash before LF as a line continuation, but not one before CR LF. Cells
    // that stay text carry the LF form too.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const std::string utf8 = t.toStdString();
    auto lit = read_data_literal(utf8, too_deep);
    if (!lit) return Json(utf8);
    // Lists are taken as literals, so ['a', True] works although it is not valid JSON.
    if (lit->kind == LiteralKind::List) return std::move(lit->value);
    // Other kinds must be valid JSON as well: {"a": 1} becomes an object and 5 a number, while
    // {'a': 1}, (1, 2) and True stay text.
    auto parsed = parse_bounded_json(utf8);
    if (!parsed) return Json(utf8);
    return std::move(parsed).value();
}

}  // namespace zelvo
