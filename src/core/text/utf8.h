#pragma once
#include <string>

namespace zelvo {

// Appends one code point as UTF-8 (one to four bytes). Callers hand in valid
// scalar values; surrogates and values above U+10FFFF are the caller's to
// replace beforehand.
void append_utf8(std::string& out, char32_t cp);

}  // namespace zelvo
