// Sign-in through the facade against a scripted wiki: bot passwords through
// action=login, two-step codes through logincontinue, and the line that each
// kind of failure gives the user.
#include "app/program_settings.h"
#include "client_fixture.h"

namespace zelvo::test {
namespace {

using SignInTest = ClientTest;
using State = WikiClient::SignIn::State;

const char* kTokenAnswer = R"({"query":{"tokens":{"logintoken":"tok+\\"}}})";

// The wiki's answer to the sign-in request itself; the token request is answered alike.
void answer_sign_in(ScriptedServer& server, std::string answer) {
    server.on([answer](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "query") {
            res.set_header("Set-Cookie", "wikisession=abc; Path=/; HttpOnly");
            reply_json(res, kTokenAnswer);
        } else {
            reply_json(res, answer);
        }
    });
}

TEST_F(SignInTest, EachRefusalSaysWhyAndWhatNext) {
    struct Case {
        const char* user;
        const char* answer;
        std::vector<const char*> line_holds;
    };
    const Case cases[] = {
        {"Bot",
         R"({"clientlogin":{"status":"FAIL","message":"用户名或密码错误。","messagecode":"wrongpassword"}})",
         {"登录失败，请检查用户名和密码！"}},
        {"Bot",
         R"({"clientlogin":{"status":"FAIL","message":"您最近尝试登录的次数太多。请等待5分钟后再试。","messagecode":"login-throttled"}})",
         {"尝试登录的次数过多", "请等待5分钟后再试", "等待后再试"}},
        {"Bot",
         R"({"clientlogin":{"status":"FAIL","message":"您的账号已被封禁。","messagecode":"login-userblocked"}})",
         {"已被封禁", "您的账号已被封禁。", "联系维基管理员"}},
        {"Bot",
         R"({"clientlogin":{"status":"FAIL","message":"验证码无效。","messagecode":"oathauth-login-failed"}})",
         {"验证码不正确或已过期", "重新登录"}},
        {"Bot",
         R"({"clientlogin":{"status":"RESTART","message":"请从头开始登录。","messagecode":"authmanager-authn-no-local-user"}})",
         {"重新开始登录", "请从头开始登录。"}},
        {"Bot",
         R"({"clientlogin":{"status":"REDIRECT","redirecttarget":"https://sso.example/login","message":"","messagecode":""}})",
         {"转到其他网页", "https://sso.example/login", "机器人密码"}},
        {"Bot",
         R"({"clientlogin":{"status":"UI","requests":[],"message":"请更改密码。","messagecode":"resetpass-temp"}})",
         {"网页上的其他步骤", "请更改密码。"}},
        {"Bot@app",
         R"({"login":{"result":"Failed","reason":{"code":"wrongpassword","*":"用户名或密码错误。"}}})",
         {"登录失败，请检查用户名和密码！", "账号@机器人名", "Special:BotPasswords"}},
        {"Bot@app",
         R"({"login":{"result":"Failed","reason":{"code":"botpasswords-restriction-failed","*":"机器人密码限制阻止了此次登录。"}}})",
         {"IP地址范围", "机器人密码限制阻止了此次登录。"}},
        {"Bot@app",
         R"({"login":{"result":"Failed","reason":{"code":"login-throttled","*":"请等待2分钟后再试。"}}})",
         {"尝试登录的次数过多", "请等待2分钟后再试。"}},
        {"Bot@app",
         R"({"login":{"result":"Failed","reason":{"code":"botpasswords-needs-reset","*":"需要重设。"}}})",
         {"重新生成密码"}},
    };
    for (const Case& c : cases) {
        answer_sign_in(server, c.answer);
        WikiClient wiki(q("www"));
        const WikiClient::SignIn step = wiki.sign_in(q(c.user), q("Geheim-Pa55wort"));
        EXPECT_EQ(step.state, State::Failed) << c.answer;
        for (const char* part : c.line_holds)
            EXPECT_TRUE(step.message.contains(QString::fromUtf8(part)))
                << c.answer << " -> " << step.message.toStdString();
        EXPECT_FALSE(step.message.contains(q("Geheim-Pa55wort")));
        EXPECT_FALSE(wiki.cookies()) << c.answer;
    }
}

TEST_F(SignInTest, BotPasswordSignsInThroughActionLogin) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "query") {
            res.set_header("Set-Cookie", "wikisession=abc; Path=/; HttpOnly");
            reply_json(res, kTokenAnswer);
        } else if (r.param("action") == "login" && r.param("lgtoken") == "tok+\\" &&
                   r.header("Cookie").find("wikisession=abc") != std::string::npos) {
            res.set_header("Set-Cookie", "wikiUserID=7; Path=/");
            reply_json(res, R"({"login":{"result":"Success","lguserid":7,"lgusername":"Bot"}})");
        } else {
            reply_json(res, R"({"error":{"code":"unexpected","info":"wrong request"}})");
        }
    });
    testing::internal::CaptureStdout();
    WikiClient wiki(q("www"));
    const WikiClient::SignIn step =
        wiki.sign_in(q("Bot@工具"), q("abcdefghijklmnopqrstuvwxyz012345"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(step.state, State::Passed) << step.message.toStdString();
    ASSERT_TRUE(wiki.cookies());
    EXPECT_EQ(wiki.cookies()->cookies().size(), 2u);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].param("lgname"), "Bot@工具");
    EXPECT_EQ(reqs[1].param("lgpassword"), "abcdefghijklmnopqrstuvwxyz012345");
    EXPECT_FALSE(reqs[1].has("username"));
    EXPECT_EQ(out.find("abcdefghijklmnopqrstuvwxyz012345"), std::string::npos);
}

