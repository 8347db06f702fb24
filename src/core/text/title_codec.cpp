#include "text/title_codec.h"

#include <QRegularExpression>

namespace zelvo {
namespace {
const QChar kEscaped[] = {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('*'),
                          QLatin1Char('"')};
constexpr int kEscapedCount = 5;

QString escape_of(int i) { return QLatin1Char('_') + QString::number(i) + QLatin1Char('_'); }
}  // namespace

QString filename_fix(const QString& title) {
    QString out = title;
    for (int i = 0; i < kEscapedCount; ++i) out.replace(kEscaped[i], escape_of(i));
    return out;
}

QString filename_fix_r(const QString& name) {
    QString out = name;
    for (int i = kEscapedCount - 1; i >= 0; --i) out.replace(escape_of(i), QString(kEscaped[i]));
    return out;
}

QString template_name_fix(const QString& name) {
    // "." does not match a line break, so a comment never spans lines.
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"));
    QString out = name;
    out.remove(comment);
    // The wiki trims what is left once comments are gone, and reads "_" as a
    // blank: "Infobox X\n<!-- note -->\n" and " infobox_" name one template.
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    out = out.trimmed();
    if (!out.isEmpty()) {
        // Upper-case one character (a surrogate pair counts as one).
        const int len = out.at(0).isHighSurrogate() && out.size() > 1 ? 2 : 1;
        out = out.left(len).toUpper() + out.mid(len);
    }
    return out;
}

}  // namespace zelvo
