#pragma once
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace zelvo {

// What the workers of one run know about the server being out of reach.
// Each request that gets no answer at all (refused, reset, timed out) after
// all its attempts counts; any answer starts the count again. Once several
// requests in a row have failed so, the server is taken to be down: every
// worker then waits here instead of using up its items, while one of them
// probes the server, and all go on once it answers.
//
// Thread-safety: every member may be called from any worker.
class OutageGate {
public:
    // Requests in a row that got no answer before the run pauses.
    static constexpr int kFailuresInARow = 3;

    // A request got an answer (any status).
    void answered();
    // A request used up its attempts without an answer; true when that
    // makes the server count as down.
    bool gave_up();
    bool down() const { return down_.load(); }

    // Waits until the server answers again. One caller at a time runs
    // `probe` (true: the server answered) with `pause` (seconds; false when
    // stopped) between probes; the others wait for its outcome. False when
    // `stopped` rose. `*waited` tells whether the server had really been
    // out of reach, so the caller's request starts its attempts afresh.
    bool ride_out(const std::function<bool()>& probe, const std::function<bool(int)>& pause,
                  const std::atomic_bool& stopped, const std::function<void(const QString&)>& log,
                  bool* waited);

    // The growing wait before retry `n` (from 1) of a request that got no
    // answer, and between probes: 2, 4, 8, 16 seconds, at most 30.
    static int retry_wait(int n);

private:
    std::mutex probe_mutex_;  // held by the worker that probes
    std::atomic_int failures_{0};
    std::atomic_bool down_{false};
    std::atomic<unsigned> recoveries_{0};
};

}  // namespace zelvo
