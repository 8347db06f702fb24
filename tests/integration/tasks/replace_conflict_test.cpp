// The replace order while another account edits a page between the batched
// read the rules ran on and the page's write: that edit stays, the page is a
// conflict, and the pages around it are replaced as usual.
#include <QDateTime>
#include <QTemporaryDir>

#include "app/stored_keys.h"
#include "cli_harness.h"
#include "harness.h"
#include "replace/replace_rule.h"
#include "tasks/replace_task.h"

using namespace wbt;
using zelvo::test::FarmRole;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The workers' lines; the first page's saved edit lets the other account in
// before the second page's write (one worker: the writes go in order).
class RacingLink : public zelvo::test::RecordingOutput {
public:
    std::string first, second;
    std::atomic_bool raced{false};
    void log(const QString& line) override {
        zelvo::test::RecordingOutput::log(line);
        if (!raced && line.contains(QStringLiteral("[[%1]] 更新完成").arg(Q(first)))) {
            raced = true;
            edit_as_other_account(second, "他人的旧词");
        }
    }
};

TEST(ReplaceConflict, AnEditBetweenReadAndWriteIsAConflictAndStays) {
    WBT_FARM_OR_SKIP();
    ASSERT_TRUE(other_account()) << "the second account could not sign in";
    const std::string base = "Rpc" + std::to_string(QDateTime::currentMSecsSinceEpoch());
    const std::string a = base + "/A", b = base + "/B", c = base + "/C";
    seed({{a, "旧词一"}, {b, "旧词二"}, {c, "旧词三"}});
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("titles.txt"));
    zelvo::test::write_bytes(list, Q(a + "\n" + b + "\n" + c).toUtf8());
    zelvo::replace::Rule r;
    r.find = "旧词";
    r.replace = "新词";
    const auto rec = record({{"order", "批量替换"},
                             {"replace_mode", 3},
                             {"replace_mode_text", list.toStdString()},
                             {"replace_rules", zelvo::replace::rules_to_json({r})}});
    RacingLink workers;
    workers.first = a;
    workers.second = b;
    auto run = run_task(zelvo::wiki_replace, rec, [&](zelvo::WikiClient& wiki) {
        wiki.set_thread_number(1);
        wiki.set_project(&workers);
    });
    EXPECT_TRUE(run.ok) << run.link->dump();
    EXPECT_TRUE(workers.raced) << workers.dump();
    EXPECT_EQ(page_text(a), "新词一");
    EXPECT_EQ(page_text(b), "他人的旧词");
    EXPECT_EQ(page_text(c), "新词三");
    EXPECT_TRUE(run.link->contains(
        QStringLiteral("[[%1]] 编辑冲突：页面在读取后已被他人修改，本次未保存。").arg(Q(b))))
        << run.link->dump() << workers.dump();
}

}  // namespace
