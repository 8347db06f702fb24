#include "app/base_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace zelvo {

QString windows_base_folder(const QString& executable_path) {
    static const QRegularExpression rule(
        QStringLiteral("^(.*?)(?:\\\\zelvowiki_bot_gui)?(?:\\.exe)?$"),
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

// "Installed" is decided from the executable's own folder, not from how the
// program was started: a copy under the install prefix's bindir (compiled in,
// plus /usr/bin where the Debian package puts it), or in any folder this user
// may not write (a copy unpacked under /opt by root), keeps its files in the
// user's configuration folder, since nothing can be saved beside it. A copy
// run from its build folder (writable by its owner) keeps them beside the
// executable, as before.
bool is_installed_copy(const QString& exe_folder, const InstallLayout& layout) {
    const QString folder = QDir::cleanPath(exe_folder);
    for (const QString& b : layout.bindirs) {
        if (b.isEmpty()) continue;
        const QString canonical = QFileInfo(b).canonicalFilePath();
        if (folder == QDir::cleanPath(b) || (!canonical.isEmpty() && folder == canonical))
            return true;
    }
    return layout.writable && !layout.writable(folder);
}

static bool folder_writable(const QString& folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return true;
#else
    // A folder that is not there tells nothing (a path given by hand).
    if (!QFileInfo(folder).isDir()) return true;
    // access() asks the kernel, so ACLs and read-only mounts count too.
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
#endif
}

InstallLayout InstallLayout::current() {
    InstallLayout l;
#ifdef Q_OS_WIN
    // %APPDATA% (the roaming profile), where the installer tells users to look.
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty())
        l.config_folder = QDir::fromNativeSeparators(appdata) + QStringLiteral("/zelvowiki");
    l.writable = folder_writable;
    return l;
#endif
#ifdef ZELVO_INSTALL_BINDIR
    l.bindirs << QStringLiteral(ZELVO_INSTALL_BINDIR);
#endif
    l.bindirs << QStringLiteral("/usr/bin");
    l.bindirs.removeDuplicates();
    // AppConfigLocation of an application named "zelvowiki": the window
    // program and the command line share it whatever their executables are
    // called (each would otherwise get a folder of its own name).
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!generic.isEmpty()) l.config_folder = generic + QStringLiteral("/zelvowiki");
    l.writable = folder_writable;
    return l;
}

QString find_base_folder(const QStringList& arguments, const QString& executable_path) {
    return find_base_folder(arguments, executable_path, InstallLayout::current());
}

QString find_base_folder(const QStringList& arguments, const QString& executable_path,
                         const InstallLayout& layout) {
    QString chosen = base_from_arguments(arguments);
    if (chosen.isEmpty()) chosen = qEnvironmentVariable("ZELVOWIKI_BASE");
    if (!chosen.isEmpty()) return QDir::fromNativeSeparators(QDir(chosen).absolutePath());
    const QString exe = QFileInfo(executable_path).canonicalFilePath().isEmpty()
                            ? QFileInfo(executable_path).absoluteFilePath()
                            : QFileInfo(executable_path).canonicalFilePath();
#ifdef Q_OS_WIN
    const QString folder = QFileInfo(exe).absolutePath();
    if (!layout.config_folder.isEmpty() &&
        QFileInfo::exists(QDir(folder).filePath(QLatin1String(kInstalledMarker)))) {
        QDir().mkpath(layout.config_folder);
        return QDir::cleanPath(layout.config_folder);
    }
    // A portable copy: both programs keep their files in the folder that holds them.
    QString rule_path = exe;
    if (QFileInfo(exe).fileName().compare(QLatin1String("zelvowiki_cli.exe"),
                                          Qt::CaseInsensitive) == 0)
        rule_path = QDir(folder).filePath(QStringLiteral("zelvowiki_bot_gui.exe"));
    return QDir::fromNativeSeparators(windows_base_folder(QDir::toNativeSeparators(rule_path)));
#else
    const QString folder = QFileInfo(exe).absolutePath();
    if (!layout.config_folder.isEmpty() && is_installed_copy(folder, layout)) {
        QDir().mkpath(layout.config_folder);
        return QDir::cleanPath(layout.config_folder);
    }
    return folder;
#endif
}

}  // namespace zelvo
