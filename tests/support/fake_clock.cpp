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

void RecordingRunner::log(const QString& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

void RecordingRunner::progress_plus() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++steps_;
}

void RecordingRunner::progress_set_max(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_ = n;
}

void RecordingRunner::progress_plus_max(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_ += n;
}

void RecordingRunner::waiting(const QString& why, int seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.push_back(why + QLatin1Char('|') + QString::number(seconds));
}

std::vector<QString> RecordingRunner::waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
}

void RecordingRunner::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    waits_.clear();
    steps_ = 0;
    max_ = 0;
}

std::vector<QString> RecordingRunner::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int RecordingRunner::count(const QString& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const QString& l : lines_) n += l.contains(part) ? 1 : 0;
    return n;
}

int RecordingRunner::steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

int RecordingRunner::max_raised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_;
}

}  // namespace zelvo::test
