#include "text/native_path.h"

#include <QDir>
#include <QFileInfo>

namespace zelvo {

QString native_file_path(const QString& path) {
#ifdef Q_OS_WIN
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    constexpr int kMaxPath = 260;
    // Room for the 8.3 name a folder may need (CreateDirectory counts 12 less).
    if (native.size() < kMaxPath - 12 || native.startsWith(QLatin1String("\\\\?\\"))) return native;
    if (native.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
    return QStringLiteral("\\\\?\\") + native;
#else
    return path;
#endif
}

}  // namespace zelvo
