// What a test captured from standard output, as UTF-8: the program writes
// lines in the console's code page there (936 on a Chinese Windows), as a
// console shows them, and in UTF-8 elsewhere.
#pragma once

#include <QByteArray>
#include <QTextCodec>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zelvo::test {

inline std::string console_utf8(const std::string& bytes) {
#ifdef _WIN32
    QTextCodec* codec = nullptr;
    const UINT cp = GetConsoleOutputCP();
    if (cp == 65001) return bytes;
    if (cp != 0) codec = QTextCodec::codecForName("CP" + QByteArray::number(cp));
    if (codec == nullptr) codec = QTextCodec::codecForLocale();
    return codec->toUnicode(bytes.data(), static_cast<int>(bytes.size())).toStdString();
#else
    return bytes;
#endif
}

}  // namespace zelvo::test