TEST_F(SignInTest, TwoStepCodeContinuesTheSignInAndAWrongCodeAsksAgain) {
    const char* ui_first =
        R"({"clientlogin":{"status":"UI","requests":[{"id":"MediaWiki\\Extension\\OATHAuth\\Auth\\TOTPAuthenticationRequest","fields":{"OATHToken":{"type":"string"}}}],"message":"请输入验证码。","messagecode":"oathauth-auth-ui"}})";
    const char* ui_again =
        R"({"clientlogin":{"status":"UI","requests":[{"id":"MediaWiki\\Extension\\OATHAuth\\Auth\\TOTPAuthenticationRequest","fields":{"OATHToken":{"type":"string"}}}],"message":"验证失败。","messagecode":"oathauth-login-failed"}})";
    server.on([&](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("action") == "query") {
            if (r.header("Cookie").find("wikisession=half") == std::string::npos)
                res.set_header("Set-Cookie", "wikisession=half; Path=/; HttpOnly");
            reply_json(res, kTokenAnswer);
            return;
        }
        const bool same_session = r.header("Cookie").find("wikisession=half") != std::string::npos;
        if (!r.has("logincontinue")) {
            reply_json(res, ui_first);
        } else if (!same_session) {
            reply_json(
                res,
                R"({"clientlogin":{"status":"FAIL","messagecode":"authmanager-authn-not-in-progress","message":"x"}})");
        } else if (r.param("OATHToken") == "123456") {
            res.set_header("Set-Cookie", "wikisession=full; Path=/; HttpOnly");
            reply_json(res, R"({"clientlogin":{"status":"PASS","username":"Bot"}})");
        } else {
            reply_json(res, ui_again);
        }
    });
    WikiClient wiki(q("www"));
    WikiClient::SignIn step = wiki.sign_in(q("Bot"), q("Geheim-Pa55wort"));
    ASSERT_EQ(step.state, State::NeedsCode);
    EXPECT_TRUE(step.message.isEmpty());
    EXPECT_FALSE(wiki.cookies());
    step = wiki.continue_sign_in(q("654321"));
    ASSERT_EQ(step.state, State::NeedsCode);
    EXPECT_TRUE(step.message.contains(QString::fromUtf8("验证码不正确或已过期")));
    step = wiki.continue_sign_in(q(" 123456 "));
    ASSERT_EQ(step.state, State::Passed) << step.message.toStdString();
    ASSERT_TRUE(wiki.cookies());
    bool full = false;
    for (const Cookie& c : wiki.cookies()->cookies()) full |= c.value == "full";
    EXPECT_TRUE(full);
    const auto reqs = server.requests();
    const RecordedRequest& last = reqs.back();
    EXPECT_EQ(last.param("action"), "clientlogin");
    EXPECT_EQ(last.param("logincontinue"), "1");
    EXPECT_EQ(last.param("OATHToken"), "123456");
    EXPECT_FALSE(last.has("password"));
}

