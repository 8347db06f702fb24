#pragma once
#include <atomic>
#include <chrono>
#include <memory>

namespace zelvo {

// Waits of whole seconds (retries, pacing) go through a clock so that tests
// can replace the real passage of time. Thread-safe: one clock serves every
// worker of a facade.
class Clock {
public:
    virtual ~Clock() = default;
    // Waits for `duration`. When `stop` is given, the wait ends early as soon
    // as the flag is raised. Answers false when it ended early because of it.
    virtual bool sleep_for(std::chrono::milliseconds duration,
                           const std::atomic_bool* stop = nullptr) = 0;
};

using ClockPtr = std::shared_ptr<Clock>;

// The clock of the running program: real time.
class RealClock : public Clock {
public:
    bool sleep_for(std::chrono::milliseconds duration,
                   const std::atomic_bool* stop = nullptr) override;
};

// The process-wide real clock, used when nothing else is injected.
ClockPtr real_clock();

}  // namespace zelvo
