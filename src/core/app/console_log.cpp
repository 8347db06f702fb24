/*
 * Text is converted to the encoding standard output uses at that moment and written with its
 * newline in a single fwrite under one mutex. The codec is looked up again on each call, so a
 * changed console code page takes effect at once. The stamped variant first asks whether the text
 * can be encoded, then goes through the same writer.
 */
#include "app/console_log.h"

#include <QDateTime>
#include <QTextCodec>

#include <cstdio>
#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace zelvo {
namespace {
std::mutex& stdout_mutex() {
    static std::mutex m;
    return m;
}

QTextCodec* stdout_codec() {
#ifdef Q_OS_WIN
    const UINT cp = GetConsoleOutputCP();
    if (cp == 65001) return QTextCodec::codecForName("UTF-8");
    if (cp != 0) {
        // Code page 936, for example, is tried as "CP936" and then as "windows-936"; if neither
        // name is known, the locale's codec is used.
        if (QTextCodec* c = QTextCodec::codecForName("CP" + QByteArray::number(cp))) return c;
        if (QTextCodec* c = QTextCodec::codecForName("windows-" + QByteArray::number(cp))) return c;
    }
#endif
    return QTextCodec::codecForLocale();
}
}  // namespace

bool stdout_can_encode(const QString& text) {
    QTextCodec* codec = stdout_codec();
    return codec == nullptr || codec->canEncode(text);
}

void write_stdout_line(const QString& line) {
    QTextCodec* codec = stdout_codec();
    QByteArray bytes = codec ? codec->fromUnicode(line) : line.toUtf8();
    bytes.append('\n');
    std::lock_guard<std::mutex> lock(stdout_mutex());
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString time_stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss]")); }

void write_stamped_stdout_line(const QString& text) {
    const QString stamp = time_stamp();
    if (stdout_can_encode(text)) {
        write_stdout_line(stamp + QLatin1Char(' ') + text);
    } else {
        write_stdout_line(stamp + QLatin1Char(' ') + QStringLiteral("字符串中有无法显示的字符。"));
    }
}

}  // namespace zelvo
