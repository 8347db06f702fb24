// A clock for tests: waits return at once and are recorded, so retries of
// seconds take no time.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "app/clock.h"
#include "wiki/runner_link.h"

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

// A runner link that records what a run reports. Thread-safe.
class RecordingRunner : public RunnerLink {
public:
    void log(const QString& line) override;
    void progress_plus() override;
    void progress_set_max(int n) override;
    void progress_plus_max(int n) override;
    void waiting(const QString& why, int seconds) override;

    void clear();
    // Every wait reported, "why|seconds", in order.
    std::vector<QString> waits() const;
    std::vector<QString> lines() const;
    // Lines containing `part`.
    int count(const QString& part) const;
    bool contains(const QString& part) const { return count(part) > 0; }
    int steps() const;
    int max_raised() const;

private:
    mutable std::mutex mutex_;
    std::vector<QString> lines_;
    std::vector<QString> waits_;
    int steps_ = 0;
    int max_ = 0;
};

}  // namespace zelvo::test
