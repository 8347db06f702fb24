#pragma once
#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "text/result.h"

namespace zelvo {

// The settings file's serialisation.
struct SettingsFile {
    // Serialises obj into the file at path, replacing it atomically (a
    // temporary file in the same folder, then a rename) and owner-only.
    // On failure the old file stays as it was and the error is the system's
    // reason.
    static Result<void> save_obj(const nlohmann::ordered_json& obj, const QString& path);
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
};

}  // namespace zelvo
