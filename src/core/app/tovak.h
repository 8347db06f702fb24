#pragma once
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace zelvo {

// Utility operations shared across the program: the settings file's
// serialisation, the console logger and the old workbook reader.
struct Tovak {
    // Serialises obj into the file at path, replacing it atomically (a
    // temporary file in the same folder, then a rename) and owner-only.
    // False when it could not be written; the old file then stays as it was.
    static bool save_obj(const nlohmann::ordered_json& obj, const QString& path,
                         QString* error = nullptr);
    // The mapping read from path; nullopt when the file is missing,
    // unreadable, truncated or holds anything but a JSON object.
    static std::optional<nlohmann::ordered_json> load_obj(const QString& path);
    // The console logger ("[%H:%M:%S] " + text).
    static void log(const QString& text);
};

}  // namespace zelvo
