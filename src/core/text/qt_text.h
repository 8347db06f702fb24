#pragma once
#include <QString>

#include <string>

namespace zelvo {

// Text between the UTF-8 std::string that JSON documents and the wiki's
// answers hold and Qt's QString, both ways.
inline QString to_qstring(const std::string& utf8) { return QString::fromStdString(utf8); }
inline std::string to_utf8(const QString& text) { return text.toStdString(); }

}  // namespace zelvo
