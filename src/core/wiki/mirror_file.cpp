#include "wiki/mirror_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>
#include <stdexcept>

#include "text/read_file.h"

namespace zelvo {
namespace {
[[noreturn]] void throw_write_error(const QString& path, const QString& why) {
    const QString msg = QStringLiteral("无法写入文件 ") + path + QStringLiteral("：") + why;
    throw std::runtime_error(msg.toStdString());
}
}  // namespace

QString windows_name_problem(const QString& path) {
    // What follows the last separator: QFileInfo on Windows reads "a:b.txt"
    // as a name on drive "a:" and drops the part before the colon.
    const QString name = path.mid(
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("Windows的文件名不能以点或空格结尾");
    // A ":" would write to a stream of another file; the others are refused.
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return QStringLiteral("文件名含有Windows不允许的字符“%1”").arg(c);
    }
    // CON, NUL, COM1 ... are devices whatever follows the first dot.
    static const QRegularExpression device(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9]|conin\\$|conout\\$) *(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (device.match(name).hasMatch())
        return QStringLiteral("“%1”是Windows保留的设备名，不能作为文件名")
            .arg(name.section(QLatin1Char('.'), 0, 0).trimmed());
    return QString();
}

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
#ifdef Q_OS_WIN
    // Windows would write such a name to a device or under another name:
    // refused before anything is written.
    const QString problem = windows_name_problem(path);
    if (!problem.isEmpty()) throw_write_error(path, problem);
#endif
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
