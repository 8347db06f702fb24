#pragma once
#include <QString>

#include <functional>

namespace zelvo {

// Writes one whole line to standard output. Lines from several threads never
// mix within a line. Thread-safe.
void write_stdout_line(const QString& line);

// A message of a reader or writer (a workbook that cannot be read, a sheet
// that is missing). During a run it goes to the run's log, where a window
// user sees it; elsewhere to standard output. Thread-safe.
void write_report_line(const QString& line);

// While it lives, write_report_line on this thread goes to `sink` (a run's
// log). Scopes nest; the innermost wins.
class ReportLineScope {
public:
    using Sink = std::function<void(const QString&)>;
    explicit ReportLineScope(Sink sink);
    ~ReportLineScope();
    ReportLineScope(const ReportLineScope&) = delete;
    ReportLineScope& operator=(const ReportLineScope&) = delete;

private:
    Sink sink_;
    const Sink* outer_;
};

// True when standard output's encoding can represent every character of text
// (the console's code page on Windows, the locale's encoding elsewhere).
bool stdout_can_encode(const QString& text);

// The console logger: "[%H:%M:%S] " + text on standard output. A line the
// console cannot show becomes the stamp and "字符串中有无法显示的字符。".
// Inside a ReportLineScope the text goes to its sink instead.
void log(const QString& text);

// The local time as "[%H:%M:%S]".
QString time_stamp();

}  // namespace zelvo
