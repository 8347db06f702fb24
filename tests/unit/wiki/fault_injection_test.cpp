// A 1,000-edit run through the facade, several workers and the fake clock,
// against a wiki that answers with a seeded random mix of faults. More kinds
// of fault are one more row of kFaults.
#include <functional>
#include <random>
#include <unordered_map>

#include "client_fixture.h"

namespace zelvo::test {
namespace {

struct Fault {
    const char* name;
    int weight;
    // The most times one item meets this fault: kinds that use up the item's
    // own retries (or a send's attempts) must stay below those bounds.
    int cap_per_item;
    // Writes the answer; returns the Retry-After it asked for, in seconds.
    std::function<int(httplib::Response&, std::mt19937&)> answer;
    const char* line;  // part of the log line each occurrence writes; null: none
};

int with_retry_after(httplib::Response& res, std::mt19937& rng, int most) {
    const int seconds = std::uniform_int_distribution<int>(1, most)(rng);
    res.set_header("Retry-After", std::to_string(seconds));
    return seconds;
}

const std::vector<Fault>& faults() {
    static const std::vector<Fault> rows = {
        {"maxlag", 10, 1000,
         [](httplib::Response& res, std::mt19937& rng) {
             const int s = with_retry_after(res, rng, 10);
             reply_json(
                 res,
                 R"({"error":{"code":"maxlag","info":"Waiting for db1: 6 seconds lagged","lag":6}})");
             return s;
         },
         "maxlag"},
        {"429", 8, 1000,
         [](httplib::Response& res, std::mt19937& rng) {
             const int s = with_retry_after(res, rng, 30);
             res.status = 429;
             return s;
         },
         "429，"},
        {"503 with Retry-After", 8, 1000,
         [](httplib::Response& res, std::mt19937& rng) {
             const int s = with_retry_after(res, rng, 60);
             res.status = 503;
             return s;
         },
         "503，服务器暂时不可用"},
        {"readonly", 5, 1000,
         [](httplib::Response& res, std::mt19937&) {
             reply_json(
                 res,
                 R"({"error":{"code":"readonly","info":"The wiki is currently in read-only mode"}})");
             return 0;
         },
         "只读"},
        {"ratelimited", 5, 2,
         [](httplib::Response& res, std::mt19937&) {
             reply_json(res, R"({"error":{"code":"ratelimited","info":"slow down"}})");
             return 0;
         },
         "超过限定的操作频率"},
        // A stale token: one fresh token serves every worker, no line, no loss.
        {"badtoken", 5, 1,
         [](httplib::Response& res, std::mt19937&) {
             reply_json(res, R"({"error":{"code":"badtoken","info":"Invalid CSRF token."}})");
             return 0;
         },
         nullptr},
        {"dropped connection", 8, 3,
         [](httplib::Response& res, std::mt19937&) {
             res.set_content_provider(
                 64, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                     sink.write("{\"edit\":", 8);
                     return false;  // the connection closes with the body unfinished
                 });
             return 0;
         },
         "连接中断"},
    };
    return rows;
}

constexpr int kSuccessWeight = 56;
constexpr int kEdits = 1000;
constexpr unsigned kSeed = 20261214;

// The title of the item whose line a worker wrote last; every wait that a
// server asked for is preceded by such a line on the same thread.
thread_local QString t_current_title;

class TitleTrackingRunner : public RecordingOutput {
public:
    void log(const QString& line) override {
        const int at = line.indexOf(QStringLiteral("操作[["));
        if (at >= 0) {
            const int end = line.indexOf(QStringLiteral("]]"), at);
            t_current_title = line.mid(at + 4, end - at - 4);
        }
        RecordingOutput::log(line);
    }
};

struct ItemState {
    std::mt19937 rng;
    std::map<std::string, int> met;
    bool done = false;
    std::string text;
    long long owed_ms = 0;    // Retry-After of the last answer
    long long waited_ms = 0;  // waits of its worker since then
};

TEST(FaultInjection, ThousandEditsUnderAMixOfFaults) {
    ScriptedServer server;
    server.use_for_facades();
    TitleTrackingRunner runner;
    auto clock = std::make_shared<FakeClock>();

    std::mutex m;
    std::unordered_map<std::string, ItemState> items;
    std::map<std::string, int> served;
    int sent_after_success = 0, sooner_than_asked = 0;

    clock->on_wait([&](long long ms) {
        std::lock_guard<std::mutex> lock(m);
        auto it = items.find(t_current_title.toStdString());
        if (it != items.end()) it->second.waited_ms += ms;
    });
    int token_fetches = 0;
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        const std::string title = r.param("title");
        std::lock_guard<std::mutex> lock(m);
        if (r.param("meta") == "tokens") {
            ++token_fetches;
            reply_json(
                res,
                nlohmann::json{
                    {"query",
                     {{"tokens", {{"csrftoken", "t" + std::to_string(token_fetches) + "+\\"}}}}}}
                    .dump());
            return;
        }
        auto found = items.find(title);
        if (found == items.end()) {
            found = items.emplace(title, ItemState{}).first;
            found->second.rng.seed(kSeed ^ static_cast<unsigned>(std::hash<std::string>()(title)));
        }
        ItemState& item = found->second;
        if (item.done) ++sent_after_success;
        if (item.waited_ms < item.owed_ms) ++sooner_than_asked;
        item.owed_ms = item.waited_ms = 0;

        int total = kSuccessWeight;
        for (const Fault& f : faults()) total += f.weight;
        int pick = std::uniform_int_distribution<int>(0, total - 1)(item.rng);
        for (const Fault& f : faults()) {
            if (pick < f.weight) {
                if (item.met[f.name] >= f.cap_per_item) break;
                ++item.met[f.name];
                ++served[f.name];
                item.owed_ms = 1000LL * f.answer(res, item.rng);
                return;
            }
            pick -= f.weight;
        }
        item.done = true;
        item.text = r.param("text");
        reply_json(res, nlohmann::json{{"edit",
                                        {{"result", "Success"}, {"title", title}, {"newrevid", 2}}}}
                            .dump());
    });

    auto wiki = std::make_unique<WikiClient>(QStringLiteral("test"), QString(), nullptr, &runner);
    wiki->set_clock(clock);
    wiki->set_sleep_time(0);
    wiki->set_thread_number(4);
    wiki->set_timeout(10);
    for (int i = 0; i < kEdits; ++i)
        wiki->edit(QStringLiteral("页面%1").arg(i), QStringLiteral("第%1页的内容").arg(i));
    wiki->wait_threads();

    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(items.size(), static_cast<size_t>(kEdits));
    for (int i = 0; i < kEdits; ++i) {
        const std::string title = QStringLiteral("页面%1").arg(i).toStdString();
        EXPECT_TRUE(items[title].done) << title;
        EXPECT_EQ(items[title].text, QStringLiteral("第%1页的内容").arg(i).toStdString()) << title;
    }
    EXPECT_EQ(sent_after_success, 0);
    EXPECT_EQ(sooner_than_asked, 0);
    EXPECT_EQ(runner.count(QStringLiteral("更新完成")), kEdits);
    EXPECT_EQ(runner.steps(), kEdits);
    EXPECT_EQ(runner.count(QStringLiteral("[错误]")), 0);
    for (const Fault& f : faults()) {
        SCOPED_TRACE(f.name);
        EXPECT_GT(served[f.name], 0);  // the mix really met every kind
        if (f.line) {
            EXPECT_EQ(runner.count(QString::fromUtf8(f.line)), served[f.name]);
        }
    }
    // Workers that met a stale token at once share one fresh token.
    EXPECT_GE(token_fetches, 1);
    EXPECT_LE(token_fetches, served["badtoken"]);
}

}  // namespace
}  // namespace zelvo::test
