#pragma once
#include <QString>

class QWidget;

namespace zelvo {

class AppSettings;

// The windows' side of a damaged config.dat: it is never replaced until the
// user has answered a question box titled "确认".

// At start-up: offers to go on with empty settings, the damaged file's copy
// kept. True when the program may go on (nothing damaged, or Yes); false when
// the user said No or no copy could be made (then told so), and the program
// ends with the file untouched.
bool confirm_damaged_settings_at_start(QWidget* parent, AppSettings& settings);

// Writes the settings file. When the file on disk turns out damaged, asks
// whether to replace it with the settings of this program (its copy kept);
// No leaves it untouched and the settings stay in memory. The reason of a
// failure goes to *error.
bool write_settings(QWidget* parent, AppSettings& settings, QString* error = nullptr);

}  // namespace zelvo
