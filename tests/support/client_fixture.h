// A facade talking to a scripted server, with a fake clock and a recording runner.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_clock.h"
#include "recording_output.h"
#include "scripted_server.h"
#include "wiki/wiki_client.h"

namespace zelvo::test {

// Facade and loose workers share one server, runner and clock, so requests, printed lines and
// waits from both end up in one place for a test to check.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { server.use_for_facades(); }

    std::unique_ptr<WikiClient> facade(int threads = 1, CookieJarPtr jar = nullptr) {
        // The facade gets a raw pointer to runner, so it must be destroyed before the fixture is.
        auto w = std::make_unique<WikiClient>(QStringLiteral("test"), QString(), jar, &runner);
        w->set_clock(clock);
        w->set_sleep_time(0);
        w->set_thread_number(threads);
        w->set_timeout(5);
        return w;
    }

    // A worker outside any facade, for pacing and core tests.
    std::shared_ptr<ApiWorker> poster(std::shared_ptr<WorkQueue> in,
                                      std::shared_ptr<ResultQueue> out, int level = 1,
                                      int sleep = 0) {
        ApiWorker::Options o;
        // The worker is given the server's address outright; its path starts with the same "test"
        // key that facade() uses.
        o.api_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/test/api.php";
        o.agent = {{"user-agent", "Kestrin-Tool/0.1"}};
        o.project = &runner;
        o.permission_level = level;
        o.sleep_time = sleep;
        o.timeout = 5;
        // Sharing the clock puts this worker's waits in the same list as the facade's.
        o.clock = clock;
        return std::make_shared<ApiWorker>(std::move(in), std::move(out), o);
    }

    std::vector<QString> lines() const { return runner.lines(); }
    static QString q(const char* s) { return QString::fromUtf8(s); }

    ScriptedServer server;
    RecordingOutput runner;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

}  // namespace zelvo::test
