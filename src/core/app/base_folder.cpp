#include "app/base_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace zelvo {

QString windows_base_folder(const QString& executable_path) {
    static const QRegularExpression rule(QStringLiteral("^(.*?)(?:\\\\zelvowiki_bot_gui)?(?:\\.exe)?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QString lower = executable_path.toLower();
    const auto m = rule.match(lower);
    return m.hasMatch() ? m.captured(1) : lower;
}

static QString base_from_arguments(const QStringList& arguments) {
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--base") && i + 1 < arguments.size()) return arguments.at(i + 1);
        if (a.startsWith(QLatin1String("--base="))) return a.mid(7);
    }
    return QString();
}

QStringList strip_base_argument(const QStringList& arguments) {
    QStringList out;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (i > 0 && a == QLatin1String("--base") && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        if (i > 0 && a.startsWith(QLatin1String("--base="))) continue;
        out << a;
    }
    return out;
}

QString find_base_folder(const QStringList& arguments, const QString& executable_path) {
    QString chosen = base_from_arguments(arguments);
    if (chosen.isEmpty()) chosen = qEnvironmentVariable("ZELVOWIKI_BASE");
    if (!chosen.isEmpty()) return QDir::fromNativeSeparators(QDir(chosen).absolutePath());
    const QString exe = QFileInfo(executable_path).canonicalFilePath().isEmpty()
                            ? QFileInfo(executable_path).absoluteFilePath()
                            : QFileInfo(executable_path).canonicalFilePath();
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(windows_base_folder(QDir::toNativeSeparators(exe)));
#else
    return QFileInfo(exe).absolutePath();
#endif
}

}  // namespace zelvo
