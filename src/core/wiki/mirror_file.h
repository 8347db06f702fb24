#pragma once
#include <QString>

namespace zelvo {

// Mirror files hold the last text sent to (or read from) a page: UTF-8
// without a byte-order mark, CR LF line ends on disk, LF in memory.
//
// save_file: -1 for an empty path (nothing written); 2 when the file exists,
// is not empty and already holds exactly this text (nothing written, its time
// unchanged); otherwise writes the text and returns 1. The write replaces the
// file atomically. Throws std::runtime_error when the file cannot be written,
// which the worker reports through its catch-all line.
int save_file(const QString& path, const QString& text);

// Why Windows cannot hold a file of this name (a device name such as CON or
// COM1, with any extension, a trailing dot or blank, or a character such as
// "?" or ":" that no Windows file name holds); empty when it can.
// save_file refuses such names on Windows.
QString windows_name_problem(const QString& path);

// The text of a mirror file with line ends as LF; ("", false) when it is
// missing, empty or not UTF-8.
std::pair<QString, bool> read_mirror_file(const QString& path);

}  // namespace zelvo
