// The profile answer a sign-in ends with: what makes it usable, and the
// description of each fault that fills "获取用户信息失败，错误信息：%s".
#include <gtest/gtest.h>

#include "wiki/account_sign_in.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {

TEST(AccountSignIn, AProfileNeedsANameAndAWholeNumberId) {
    struct Case {
        const char* name;
        std::optional<Json> answer;
        const char* fault;  // empty: usable
    };
    const Case cases[] = {
        {"usable", Json{{"profile", {{"name", "甲"}, {"id", 7}}}}, ""},
        {"no answer", std::nullopt, "未收到用户信息的回应"},
        {"not an object", Json::array(), "未收到用户信息的回应"},
        {"the server's error", Json{{"error", {{"code", "badtoken"}, {"info", "坏"}}}},
         "服务器返回错误 badtoken：坏"},
        {"no profile", Json::object(), "回应中没有用户资料（profile）"},
        {"no name", Json{{"profile", {{"id", 7}}}}, "用户资料中没有用户名（name）"},
        {"an id that is text", Json{{"profile", {{"name", "甲"}, {"id", "7"}}}},
         "用户资料中没有用户编号（id）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profile_fault(c.answer), QString::fromUtf8(c.fault));
    }
}

}  // namespace
