#pragma once
#include <QString>
#include <QStringList>

namespace zelvo {

// Where an installed copy of the program lives and keeps its files; the
// defaults come from the build (the install prefix's bindir) and from the
// user's configuration folder.
struct InstallLayout {
    // Folders that hold the installed executables.
    QStringList bindirs;
    // The user's folder for config.dat and zelvowiki.ini when installed.
    QString config_folder;
    // Tells whether a folder may be written by this user (replaceable in tests).
    bool (*writable)(const QString& folder) = nullptr;

    static InstallLayout current();
};

// The file the Windows installer puts beside the executables: a copy with it is
// installed and keeps its files in %APPDATA%\zelvowiki; one without it (the
// portable .zip, or a copy moved elsewhere) keeps them beside itself.
inline constexpr const char* kInstalledMarker = "zelvowiki_installed.txt";

// The program's base folder, where config.dat and zelvowiki.ini live.
// Order: "--base DIR" among the arguments, then ZELVOWIKI_BASE, then, for an
// installed copy, the user's configuration folder, else the folder of the
// executable. On Windows the executable's path is lower-cased and a trailing
// "\zelvowiki_bot_gui" and ".exe" removed, the rule that existing
// installations rely on; elsewhere the folder is taken as it is (file systems
// there are case-sensitive). The Windows command line shares the window
// program's folder.
QString find_base_folder(const QStringList& arguments, const QString& executable_path);
QString find_base_folder(const QStringList& arguments, const QString& executable_path,
                         const InstallLayout& layout);

// Whether the executable in exe_folder is an installed copy (see the .cpp).
bool is_installed_copy(const QString& exe_folder, const InstallLayout& layout);

// The Windows rule alone, exposed for tests.
QString windows_base_folder(const QString& executable_path);

// Removes "--base DIR" / "--base=DIR" from the arguments.
QStringList strip_base_argument(const QStringList& arguments);

}  // namespace zelvo
