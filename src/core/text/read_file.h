#pragma once
#include <QString>
#include <utility>

namespace zelvo {

// Reads a text file whose encoding is not declared: the first of UTF-8,
// GB18030, UTF-16 and Big5 that decodes the whole content without an error.
// Line ends come back as LF. Returns (text, true), or ("", false) for a
// missing, empty or undecodable file. Never reports anything itself.
std::pair<QString, bool> read_file(const QString& path);

// Decodes bytes the way read_file does; exposed for callers that hold bytes.
std::pair<QString, bool> decode_text(const QByteArray& bytes);

// Makes sure a folder exists: mode 0, path is the folder; mode 1, path names
// a file and its parent folder is made. Every failure is ignored.
void check_folder(const QString& path, int mode = 0);

// CR LF and lone CR become LF.
QString normalize_line_ends(QString text);

}  // namespace zelvo
