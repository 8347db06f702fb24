#pragma once
#include <QString>

#include <string_view>

#include <nlohmann/json.hpp>

#include "text/result.h"

namespace zelvo {

// Nesting above this many brackets is refused wherever JSON comes from outside
// (config.dat, project files, API answers, cells): copying and printing a
// document recurse once per level, so deeper input would end the program.
constexpr int kMaxJsonDepth = 256;

// True when no bracket outside a string is nested deeper than max_depth. A
// cheap scan; it says nothing about whether the text is valid JSON.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// The text read as JSON, or the Chinese reason it is not: too deep, or where
// the syntax breaks.
Result<nlohmann::ordered_json> parse_bounded_json(std::string_view text);

// The same for callers that report failures by exception: throws
// std::runtime_error with the Chinese reason.
nlohmann::ordered_json parse_bounded_json_or_throw(std::string_view text);

}  // namespace zelvo
