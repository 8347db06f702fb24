#pragma once
#include <nlohmann/json.hpp>

#include <string>

#include "sheets/cell_grid.h"

namespace zelvo {

// Text forms and value conversions shared by the workbook readers and
// writers. Text forms are those a user of the tool sees in the old data
// files: whole numbers without ".0", reals in their shortest round-trip
// form (shortest_real_text in text/json_text.h), booleans as "True"/"False".

// The text form of a scalar value (string, integer, real or boolean).
std::string value_text(const nlohmann::ordered_json& v);

// A number as an integer when it is whole and fits, otherwise the real.
nlohmann::ordered_json number_value(double v);

// Calendar date of a serial day number. The serial is first brought to the
// 1900 date system (1904 workbooks count 1462 days less). A time within half
// a second of midnight counts as the next day. lenient: serials 0 to 60 are
// counted from 31 December 1899 (59 is 28 February 1900); otherwise serials
// below 61 are refused, as they are ambiguous in the 1900 system. False for
// negative serials and years past 9999.
bool serial_to_date(double serial, bool date1904, bool lenient, int* year, int* month, int* day);

// A header cell's value: text as is, numbers, dates, booleans and error
// codes as numbers (whole ones as integers), an empty cell as "".
nlohmann::ordered_json header_value(const CellRef& c);

// "%d月%d日" when month_day, else "%4d-%02d-%02d".
std::string date_text(int year, int month, int day, bool month_day);

}  // namespace zelvo
