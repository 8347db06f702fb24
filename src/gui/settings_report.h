#pragma once
#include <QStringList>

namespace zelvo {

// At start: shows what is wrong with zelvowiki.ini (or the files it names)
// in an error box and on standard output. Answers true when there was
// something to show; the program then ends rather than run on defaults.
bool report_settings_problems(const QStringList& problems);

}  // namespace zelvo
