#include "wiki/mirror_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <stdexcept>

#include "text/read_file.h"

namespace zelvo {
namespace {
[[noreturn]] void throw_write_error(const QString& path, const QString& why) {
    const QString msg = QStringLiteral("无法写入文件 ") + path + QStringLiteral("：") + why;
    throw std::runtime_error(msg.toStdString());
}
}  // namespace

std::pair<QString, bool> read_mirror_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {QString(), false};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return {QString(), false};
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0) return {QString(), false};
    return {normalize_line_ends(text), true};
}

int save_file(const QString& path, const QString& text) {
    if (path.isEmpty()) return -1;
    const QFileInfo info(path);
    if (info.exists() && info.size() > 0) {
        const auto [current, ok] = read_mirror_file(path);
        if (ok && current == text) return 2;
    }
    QString crlf = normalize_line_ends(text);
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw_write_error(path, file.errorString());
    }
    file.write(crlf.toUtf8());
    if (!file.commit()) {
        throw_write_error(path, file.errorString());
    }
    return 1;
}

}  // namespace zelvo
