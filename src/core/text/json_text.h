#pragma once
#include <QString>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvo {

// The shortest decimal form of a real that reads back to the same value, the
// way workbook users see numbers elsewhere in the program: "0.1", "1.5",
// "100000.0", "1e+16", "1e-05", "-0.0"; plain digits from 0.0001 up to below
// 1e16, exponent form outside that range; "inf", "-inf", "nan".
std::string shortest_real_text(double value);
// The same, appended to out.
void append_shortest_real(std::string& out, double value);

// The text form of a cell value as it goes into a page: text unchanged,
// whole numbers as digits, other numbers by shortest_real_text, booleans as
// "True" and "False", null as empty text. Lists and mappings (which cells
// never hold) as their JSON page text.
QString value_text_form(const nlohmann::ordered_json& value);

// The text of a JSON data page: one line, ", " between members and items,
// ": " after names, characters outside ASCII unescaped, quotes, backslashes
// and control characters escaped (\n, \t, \u001b ...), whole numbers as
// digits, other numbers by shortest_real_text (1e5 becomes 100000.0),
// true/false/null in lower case. Non-finite reals, which JSON cannot hold,
// are written as NaN, Infinity and -Infinity.
std::string json_page_text(const nlohmann::ordered_json& value);

// Appends a UTF-8 text as a JSON string: quotes, backslashes and control
// characters escaped (\n, \t, \u001b ...), everything else unchanged.
void append_json_string(std::string& out, std::string_view s);

// The member name under which a column header is stored in a JSON page:
// text unchanged, numbers in their text form, booleans as "true"/"false".
std::string json_member_name(const nlohmann::ordered_json& header);

}  // namespace zelvo
