/*
 * JSON objects are written through a temporary file that replaces the target only at commit, and
 * read back with every failure reduced to nullopt.
 */
#include "app/tovak.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/console_log.h"

namespace zelvo {

// error may be null; it is set only when the result is false.
bool Tovak::save_obj(const nlohmann::ordered_json& obj, const QString& path, QString* error) {
    // Invalid UTF-8 in a text is replaced rather than failing the whole file.
    const std::string body = obj.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size())) {
        // The text is read before cancelWriting, which replaces it with its own.
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<nlohmann::ordered_json> Tovak::load_obj(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // With exceptions off, broken, truncated or empty input gives a discarded value, which the
    // next check turns into nullopt.
    auto doc = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                             /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    return doc;
}

// The qualifier is needed: a plain log would find this member first and call itself without end.
void Tovak::log(const QString& text) { zelvo::log(text); }

}  // namespace zelvo
