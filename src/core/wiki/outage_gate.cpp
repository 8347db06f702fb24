/*
 * Unanswered requests raise a shared flag that only a successful probe lowers; workers queue on
 * one mutex, so those behind the prober find the flag already cleared.
 */
#include "wiki/outage_gate.h"

#include <algorithm>

namespace zelvo {

void OutageGate::answered() { failures_ = 0; }

bool OutageGate::gave_up() {
    if (++failures_ >= kFailuresInARow) down_ = true;
    return down_.load();
}

int OutageGate::retry_wait(int n) {
    int wait = 2;
    // For n = 5 this reaches 32, clipped to 30 below; the bound also keeps a large n from
    // overflowing.
    for (int i = 1; i < n && wait < 30; ++i) wait *= 2;
    return std::min(wait, 30);
}

bool OutageGate::ride_out(const std::function<bool()>& probe, const std::function<bool(int)>& pause,
                          const std::atomic_bool& stopped,
                          const std::function<void(const QString&)>& log, bool* waited) {
    // Taken before blocking on the mutex, so a recovery during the wait shows as a changed count.
    const unsigned seen = recoveries_.load();
    std::lock_guard<std::mutex> turn(probe_mutex_);
    if (stopped) return false;
    if (!down_) {
        // Another worker saw the server come back while this one waited.
        *waited = recoveries_.load() != seen;
        return true;
    }
    log(QStringLiteral("连接中断，等待服务器恢复…"));
    for (int n = 1;; ++n) {
        if (stopped) return false;
        if (probe()) break;
        *waited = true;
        if (!pause(retry_wait(n))) return false;
    }
    // Left at 3 or more, the count would let one further failure raise the flag again.
    failures_ = 0;
    down_ = false;
    ++recoveries_;
    log(QStringLiteral("服务器已恢复，继续运行。"));
    return true;
}

}  // namespace zelvo
