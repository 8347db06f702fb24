#pragma once
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/cookie_jar.h"
#include "tasks/task_runner.h"

namespace zelvo::test {

// What a run reports, recorded: its log lines, progress, waits and end
// codes; it answers the sign-in renewal question with a prepared jar (null
// declines). Serves wherever a runner link or a run's output is wanted.
// Lines come from the runner thread and the workers, so every access takes
// the lock.
class RecordingOutput : public RunnerOutput {
public:
    void log(const QString& line) override {
        std::lock_guard<std::mutex> l(m_);
        lines_.push_back(line);
    }
    void progress_plus() override {
        std::lock_guard<std::mutex> l(m_);
        ++steps_;
    }
    void progress_set_max(int n) override {
        std::lock_guard<std::mutex> l(m_);
        max_ = n;
        maxima_.push_back(n);
    }
    void progress_plus_max(int n) override {
        std::lock_guard<std::mutex> l(m_);
        max_ += n;
        raised_.push_back(n);
    }
    void waiting(const QString& why, int seconds) override {
        std::lock_guard<std::mutex> l(m_);
        waits_.push_back(why + QLatin1Char('|') + QString::number(seconds));
    }
    void end(int code) override {
        std::lock_guard<std::mutex> l(m_);
        ends_.push_back(code);
    }
    CookieJarPtr renew_sign_in() override {
        ++asked;
        return renewal;
    }

    // Forgets what was recorded so far.
    void clear() {
        std::lock_guard<std::mutex> l(m_);
        lines_.clear();
        waits_.clear();
        maxima_.clear();
        raised_.clear();
        ends_.clear();
        steps_ = 0;
        max_ = 0;
    }

    std::vector<QString> lines() const {
        std::lock_guard<std::mutex> l(m_);
        return lines_;
    }
    // The exact line was logged.
    bool has(const QString& line) const {
        std::lock_guard<std::mutex> l(m_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // Lines that hold `part`.
    int count(const QString& part) const {
        std::lock_guard<std::mutex> l(m_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const QString& x) { return x.contains(part); }));
    }
    bool contains(const QString& part) const { return count(part) > 0; }
    // Every line, one a line, for failure messages.
    std::string dump() const {
        std::lock_guard<std::mutex> l(m_);
        return QStringList(lines_.begin(), lines_.end()).join(QLatin1Char('\n')).toStdString();
    }

    // Progress steps taken, and the bar's maximum as set and raised.
    int steps() const {
        std::lock_guard<std::mutex> l(m_);
        return steps_;
    }
    int max_raised() const {
        std::lock_guard<std::mutex> l(m_);
        return max_;
    }
    // Each maximum set and each raise, in order.
    std::vector<int> maxima() const {
        std::lock_guard<std::mutex> l(m_);
        return maxima_;
    }
    std::vector<int> raised() const {
        std::lock_guard<std::mutex> l(m_);
        return raised_;
    }
    // Every wait reported, "why|seconds", in order.
    std::vector<QString> waits() const {
        std::lock_guard<std::mutex> l(m_);
        return waits_;
    }
    std::vector<int> ends() const {
        std::lock_guard<std::mutex> l(m_);
        return ends_;
    }

    std::atomic_int asked{0};
    CookieJarPtr renewal;

private:
    mutable std::mutex m_;
    std::vector<QString> lines_;
    std::vector<QString> waits_;
    std::vector<int> maxima_;
    std::vector<int> raised_;
    std::vector<int> ends_;
    int steps_ = 0;
    int max_ = 0;
};

// A jar holding one session cookie for the loopback servers of the tests.
inline CookieJarPtr session_jar(const std::string& value = "v") {
    auto jar = std::make_shared<CookieJar>();
    Cookie c;
    c.name = "sess";
    c.value = value;
    c.domain = "127.0.0.1";
    jar->set_cookies({c});
    return jar;
}

}  // namespace zelvo::test
