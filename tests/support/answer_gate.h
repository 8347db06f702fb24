// An answer of a scripted server held back until the test releases it (or a
// bound passes). Handlers capture the gate by std::shared_ptr, never by
// reference: a handler thread that is still waking from the release when the
// test's body ends would otherwise lock a mutex that is gone, and hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zelvo::test {

class AnswerGate {
public:
    static std::shared_ptr<AnswerGate> make() { return std::make_shared<AnswerGate>(); }

    // Says it was reached, then waits for release() or the bound.
    void hold(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, bound, [this] { return released_; });
    }

    // Holds the first caller only; every later one passes at once.
    void hold_first(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (entered_) return;
        entered_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, bound, [this] { return released_; });
    }

    // True once a handler reached hold() within the bound.
    bool wait_entered(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, bound, [this] { return entered_; });
    }

    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool released_ = false;
};

}  // namespace zelvo::test
