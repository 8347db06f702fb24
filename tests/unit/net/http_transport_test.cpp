// The libcurl transport: encoding, request shapes, reason phrases, cookies
// shared through one jar, and failures without an answer.
#include <gtest/gtest.h>

#include "net/http_transport.h"
#include "scripted_server.h"

namespace zelvo::test {
namespace {

TEST(UrlEncode, KeepsUnreservedAndGivenCharacters) {
    EXPECT_EQ(url_encode("A b/c:d"), "A%20b%2Fc%3Ad");
    EXPECT_EQ(url_encode("A b/c", "/"), "A%20b/c");
    EXPECT_EQ(url_encode("首页~_.-"), "%E9%A6%96%E9%A1%B5~_.-");
    EXPECT_EQ(build_query({{"token", "ab+\\"}, {"t", "a&b=c"}}), "token=ab%2B%5C&t=a%26b%3Dc");
}

class TransportTest : public ::testing::Test {
protected:
    std::string url(const std::string& path = "/api.php") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    ScriptedServer server;
};

TEST_F(TransportTest, RequestKindsAndReasonPhrase) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.method == "GET") {
            res.status = 503;
            res.set_content("x", "text/plain");
        } else {
            res.set_content("ok", "text/plain");
        }
    });
    HttpTransport t;
    HttpRequest get;
    get.url = url();
    get.query = {{"a", "1 2"}};
    get.headers = {{"user-agent", "Kestrin-Tool/0.1"}};
    HttpResponse r = t.perform(get);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.reason, "Service Unavailable");

    HttpRequest form;
    form.method = HttpRequest::Method::Post;
    form.url = url();
    form.query = {{"action", "purge"}};
    r = t.perform(form);
    EXPECT_EQ(r.body, "ok");

    HttpRequest multi;
    multi.method = HttpRequest::Method::Post;
    multi.url = url();
    multi.multipart = true;
    multi.parts = {{"text", "内容", false, "", ""},
                   {"file", std::string("\0\x01png", 5), true, "images", "image/png"}};
    r = t.perform(multi);
    EXPECT_EQ(r.status, 200);

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].param("a"), "1 2");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Kestrin-Tool/0.1");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(reqs[1].body.empty());
    EXPECT_EQ(reqs[2].form.at("text"), "内容");
    EXPECT_EQ(reqs[2].form.at("file"), std::string("\0\x01png", 5));
    EXPECT_EQ(reqs[2].files.at("file"), "images|image/png");
}

TEST_F(TransportTest, OneJarServesSeveralHandles) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        if (r.path == "/set") res.set_header("Set-Cookie", "s=1; Path=/");
        res.set_content(r.header("Cookie"), "text/plain");
    });
    auto jar = std::make_shared<CookieJar>();
    HttpTransport a, b;
    a.set_cookie_jar(jar);
    b.set_cookie_jar(jar);
    HttpRequest set;
    set.url = url("/set");
    a.perform(set);
    HttpRequest echo;
    echo.url = url("/echo");
    EXPECT_EQ(b.perform(echo).body, "s=1");
    EXPECT_FALSE(jar->empty());
}

TEST_F(TransportTest, NoAnswerIsAFailure) {
    const int port = server.port();
    HttpTransport t;
    HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    server.raw().stop();
    r.timeout_seconds = 2;
    const HttpResponse resp = t.perform(r);
    EXPECT_FALSE(resp.ok);
    EXPECT_FALSE(resp.error.empty());
}

}  // namespace
}  // namespace zelvo::test
