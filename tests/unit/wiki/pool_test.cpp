// The worker pool: cap, start on demand, pruning and renumbering, the
// ordering of taking and ending under the work queue's lock, log routing.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "fake_clock.h"
#include "recording_output.h"
#include "wiki/worker_pool.h"

namespace zelvo {
namespace {

// A worker whose operations are set by the test.
class TestWorker : public PoolWorker {
public:
    // The operations capture this, so a worker must stay at one address for its whole life;
    // make_worker builds it in place through make_shared. A null runner is allowed and sends log
    // lines to PoolWorker's own output.
    TestWorker(std::shared_ptr<WorkQueue> in, std::shared_ptr<ResultQueue> out,
               test::RecordingOutput* runner)
        : PoolWorker(std::move(in), std::move(out)), runner_(runner) {
        operations()["put"] = [this](WorkItem& item) { result_queue_->put(item.data.at("n")); };
        operations()["wait"] = [this](WorkItem& item) {
            // The gate travels through the JSON item as an integer address, so it must stay alive
            // until the worker has passed it. The tests release it and call wait_threads before it
            // leaves scope.
            Gate* gate = reinterpret_cast<Gate*>(item.data.at("gate").get<std::uintptr_t>());
            gate->wait();
            result_queue_->put(item.data.value("n", 0));
        };
        // Writes one error line and one ordinary line, so a test with notices off can tell which
        // of the two still gets through.
        operations()["error"] = [this](WorkItem&) {
            log_error(QStringLiteral("出错了"));
            log_message(QStringLiteral("普通"));
        };
    }
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void wait() {
            std::unique_lock<std::mutex> lock(m);
            // The predicate makes a late arrival harmless: a worker that reaches the gate after
            // release() sees open already true and doesn't block.
            cv.wait(lock, [this] { return open; });
        }
        void release() {
            std::lock_guard<std::mutex> lock(m);
            // Set under the mutex so the change can't fall between a waiter's check of open and
            // its going to sleep, which would lose the wake-up. Several workers can share one
            // gate, hence notify_all.
            open = true;
            cv.notify_all();
        }
    };

protected:
    void write_log_line(const QString& line) override {
        if (runner_) {
            runner_->log(line);
        } else {
            PoolWorker::write_log_line(line);
        }
    }

private:
    test::RecordingOutput* runner_;
};

class TestOwner : public WorkerPool {
public:
    explicit TestOwner(test::RecordingOutput* runner = nullptr, bool notice = true)
        : runner_(runner), notice_(notice) {}
    // Waits while the TestOwner part still exists, so virtual calls on this object during the wait
    // still reach the overrides below and find runner_ valid.
    ~TestOwner() override { wait_threads(); }
    void put(const std::string& action, Json extra = Json::object()) {
        WorkItem item(std::move(extra));
        // Set after extra has become the item's data, so the action argument wins over an "action"
        // entry in extra.
        item.data["action"] = action;
        queue_item(std::move(item));
    }
    void owner_log(const QString& m) { log_message(m); }
    void set_name(const QString& n) { pool_name_ = n; }
    void set_toggle(bool on) { log_enabled_ = on; }
    size_t pool_size() {
        std::lock_guard<std::mutex> lock(work_queue_->mutex());
        return workers_.size();
    }
    size_t queued() { return work_queue_->size(); }
    int started = 0;

protected:
    std::shared_ptr<PoolWorker> make_worker() override {
        // Counts workers ever made and is not lowered when one ends, unlike pool_size(), which
        // tells how many the pool holds now.
        ++started;
        auto w = std::make_shared<TestWorker>(work_queue_, result_queue_, runner_);
        w->set_notice(notice_);
        return w;
    }
    void write_log_line(const QString& line) override {
        if (runner_) {
            runner_->log(line);
        } else {
            WorkerPool::write_log_line(line);
        }
    }

private:
    test::RecordingOutput* runner_;
    bool notice_;
};

Json gate_item(TestWorker::Gate* gate, int n) {
    return Json{{"gate", reinterpret_cast<std::uintptr_t>(gate)}, {"n", n}};
}

TEST(Pool, CapOneRunsCommandsInQueueOrder) {
    TestOwner owner;
    // Must come before the first put, because putting an item can start workers at once. With a
    // single worker, results arrive in the order the items were queued.
    owner.set_thread_number(1);
    for (int i = 0; i < 50; ++i) owner.put("put", {{"n", i}});
    owner.wait_threads();
    std::vector<Json> results = owner.get_result();
    ASSERT_EQ(results.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i].get<int>(), i);
    // get_result hands over the results and empties the store, so a second call finds nothing.
    EXPECT_TRUE(owner.get_result().empty());
}