TEST_F(SignInTest, NoAnswerNamesTheCauseAndWhatToCheck) {
    struct Case {
        const char* url_pattern;
        const char* proxy;
        std::vector<const char*> line_holds;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/{key}/", "", {"登录失败：连接被拒绝：", "检查网络连接"}},
        {"http://nosuchhost.invalid/{key}/", "", {"登录失败：无法解析主机：", "url_pattern"}},
        {"http://127.0.0.1:1/{key}/",
         "http://127.0.0.1:1",
         {"登录失败：代理服务器http://127.0.0.1:1", "[net] proxy"}},
        // The proxy's password is never shown.
        {"http://127.0.0.1:1/{key}/",
         "http://user:proxy-Geheim@127.0.0.1:1",
         {"登录失败：代理服务器http://127.0.0.1:1"}},
        {"http://127.0.0.1:1/{key}/",
         "socks5h://127.0.0.1:1",
         {"登录失败：代理服务器socks5h://127.0.0.1:1"}},
    };
    for (const Case& c : cases) {
        ProgramSettings s = ProgramSettings::current();
        s.url_pattern = q(c.url_pattern);
        s.proxy = q(c.proxy);
        s.no_proxy.clear();
        ProgramSettings::set_current(s);
        testing::internal::CaptureStdout();
        WikiClient wiki(q("www"));
        const WikiClient::SignIn step = wiki.sign_in(q("Bot"), q("Geheim-Pa55wort"));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(step.state, State::Failed);
        for (const char* part : c.line_holds)
            EXPECT_TRUE(step.message.contains(QString::fromUtf8(part)))
                << c.url_pattern << " " << c.proxy << " -> " << step.message.toStdString();
        EXPECT_FALSE(step.message.contains(q("proxy-Geheim")));
        EXPECT_EQ(out.find("proxy-Geheim"), std::string::npos);
    }
}

// A scripted server standing in for an HTTP proxy sees the request for the
// wiki's address; no_proxy sends it past the proxy.
TEST_F(SignInTest, ProxySettingCarriesEveryRequestUnlessTheHostIsExempt) {
    answer_sign_in(server, R"({"clientlogin":{"status":"PASS","username":"Bot"}})");
    struct Case {
        const char* no_proxy;
        bool through_proxy;
    };
    const Case cases[] = {{"", true},
                          {"other.localhost", true},
                          {"wiki.localhost", false},
                          {".localhost", false},
                          {"other.example, localhost", false},
                          {"*", false}};
    for (const Case& c : cases) {
        ScriptedServer proxy;
        proxy.on([](const RecordedRequest&, httplib::Response& res) {
            reply_json(res, R"({"query":{"tokens":{"logintoken":"tok+\\"}}})");
        });
        const size_t before = server.request_count();
        ProgramSettings s = ProgramSettings::current();
        // libcurl takes every *.localhost name for loopback.
        s.url_pattern = QString::fromStdString(
            "http://wiki.localhost:" + std::to_string(server.port()) + "/{key}/");
        s.proxy = QString::fromStdString("http://127.0.0.1:" + std::to_string(proxy.port()));
        s.no_proxy = q(c.no_proxy);
        ProgramSettings::set_current(s);
        WikiClient wiki(q("www"));
        wiki.sign_in(q("Bot"), q("pw"));
        if (c.through_proxy) {
            ASSERT_GE(proxy.request_count(), 1u) << c.no_proxy;
            EXPECT_EQ(server.request_count(), before) << c.no_proxy;
            EXPECT_NE(proxy.requests()[0].target.find("wiki.localhost"), std::string::npos)
                << proxy.requests()[0].target;
        } else {
            EXPECT_EQ(proxy.request_count(), 0u) << c.no_proxy;
            EXPECT_GT(server.request_count(), before) << c.no_proxy;
        }
    }
}

}  // namespace
}  // namespace zelvo::test
