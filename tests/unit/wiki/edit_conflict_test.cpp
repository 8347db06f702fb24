// The template-slot merge against a page that someone else changes between
// the merge's read and its write: the wiki refuses the write, the merge reads
// again and merges into the fresh text once; a second refusal is a failure.
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <optional>

#include "client_fixture.h"
#include "revision_answer.h"
#include "tasks/template_slot_edit.h"

namespace zelvo::test {
namespace {

// Stands in the sources for an answer that holds no page. The leading control character keeps it
// apart from the page texts used in the cases.
const char* kBroken = "\x01 broken answer";

// One scripted exchange: what the server answers, then what the merge must send, print and leave
// on disk.
struct ConflictCase {
    const char* name;
    // nullopt is a page that does not exist. The list must not be empty, since the script indexes
    // up to size() - 1.
    std::vector<std::optional<std::string>> sources;  // one per read; the last repeats
    int refusals;                                     // writes refused before one succeeds
    const char* refusal;                              // the refusing error code
    bool ok;
    // Refused writes count too, so one conflict followed by success lists two texts.
    std::vector<std::string> writes;  // text of each write
    std::vector<QString> lines;
    bool mirror_written;
};

// Read times and revision times lie a minute apart, so a request that carries the wrong one of the
// two is noticed. The number fills a single digit, which limits a case to ten reads.
std::string read_time(int n) { return "2026-01-02T03:05:0" + std::to_string(n) + "Z"; }
std::string revision_time(int n) { return "2026-01-02T03:04:0" + std::to_string(n) + "Z"; }

class EditConflictTest : public ClientTest {
protected:
    // Reads give the case's sources in turn, each as a revision of its own.
    void script(const ConflictCase& c) {
        // The case is captured by value, so the handler keeps its own copy for as long as the
        // server holds it.
        server.on([this, c](const RecordedRequest& r, httplib::Response& res) {
            if (r.method == "GET") {
                // The read number fixes everything about the answer: read 0 gives revision 100 and
                // read 1 gives revision 101, which is how the test later tells which read a write
                // was based on.
                const int n = reads_++;
                const auto& source =
                    c.sources[std::min<size_t>(static_cast<size_t>(n), c.sources.size() - 1)];
                if (source && *source == kBroken) {
                    reply_json(res, R"({"batchcomplete":true})");
                } else {
                    reply_json(res, revision_answer(r.param("titles"), source, revision_time(n),
                                                    read_time(n), 100 + n));
                }
                return;
            }
            // With refusals at 1, the first write compares 0 < 1 and is refused; the second
            // compares 1 < 1 and succeeds.
            if (writes_++ < c.refusals) {
                reply_json(res, std::string(R"({"error":{"code":")") + c.refusal +
                                    R"(","info":"refused"}})");
            } else {
                reply_json(res, R"({"edit":{"result":"Success","title":"Page"}})");
            }
        });
    }

    std::atomic<int> reads_{0};
    std::atomic<int> writes_{0};
};

