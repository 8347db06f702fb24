#pragma once
#include <QString>

#include <string>

namespace zelvo {

// UTF-8 text between the standard library's strings and Qt's.
inline QString from_std(const std::string& s) { return QString::fromStdString(s); }
inline std::string to_std(const QString& s) { return s.toStdString(); }

}  // namespace zelvo
