#include "tasks/page_selection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include "sheets/sheet_reader.h"
#include "text/json_text.h"
#include "text/title_codec.h"

namespace zelvo {

namespace {

// A piece that the file system would read as "here" or "up" (Windows also
// drops trailing dots and blanks, so ". ." is ".." there) or as nothing.
QString safe_piece(const QString& piece) {
    QString escaped = filename_fix(piece);
    bool only_dots = true;
    for (QChar c : escaped)
        if (c != QLatin1Char('.') && c != QLatin1Char(' ')) {
            only_dots = false;
            break;
        }
    if (only_dots) escaped.prepend(QLatin1Char('_'));
    return escaped;
}

}  // namespace

QString SavePath::path() const { return folder + QLatin1Char('/') + file_name; }

SavePath page_save_path(const QString& root, const QString& title, bool subdirs) {
    QString folder = root;
    while (folder.size() > 1 &&
           (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    QString name = title;
    QString suffix = QStringLiteral("wiki");
    QString ns;
    bool doc = false;
    const int colon = title.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        ns = title.left(colon).toLower();
        name = title.mid(colon + 1);
        if (name.size() > 4 && name.endsWith(QLatin1String("/doc"))) {
            doc = true;
            name.chop(4);
        }
        if (ns == QStringLiteral("模块") || ns == QLatin1String("module")) {
            ns.clear();
            suffix = QStringLiteral("lua");
        } else if (ns == QLatin1String("html")) {
            ns.clear();
            suffix = QStringLiteral("html");
        } else if (ns == QLatin1String("data") && name.size() > 5 &&
                   name.endsWith(QLatin1String(".json"))) {
            ns.clear();
            name.chop(5);
            suffix = QStringLiteral("json");
        } else if (ns == QStringLiteral("零件") || ns == QLatin1String("gadget")) {
            ns.clear();
            suffix.clear();
        }
    }
    if (subdirs && name.contains(QLatin1Char('/'))) {
        QStringList pieces = name.split(QLatin1Char('/'));
        name = pieces.takeLast();
        for (const QString& p : pieces) folder += QLatin1Char('/') + safe_piece(p);
    }
    QString file = ns.isEmpty() ? QString() : ns + QLatin1Char(':');
    file += name;
    if (doc) file += QLatin1String("/doc");
    if (!suffix.isEmpty()) file += QLatin1Char('.') + suffix;
    return SavePath{folder, safe_piece(file)};
}

QString mirror_path(const QString& folder, const QString& title) {
    return QDir(folder).filePath(filename_fix(title) + QLatin1String(".txt"));
}

QStringList get_txt_page_list(const QString& path) {
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    QTextCodec::ConverterState state;
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    // Keep a byte-order mark as a character, as the lists have always read.
    state.flags |= QTextCodec::IgnoreHeader;
    QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0 || text.contains(QChar(0))) {
        QTextCodec::ConverterState local;
        // The system's ANSI code page: the active one on Windows, GBK elsewhere
        // (a locale codec on Linux is UTF-8, which has just failed).
#ifdef Q_OS_WIN
        QTextCodec* ansi = QTextCodec::codecForLocale();
#else
        QTextCodec* ansi = QTextCodec::codecForName("GBK");
#endif
        text = ansi->toUnicode(bytes.constData(), bytes.size(), &local);
        // Qt's multi-byte codecs replace bytes they cannot read without
        // always counting them; only a lossless round trip proves the file
        // was in this code page (UTF-16 and random bytes are not).
        if (local.invalidChars > 0 || ansi->fromUnicode(text) != bytes || text.contains(QChar(0)))
            return {};
    }
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

QString one_cell_text(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    return value_text_form(value);
}

Result<QStringList> get_workbook_page_list(const QString& path, QStringList* notes) {
    auto sheet =
        read_single_sheet(path, 0, SheetMode::from_word(QStringLiteral("noheader")), notes);
    if (!sheet) return Failure{sheet.error()};
    QStringList out;
    const std::vector<KeyRows> keys = sheet->sheet.keys_in_row_order();
    out.reserve(static_cast<int>(keys.size()));
    for (const KeyRows& k : keys) out << one_cell_text(k.key());
    return out;
}

QString write_title_list(const QString& path, const QStringList& titles) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return f.errorString();
    f.write(titles.join(QLatin1String("\r\n")).toUtf8());
    if (!f.commit()) return f.errorString();
    return QString();
}

}  // namespace zelvo
