#pragma once
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

// Result of the old workbook reader (read_keyed_sheet).
struct KeyedSheet {
    // Row key -> that key's last row map, in order of each key's first row.
    // Row-map keys are always text: the header's text without a leading "#"
    // ("1", "2" ... in mode "noheader"). Booleans read as 1 or 0.
    std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> data;
    // Every row's key in row order; a repeated key is listed again.
    std::vector<nlohmann::ordered_json> keys;
    // Every header cell, column A included, whole numbers as integers
    // (0, 1, 2 ... in mode "noheader").
    std::vector<nlohmann::ordered_json> header;

    const nlohmann::ordered_json* row(const nlohmann::ordered_json& key) const;
    void put(const nlohmann::ordered_json& key, nlohmann::ordered_json row);

private:
    std::map<nlohmann::ordered_json, std::size_t> index_;
};

// Sheet names of a .xls or .xlsx workbook in workbook order; nullopt (with a
// message on standard output) when it cannot be read.
std::optional<QStringList> read_sheet_names(const QString& path);

// One sheet by name; mode is "" or "noheader". nullopt on any failure, which
// is reported on standard output. Safe to call from any thread.
std::optional<KeyedSheet> read_keyed_sheet(const QString& path, const QString& sheet_name,
                                           const QString& mode = QString());

}  // namespace zelvo