// Each case makes a single rebuilt_edit call and then checks it from outside: the requests the
// server recorded, the lines printed and the mirror file. In these cases the mirror is written
// exactly when the call succeeds, also when the second read shows that nothing is left to change
// and no further write is sent.
TEST_F(EditConflictTest, ReadAgainOnceThenGiveUp) {
    const QString kConflictAgain =
        q("[线程] [[Page]] 编辑冲突：页面在读取后已被他人修改，重新读取后再次合并。");
    const QString kGiveUp =
        q("[线程][错误] [[Page]] 编辑冲突：页面在读取后已被他人修改，本次未保存。");
    const ConflictCase cases[] = {
        {"no conflict",
         {"A {{Box|old}} B"},
         0,
         "editconflict",
         true,
         {"A {{Box|new}} B"},
         {q("[线程] [[Page]] 更新完成。")},
         true},
        {"one conflict: merged into the fresh text",
         {"A {{Box|old}} B", "他人 {{Box|old}} B"},
         1,
         "editconflict",
         true,
         {"A {{Box|new}} B", "他人 {{Box|new}} B"},
         {kConflictAgain, q("[线程] [[Page]] 更新完成。")},
         true},
        {"two conflicts: no third write",
         {"A {{Box|old}} B", "他人 {{Box|old}} B"},
         2,
         "editconflict",
         false,
         {"A {{Box|new}} B", "他人 {{Box|new}} B"},
         {kConflictAgain, kGiveUp},
         false},
        {"created by someone else after a read that found none",
         {std::nullopt, "他人 {{Box|x}}"},
         1,
         "articleexists",
         true,
         {"whole", "他人 {{Box|new}}"},
         {kConflictAgain, q("[线程] [[Page]] 更新完成。")},
         true},
        {"the other change already holds ours",
         {"A {{Box|old}}", "A {{Box|new}}"},
         1,
         "editconflict",
         true,
         {"A {{Box|new}}"},
         {kConflictAgain, q("[线程] [[Page]] 无改动。")},
         true},
        {"any other refusal is reported, not retried",
         {"A {{Box|old}} B"},
         1,
         "protectedpage",
         false,
         {"A {{Box|new}} B"},
         {q("[线程][错误] 发生错误！错误代号：protectedpage，错误信息：页面受保护，账号没有编辑它"
            "的权限。原文：refused")},
         false},
        {"a read that cannot be trusted sends nothing",
         {kBroken},
         0,
         "editconflict",
         false,
         {},
         {},
         false},
    };
    for (const ConflictCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fixture, server and counters are shared by all cases, so printed lines and counts are
        // reset before the new script goes in. The server's request log is not cleared; its
        // present length marks where this case begins.
        runner.clear();
        reads_ = 0;
        writes_ = 0;
        script(c);
        const size_t before = server.request_count();
        QTemporaryDir dir;
        const QString mirror = dir.filePath(q("page.txt"));
        auto worker = poster(std::make_shared<WorkQueue>(), std::make_shared<ResultQueue>());
        WorkItem item;
        // The text "whole" is what gets written when the read finds no page; on an existing page
        // only the Box template is replaced.
        item.data = {{"action", "merge_template_edit"},  {"title", "Page"}, {"text", "whole"},
                     {"filepath", mirror.toStdString()}, {"token", "t+\\"}, {"summary", "摘要"}};
        item.rebuild = std::make_shared<const TemplateSlotEdit>(
            Json{{"Box", {{"0", "{{Box|new}}"}}}}, QStringLiteral("whole"));
        EXPECT_EQ(worker->rebuilt_edit(item), c.ok);

        std::vector<RecordedRequest> reads, writes;
        const auto all = server.requests();
        // Everything that is not a GET counts as a write, so an unexpected request of another kind
        // would show up in the comparison of texts.
        for (size_t i = before; i < all.size(); ++i)
            (all[i].method == "GET" ? reads : writes).push_back(all[i]);
        std::vector<std::string> texts;
        for (const RecordedRequest& w : writes) texts.push_back(w.form.at("text"));
        EXPECT_EQ(texts, c.writes);
        // Each write rests on the read just before it.
        ASSERT_GE(reads.size(), writes.size());
        // Write i is matched with read i. There may be one read more than writes, as when the
        // fresh text already holds the change or the only read is broken.
        for (size_t i = 0; i < writes.size(); ++i) {
            // True when read i found no page. The index stops at the last source, the same way the
            // script repeats it.
            const bool created = !c.sources[std::min(i, c.sources.size() - 1)];
            // The revision id alone names the base: with basetimestamp the wiki
            // forgives a conflict with an edit saved within the base's second.
            EXPECT_EQ(writes[i].form.count("basetimestamp"), 0u);
            // A page being created has no revision to build on, so it sends no base; otherwise the
            // base is the revision of the latest read, 101 for a second write.
            EXPECT_EQ(writes[i].form.count("baserevid"), created ? 0u : 1u);
            if (!created) {
                EXPECT_EQ(writes[i].form.at("baserevid"), std::to_string(100 + i));
            }
            // This is the time of the read, not of the revision, and it must move on with the
            // second read: write 1 carries 03:05:01.
            EXPECT_EQ(writes[i].form.at("starttimestamp"), read_time(static_cast<int>(i)));
            // Exactly one of the two flags goes along. createonly makes the wiki refuse if the
            // page has appeared since the read, and nocreate makes it refuse if the page has gone.
            EXPECT_EQ(writes[i].form.count(created ? "createonly" : "nocreate"), 1u);
            EXPECT_EQ(writes[i].form.count(created ? "nocreate" : "createonly"), 0u);
        }
        // An empty list marks the broken read: one error line is still required, but only its
        // beginning is compared.
        if (c.lines.empty()) {
            ASSERT_EQ(runner.lines().size(), 1u);
            EXPECT_TRUE(runner.lines()[0].startsWith(q("[线程][错误] [[Page]] 源代码读取出错：")))
                << runner.lines()[0].toStdString();
        } else {
            EXPECT_EQ(runner.lines(), c.lines);
        }
        EXPECT_EQ(QFile::exists(mirror), c.mirror_written);
    }
}

}  // namespace
}  // namespace zelvo::test
