#pragma once
#include <QString>

#include "net/cookie_jar.h"

namespace zelvo {

// How one item of a run ended, for the counts at the end of the run.
// Planned: a dry run's write, put in the journal and not sent.
enum class ItemOutcome { Done, Unchanged, Skipped, Failed, Planned };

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
    // One item of the run ended this way. Thread-safe.
    virtual void count(ItemOutcome) {}
    // The run waits because the server asked it to: `why` says why and for
    // how long ("服务器延迟 6 秒（maxlag）"), for the window's progress area.
    // An empty `why` (and 0 seconds) ends the wait. Thread-safe.
    virtual void waiting(const QString& why, int seconds) {
        (void)why;
        (void)seconds;
    }
    // The wiki no longer knows the sign-in: asks the user to sign in again
    // and gives the new sign-in's cookies, or null when the user declined (or
    // nobody can ask). Blocks the calling thread (the runner's) until answered.
    virtual CookieJarPtr renew_sign_in() { return nullptr; }
    // The run cannot go on safely (its journal could not be written): stop
    // it as Stop would. Any thread.
    virtual void halt_run() {}
};

}  // namespace zelvo