TEST(Pool, CapTenWithTwentyFiveItemsStartsTenNumberedWorkers) {
    TestOwner owner;
    TestWorker::Gate gate;
    // With the gate shut no worker can finish its item, so the count is exact: 10 workers hold one
    // item each and 15 stay queued.
    for (int i = 0; i < 25; ++i) owner.put("wait", gate_item(&gate, i));
    EXPECT_EQ(owner.started, 10);
    std::vector<QString> names = owner.thread_names();
    ASSERT_EQ(names.size(), 10u);
    // The number is padded to two digits in base 10, so i = 0 gives 01 and i = 9 gives 10.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(names[i], QStringLiteral("线程-%1").arg(i + 1, 2, 10, QLatin1Char('0')));
    gate.release();
    owner.wait_threads();
    EXPECT_EQ(owner.get_result().size(), 25u);
    EXPECT_EQ(owner.pool_size(), 0u);
    // After the wait numbering starts again at 01.
    owner.put("put", {{"n", 1}});
    EXPECT_EQ(owner.thread_names().front(), QStringLiteral("线程-01"));
}

TEST(Pool, FullPoolDropsEndedWorkersAndRenumbers) {
    TestOwner owner;
    TestWorker::Gate first, held;
    // Three workers that will end, then seven that stay busy.
    for (int i = 0; i < 3; ++i) owner.put("wait", gate_item(&first, i));
    // 3 + 7 items fill the cap of 10, so the next put meets a full pool.
    for (int i = 0; i < 7; ++i) owner.put("wait", gate_item(&held, i));
    ASSERT_EQ(owner.started, 10);
    first.release();
    // Wait until the three found the queue empty.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t done = 0;
    while (done < 3 && std::chrono::steady_clock::now() < deadline) {
        // Each call drains the results, so the sizes are added up. The deadline keeps a stuck
        // worker from hanging the test.
        done += owner.get_result().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A result is put before its worker looks for another item. The pause gives the three workers
    // time to find the queue empty and end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    owner.put("wait", gate_item(&held, 100));
    std::vector<QString> names = owner.thread_names();
    // 10 workers less the 3 that ended, plus 1 started for the new item, makes 8, renumbered from
    // 01 to 08 without gaps.
    ASSERT_EQ(names.size(), 8u);
    QSet<QString> unique;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], QStringLiteral("线程-%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        unique.insert(names[i]);
    }
    EXPECT_EQ(unique.size(), 8);
    held.release();
    owner.wait_threads();
}

TEST(Pool, CapZeroStartsNothingAndKeepsItems) {
    TestOwner owner;
    owner.set_thread_number(0);
    owner.put("put", {{"n", 1}});
    owner.put("put", {{"n", 2}});
    EXPECT_EQ(owner.started, 0);
    EXPECT_EQ(owner.queued(), 2u);
    // Returns although two items are still queued: with no workers there is nothing to wait for,
    // and nothing produces a result.
    owner.wait_threads();
    EXPECT_TRUE(owner.get_result().empty());
}

