#pragma once
#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/cookie_jar.h"
#include "tasks/task_runner.h"

namespace zelvo::test {

// A run's output that records its lines and end codes, and answers the
// sign-in renewal question with a prepared jar (null declines). Lines come
// from the runner thread and the workers, so every read takes the lock.
class RecordingOutput : public RunnerOutput {
public:
    void log(const QString& line) override {
        std::lock_guard<std::mutex> l(m);
        lines.push_back(line);
    }
    void progress_plus() override {}
    void progress_set_max(int) override {}
    void progress_plus_max(int) override {}
    void end(int code) override {
        std::lock_guard<std::mutex> l(m);
        ends.push_back(code);
    }
    CookieJarPtr renew_sign_in() override {
        ++asked;
        return renewal;
    }
    // The exact line was logged.
    bool has(const QString& line) {
        std::lock_guard<std::mutex> l(m);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Lines that hold `part`.
    int count(const QString& part) {
        std::lock_guard<std::mutex> l(m);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const QString& x) { return x.contains(part); }));
    }

    std::mutex m;
    std::vector<QString> lines;
    std::vector<int> ends;
    std::atomic_int asked{0};
    CookieJarPtr renewal;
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
