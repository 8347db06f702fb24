/*
 * Stands in for real waiting; one mutex guards both the recorded waits and the hook, so threads
 * may share a clock.
 */
#include "fake_clock.h"

namespace zelvo::test {

bool FakeClock::sleep_for(std::chrono::milliseconds duration, const std::atomic_bool* stop) {
    std::function<void(long long)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.push_back(duration.count());
        hook = hook_;
    }
    if (hook) hook(duration.count());
    // Read after the hook, so a flag the hook raises already makes this wait return false.
    return !(stop && stop->load());
}

std::vector<long long> FakeClock::waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
}

void FakeClock::on_wait(std::function<void(long long)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace zelvo::test
