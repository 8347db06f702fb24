#include "text/read_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace zelvo {
namespace {

// Decodes with a Qt codec and reports whether any sequence was invalid.
bool decode_with(const char* name, const QByteArray& bytes, QString* out) {
    QTextCodec* codec = QTextCodec::codecForName(name);
    if (!codec) return false;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0) return false;
    // Qt's multi-byte decoders substitute U+FFFD for some bad sequences
    // without counting them; a replacement character that was not in the
    // input as its own encoding means the decoding failed.
    if (text.contains(QChar(QChar::ReplacementCharacter))) {
        QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
        if (codec->fromUnicode(text.constData(), text.size(), &back) != bytes) return false;
    }
    *out = text;
    return true;
}

// Qt's Big5 decoder maps bytes outside Big5 to private-use characters instead
// of reporting them; the structure is checked here, and the text must encode
// back to the same bytes.
bool decode_big5(const QByteArray& bytes, QString* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        if (p[i] < 0x80) continue;
        if (p[i] < 0x81 || p[i] > 0xFE || i + 1 >= n) return false;
        const unsigned char t = p[++i];
        if (!((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE))) return false;
    }
    QString text;
    if (!decode_with("Big5", bytes, &text)) return false;
    if (QTextCodec::codecForName("Big5")->fromUnicode(text) != bytes) return false;
    *out = text;
    return true;
}

bool decode_utf8(const QByteArray& bytes, QString* out) {
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    return decode_with("UTF-8", body, out);
}

// UTF-16 by its byte-order mark, little-endian without one; unpaired
// surrogates make it unfit.
bool decode_utf16(const QByteArray& bytes, QString* out) {
    if (bytes.size() % 2 != 0) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    int n = bytes.size();
    bool big = false;
    int start = 0;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        start = 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        big = true;
        start = 2;
    }
    QString text;
    text.reserve((n - start) / 2);
    for (int i = start; i < n; i += 2) {
        text.append(
            QChar(big ? char16_t((p[i] << 8) | p[i + 1]) : char16_t((p[i + 1] << 8) | p[i])));
    }
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    *out = text;
    return true;
}

}  // namespace

QString normalize_line_ends(QString text) {
    if (!text.contains(QLatin1Char('\r'))) return text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::pair<QString, bool> decode_text(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {QString(), false};
    QString text;
    if (decode_utf8(bytes, &text) || decode_with("GB18030", bytes, &text) ||
        decode_utf16(bytes, &text) || decode_big5(bytes, &text)) {
        return {normalize_line_ends(text), true};
    }
    return {QString(), false};
}

std::pair<QString, bool> read_file(const QString& path) {
    QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() == 0) return {QString(), false};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {QString(), false};
    return decode_text(file.readAll());
}

void check_folder(const QString& path, int mode) {
    QString folder = path;
    if (mode == 1) {
        const int cut =
            std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
        folder = cut < 0 ? QString() : path.left(cut);
        if (cut == 0) folder = QStringLiteral("/");
    }
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
}

}  // namespace zelvo
