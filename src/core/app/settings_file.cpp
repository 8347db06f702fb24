/*
 * Settings travel as one JSON object between memory and disk. Writing serialises the whole
 * document first and replaces the target only at commit, while reading sorts what it finds into
 * missing, read or unreadable. load_obj is the short form of read_obj for callers that need only
 * the document.
 */
#include "app/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "text/bounded_json.h"

namespace zelvo {

std::string SettingsFile::dump_obj(const nlohmann::ordered_json& obj) {
    // Invalid UTF-8 in a text is replaced rather than failing the whole file.
    return obj.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> SettingsFile::save_obj(const nlohmann::ordered_json& obj, const QString& path) {
    const std::string body = dump_obj(obj);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return Failure{file.errorString()};
    // The permissions are narrowed before the first byte is written, so the content does not wait
    // in a more open temporary file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(body.data(), static_cast<qint64>(body.size())) !=
        static_cast<qint64>(body.size())) {
        // The reason is copied first because cancelWriting sets an error text of its own.
        Failure failed{file.errorString()};
        file.cancelWriting();
        return failed;
    }
    if (!file.commit()) return Failure{file.errorString()};
    return {};
}

SettingsFile::ReadObj SettingsFile::read_obj(const QString& path) {
    ReadObj r;
    const QFileInfo info(path);
    // A folder in the file's place holds no settings; writing over it fails
    // on its own.
    if (!info.exists() || info.isDir()) return r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.state = ReadObj::State::Unreadable;
        r.error = QStringLiteral("无法打开：%1").arg(file.errorString());
        return r;
    }
    r.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        r.state = ReadObj::State::Unreadable;
        r.error = QStringLiteral("读取出错：%1").arg(file.errorString());
        return r;
    }
    // The state is still Missing here, so an empty file is treated like an absent one and not as
    // broken JSON.
    if (r.bytes.isEmpty()) return r;
    auto doc = parse_bounded_json(
        std::string_view(r.bytes.constData(), static_cast<std::size_t>(r.bytes.size())));
    if (!doc) {
        // r.bytes keeps the raw content, so the caller still has it although parsing failed.
        r.state = ReadObj::State::Unreadable;
        r.error = doc.error();
        return r;
    }
    if (!doc->is_object()) {
        r.state = ReadObj::State::Unreadable;
        r.error = QStringLiteral("内容不是设置映射（JSON 对象）");
        return r;
    }
    r.state = ReadObj::State::Read;
    r.doc = std::move(doc).value();
    return r;
}

std::optional<nlohmann::ordered_json> SettingsFile::load_obj(const QString& path) {
    ReadObj r = read_obj(path);
    // Missing and Unreadable both become nullopt; a caller that must tell them apart uses
    // read_obj.
    if (r.state != ReadObj::State::Read) return std::nullopt;
    return std::move(r.doc);
}

}  // namespace zelvo
