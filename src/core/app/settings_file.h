#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sheets/keyed_sheet_reader.h"

namespace zelvo {

// Utility operations shared across the program: the settings file's
// serialisation, the console logger and the old workbook reader.
struct SettingsFile {
    // Serialises obj into the file at path, replacing it atomically (a
    // temporary file in the same folder, then a rename) and owner-only.
    // False when it could not be written; the old file then stays as it was.
    static bool save_obj(const nlohmann::ordered_json& obj, const QString& path,
                         QString* error = nullptr);
    // The text save_obj writes for obj.
    static std::string dump_obj(const nlohmann::ordered_json& obj);
    // What is at path: nothing (missing, or an empty file: nothing in it to
    // lose), a JSON object, or a file that cannot be read as one (kept with
    // its bytes, when they could be read, and a Chinese reason).
    struct ReadObj {
        enum class State { Missing, Read, Unreadable } state = State::Missing;
        nlohmann::ordered_json doc;
        QByteArray bytes;
        QString error;
    };
    static ReadObj read_obj(const QString& path);
    // The mapping read from path; nullopt when the file is missing,
    // unreadable, truncated, nested too deep or holds anything but a JSON
    // object.
    static std::optional<nlohmann::ordered_json> load_obj(const QString& path);
    // The console logger ("[%H:%M:%S] " + text).
    static void log(const QString& text);
    // The old workbook reader (sheets/old_reader.h): sheet names in order,
    // and one sheet by name as {data, keys, header}; nullopt on failure.
    static std::optional<QStringList> read_sheet_names(const QString& path);
    static std::optional<KeyedSheet> read_keyed_sheet(const QString& path, const QString& sheet_name,
                                            const QString& mode = QString());
};

}  // namespace zelvo
