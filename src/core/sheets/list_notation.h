#pragma once
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

namespace zelvo {

// Text forms that the workbook writers put into cells for lists and
// mappings, in the notation users of the earlier data files know:
//   list  -> ['A', "it's", 1, 2.5, True]
//   map   -> {"a": 1, "b": "中文"}   (json_page_text in text/json_text.h)

// A text in quotes the way a list shows it: single quotes, or double quotes
// when it holds a single quote and no double quote; escapes for the quote,
// backslash, \t \n \r and non-printable characters.
std::string quoted_text_item(const std::string& utf8);

// A list value in list notation; mapping items become JSON text first.
std::string list_notation(const nlohmann::ordered_json& list);

}  // namespace zelvo
