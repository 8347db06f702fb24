// A clock for tests: waits return at once and are recorded, so retries of
// seconds take no time.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "app/clock.h"

namespace zelvo::test {

class FakeClock : public Clock {
public:
    bool sleep_for(std::chrono::milliseconds duration,
                   const std::atomic_bool* stop = nullptr) override;
    // Every wait asked for, in milliseconds, in order.
    std::vector<long long> waits() const;
    // Called (outside the lock) on every wait; lets a test raise a stop flag
    // after a number of retries.
    void on_wait(std::function<void(long long ms)> hook);

private:
    mutable std::mutex mutex_;
    std::vector<long long> waits_;
    std::function<void(long long)> hook_;
};

}  // namespace zelvo::test
