#pragma once
#include <QString>

namespace zelvo {

// Writes one whole line to standard output. Lines from several threads never
// mix within a line. Thread-safe.
void write_stdout_line(const QString& line);

// True when standard output's encoding can represent every character of text
// (the console's code page on Windows, the locale's encoding elsewhere).
bool stdout_can_encode(const QString& text);

// The console logger of the program's own start-up: "[%H:%M:%S] " + text on
// standard output. A line the console cannot show becomes the stamp and
// "字符串中有无法显示的字符。". The core never calls it: a run's lines go to
// the run's log, and readers hand their messages back.
void write_stamped_stdout_line(const QString& text);

// The local time as "[%H:%M:%S]".
QString time_stamp();

}  // namespace zelvo
