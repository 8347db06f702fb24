#include "sheets/sheet_values.h"

#include <cmath>
#include <cstdio>

#include "text/json_text.h"

namespace zelvo {

std::string value_text(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::string:
            return v.get_ref<const std::string&>();
        case nlohmann::ordered_json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case nlohmann::ordered_json::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case nlohmann::ordered_json::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case nlohmann::ordered_json::value_t::number_float:
            return shortest_real_text(v.get<double>());
        case nlohmann::ordered_json::value_t::null:
            return "None";
        default:
            return v.dump();
    }
}

nlohmann::ordered_json number_value(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18)
        return static_cast<std::int64_t>(v);
    return v;
}

bool serial_to_date(double serial, bool date1904, bool lenient, int* year, int* month, int* day) {
    if (!std::isfinite(serial)) return false;
    if (date1904) serial += 1462;
    if (serial < 0) return false;
    double whole = std::floor(serial);
    const double seconds = std::round((serial - whole) * 86400.0);
    if (seconds >= 86400.0) whole += 1;
    if (whole > 2958465) return false;  // 31 December 9999
    long days = static_cast<long>(whole);
    // Days since 1 January 1900. From serial 61 on the count starts at
    // 30 December 1899, skipping the 29 February 1900 the format invents.
    long from;
    if (days >= 61) {
        from = days - 2;
    } else {
        if (!lenient) return false;
        from = days - 1;
    }
    // Civil date from a day count (Hinnant's algorithm; 0000-03-01 based).
    const long z = from + 693901;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    *year = static_cast<int>(y);
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
    return true;
}

nlohmann::ordered_json header_value(const CellRef& c) {
    switch (c.kind) {
        case CellKind::Empty:
            return std::string();
        case CellKind::Text:
            return std::string(c.str());
        case CellKind::Number:
        case CellKind::Date:
            return number_value(c.number);
        case CellKind::Boolean:
        case CellKind::Error:
            return static_cast<std::int64_t>(c.number);
    }
    return std::string();
}

std::string date_text(int year, int month, int day, bool month_day) {
    char buf[48];
    if (month_day)
        std::snprintf(buf, sizeof buf, "%d月%d日", month, day);
    else
        std::snprintf(buf, sizeof buf, "%4d-%02d-%02d", year, month, day);
    return buf;
}

}  // namespace zelvo
