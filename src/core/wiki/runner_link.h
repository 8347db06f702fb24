#pragma once
#include <QString>

namespace zelvo {

// What a running task reports through: the task runner implements it and
// turns every call into a queued signal for the window (or a terminal line
// for the command-line front end). Every operation may be called from any
// thread at any time while the run lasts.
class RunnerLink {
public:
    virtual ~RunnerLink() = default;
    // One log line, tags included, without a time stamp.
    virtual void log(const QString& line) = 0;
    // Advance the progress bar by one step.
    virtual void progress_plus() = 0;
    // Set the progress bar's maximum.
    virtual void progress_set_max(int n) = 0;
    // Raise the progress bar's maximum by n.
    virtual void progress_plus_max(int n) = 0;
};

}  // namespace zelvo
