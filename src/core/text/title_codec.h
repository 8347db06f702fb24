#pragma once
#include <QString>

namespace zelvo {

// Page title -> file name: backslash, slash, colon, asterisk and double quote
// become "_0_" .. "_4_". ?, <, > and | stay as they are.
QString filename_fix(const QString& title);

// File name -> page title, the escapes undone in reverse order.
QString filename_fix_r(const QString& name);

// The form in which template names are compared: trimmed, HTML comments on
// one line removed, first character upper-cased, "_" as a blank. No second
// trim follows the comment removal.
QString template_name_fix(const QString& name);

}  // namespace zelvo
