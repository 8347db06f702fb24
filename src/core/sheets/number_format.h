#pragma once
#include <string>

namespace zelvo {

// Whether a number format shows a date or time, so that the readers can
// report such number cells as dates. Built-in ids 14-22, 27-36, 45-47 and
// 50-58 are dates unless the workbook redefines them (custom != nullptr);
// a format code is a date when its first section, without quoted text,
// escaped characters and bracketed parts other than [h], [m], [s] (any
// repetition), holds a day, month, year, hour or second letter.
bool is_date_format(int id, const std::string* custom);
bool is_date_format_code(const std::string& code);

}  // namespace zelvo
