// An answer nested deeper than any real API answer fails its command with a
// clear line instead of ending the program.
#include <string>

#include "client_fixture.h"

namespace zelvo::test {
namespace {

using DeepAnswerTest = ClientTest;

TEST_F(DeepAnswerTest, IsAFailedCommandWithALine) {
    int n = 0;
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        if (n++ == 0)
            reply_json(res,
                       "{\"edit\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
        else
            reply_json(res, R"({"edit":{"result":"Success","title":"首页","newrevid":2}})");
    });
    auto wiki = facade();
    wiki->edit(q("首页"), q("text"));
    wiki->edit(q("首页"), q("text"));
    wiki->wait_threads();
    const std::vector<QString> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], q("[线程-01] 指令执行出错。指令类型：edit，标题：[首页]（JSON 嵌套超过 256 "
                        "层，拒绝读取）"));
    EXPECT_EQ(got[1], q("[线程-01] [[首页]] 更新完成。"));
}

}  // namespace
}  // namespace zelvo::test