// Workers end the moment they find the queue empty; items queued right then
// must still be taken. Many short rounds make the race likely.
TEST(Pool, EveryQueuedItemIsTakenWhileWorkersEnd) {
    TestOwner owner;
    owner.set_thread_number(3);
    int total = 0;
    for (int round = 0; round < 300; ++round) {
        // The batch size cycles through 1 to 5, so 300 rounds are 60 cycles of 15 items, 900 in
        // all. Varying sizes let workers run dry at different moments.
        const int n = 1 + round % 5;
        for (int i = 0; i < n; ++i) owner.put("put", {{"n", total++}});
        if (round % 7 == 0) std::this_thread::yield();
    }
    owner.wait_threads();
    std::vector<Json> results = owner.get_result();
    ASSERT_EQ(static_cast<int>(results.size()), total);
    // Three workers may finish out of order, so presence is checked instead of position. Together
    // with the size check this proves each number came back exactly once.
    std::vector<bool> seen(total, false);
    for (const Json& r : results) seen[r.get<int>()] = true;
    for (int i = 0; i < total; ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST(Pool, UnknownActionLogsAndWorkerGoesOn) {
    test::RecordingOutput runner;
    TestOwner owner(&runner);
    owner.set_thread_number(1);
    owner.put("no_such_operation");
    owner.put("put", {{"n", 7}});
    owner.wait_threads();
    // The unknown action leaves a log line but no result; the one result below belongs to the item
    // queued after it.
    EXPECT_EQ(runner.lines(), std::vector<QString>{QStringLiteral("[线程-01] 调用的方法不存在")});
    EXPECT_EQ(owner.get_result().size(), 1u);
}

TEST(Pool, ErrorLinesShowWhileNoticeIsOff) {
    test::RecordingOutput runner;
    TestOwner owner(&runner, /*notice=*/false);
    owner.put("error");
    owner.wait_threads();
    // The operation also logs an ordinary line; with notice off only the one carrying the error
    // mark is written.
    EXPECT_EQ(runner.lines(), std::vector<QString>{QStringLiteral("[线程-01][错误] 出错了")});
}

TEST(Pool, OwnerTagForms) {
    test::RecordingOutput runner;
    TestOwner owner(&runner);
    owner.owner_log(QStringLiteral("a"));
    owner.set_name(QStringLiteral("测试"));
    owner.owner_log(QStringLiteral("b"));
    // Switching the toggle off removes the owner's tag, not the line: "c" is still written, bare.
    owner.set_toggle(false);
    owner.owner_log(QStringLiteral("c"));
    EXPECT_EQ(runner.lines(),
              (std::vector<QString>{QStringLiteral("[TOVAK] a"), QStringLiteral("[TOVAK:测试] b"),
                                    QStringLiteral("c")}));
}

TEST(ConsoleLine, StampOrReplacementOutsideGbk) {
    testing::internal::CaptureStdout();
    write_console_line(QStringLiteral("[线程-01] [[首页]] 更新完成。"));
    // The emoji and the Hangul in the next call have no GBK code, so each whole line is replaced,
    // and the replacement carries no time stamp.
    write_console_line(QStringLiteral("[线程-01] [[😀]] 更新完成。"));
    write_console_line(QStringLiteral("[WIKI] 한국어"));
    const QString out = QString::fromLocal8Bit(testing::internal::GetCapturedStdout().c_str());
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // The time varies, so only its shape is matched. The stamp joins the line's own tag without a
    // space.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]\\[线程-01\\] \\[\\[首页\\]\\] 更新完成。$"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("** 本LOG中有无法显示的字符 **"));
    EXPECT_EQ(lines[2], QStringLiteral("** 本LOG中有无法显示的字符 **"));
}

TEST(ConsoleLine, GbkCheck) {
    // Corner brackets and full-width punctuation belong to GBK as well as the Chinese characters
    // and ASCII.
    EXPECT_TRUE(gbk_can_encode(QStringLiteral("中文「」，。abc")));
    EXPECT_FALSE(gbk_can_encode(QStringLiteral("😀")));
}

}  // namespace
}  // namespace zelvo
