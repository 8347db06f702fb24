#pragma once
#include <QString>

#include <string>

namespace zelvo {

// Text shown for an API error code (the table, else the cleaned `info`).
QString api_error_text(const std::string& code, const std::string& info);
// What the error line says: for the common codes a Chinese sentence, then
// "原文：" and the wiki's own text; otherwise api_error_text.
QString explained_api_error_text(const std::string& code, const std::string& info);

}  // namespace zelvo
