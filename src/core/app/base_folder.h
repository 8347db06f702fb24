#pragma once
#include <QString>
#include <QStringList>

namespace zelvo {

// The program's base folder, where config.dat and zelvowiki.ini live.
// Order: "--base DIR" among the arguments, then ZELVOWIKI_BASE, then the
// folder of the executable. On Windows the executable's path is lower-cased
// and a trailing "\zelvowiki_bot_gui" and ".exe" removed, the rule that
// existing installations rely on; elsewhere the folder is taken as it is
// (file systems there are case-sensitive).
QString find_base_folder(const QStringList& arguments, const QString& executable_path);

// The Windows rule alone, exposed for tests.
QString windows_base_folder(const QString& executable_path);

// Removes "--base DIR" / "--base=DIR" from the arguments.
QStringList strip_base_argument(const QStringList& arguments);

}  // namespace zelvo
