#pragma once
#include <QString>

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvo {

// What a data literal read as a whole was at its top level.
enum class LiteralKind { Number, String, Boolean, List, Tuple, Mapping };

struct DataLiteral {
    LiteralKind kind;
    // The value as JSON: tuples as arrays, mappings as objects (keys in their
    // text form, a repeated key keeps its first place and its last value),
    // True/False as booleans.
    nlohmann::ordered_json value;
};

// Reads a cell text as a data literal, without evaluating anything:
//   numbers   1, -2, +3, 1.5, .5, 1., 2e10, 0x1F, 0o17, 0b101 (one sign at most)
//   strings   'a', "a\n\u00e9" (backslash escapes; no line break inside)
//   words     True, False
//   lists     [1, 'a',]   tuples (1,) (1, 2) ()   mappings {'k': 1, 2: [3]}
// Leading blanks and tabs, and line breaks at either end, are allowed. Any
// other form (names, None, operators, calls, sets, comments, string
// prefixes) fails; so do values the program could not keep exactly: whole
// numbers outside 64 bits, reals that overflow, lone surrogates, and nesting
// deeper than kMaxJsonDepth brackets (then *too_deep is set).
std::optional<DataLiteral> read_data_literal(std::string_view text, bool* too_deep = nullptr);

// The member value of a text cell on a JSON data page. CR LF becomes LF;
// a text that reads as a list literal becomes that list; otherwise a text
// that is a data literal and also reads as JSON becomes the JSON value;
// anything else stays the text. A text refused only for its nesting depth
// also stays the text, and *too_deep tells the caller so it can say why.
nlohmann::ordered_json convert_json_cell(const QString& text, bool* too_deep = nullptr);

}  // namespace zelvo
