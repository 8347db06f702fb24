#pragma once
#include <QString>

namespace zelvo {

// The path as the system's own file calls take it. On Windows: backslashes,
// and for a path of MAX_PATH characters or more the "\\?\" form, without
// which CreateFileW and MoveFileExW stop at 260 characters (Qt's own file
// classes add it themselves). Elsewhere the path as it is.
QString native_file_path(const QString& path);

}  // namespace zelvo
