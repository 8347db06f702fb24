// The transport under hostile or broken servers: answers that never end,
// Stop in the middle of a transfer, bodies that inflate past the limit,
// TLS, DNS and connection failures told apart, and cookies taken only from
// answers with status 200.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "answer_gate.h"
#include "net/http_transport.h"
#include "scripted_server.h"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class TransportFaults : public ::testing::Test {
protected:
    ~TransportFaults() override { gate->release(); }
    std::string url(const std::string& path = "/api.php") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // Declared before the server, so it outlives the server's handler threads.
    std::shared_ptr<AnswerGate> gate = AnswerGate::make();
    ScriptedServer server;
};

TEST_F(TransportFaults, StopEndsATransferInFlight) {
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        gate->hold(std::chrono::seconds(30));
        res.set_content("late", "text/plain");
    });
    std::atomic_bool stop{false};
    HttpTransport t;
    t.set_stop_flag(&stop);
    HttpRequest r;
    r.url = url();
    r.timeout_seconds = 60;
    std::thread stopper([&] {
        gate->wait_entered(std::chrono::seconds(20));
        stop = true;
    });
    const auto start = Clock::now();
    const HttpResponse resp = t.perform(r);
    stopper.join();
    EXPECT_FALSE(resp.ok);
    EXPECT_EQ(resp.failure, NetFailure::Stopped);
    EXPECT_LT(seconds_since(start), 10.0);  // far below the 60 s limit
}

TEST_F(TransportFaults, SlowAnswersAreBoundedByTheTimeOut) {
    struct Case {
        const char* name;
        bool drip;  // one byte a second, else silence
    };
    for (const Case c : {Case{"drip-feed", true}, Case{"never answers", false}}) {
        SCOPED_TRACE(c.name);
        server.on([&](const RecordedRequest&, httplib::Response& res) {
            if (!c.drip) {
                gate->hold(std::chrono::seconds(8));
                return;
            }
            res.set_chunked_content_provider(
                "application/json", [](size_t offset, httplib::DataSink& sink) {
                    if (offset > 8) return false;
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    return sink.write("{", 1);
                });
        });
        HttpTransport t;
        HttpRequest r;
        r.url = url();
        r.timeout_seconds = 2;
        const auto start = Clock::now();
        const HttpResponse resp = t.perform(r);
        EXPECT_FALSE(resp.ok);
        EXPECT_EQ(resp.failure, NetFailure::Timeout);
        EXPECT_LT(seconds_since(start), 7.0);
    }
}

std::string deflate_zeros(z_stream* z, size_t count, int flush) {
    const std::string zeros(count, '\0');
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z->avail_in = static_cast<uInt>(zeros.size());
    std::string out;
    char buf[1 << 16];
    do {
        z->next_out = reinterpret_cast<Bytef*>(buf);
        z->avail_out = sizeof buf;
        deflate(z, flush);
        out.append(buf, sizeof buf - z->avail_out);
    } while (z->avail_out == 0 || z->avail_in > 0);
    return out;
}

z_stream gzip_stream() {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    return z;
}

std::string gzip_of_zeros(size_t count) {
    z_stream z = gzip_stream();
    std::string out = deflate_zeros(&z, count, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A gzip body that inflates to `mib` MiB of zeros. After a full flush the
// compressor starts afresh, so every further MiB compresses to the same
// bytes: one such piece, repeated, makes the bomb without compressing
// gigabytes. Its trailer is left out; nobody may read that far.
std::string gzip_bomb(long long mib) {
    z_stream z = gzip_stream();
    std::string out = deflate_zeros(&z, 1 << 20, Z_FULL_FLUSH);
    const std::string piece = deflate_zeros(&z, 1 << 20, Z_FULL_FLUSH);
    EXPECT_EQ(deflate_zeros(&z, 1 << 20, Z_FULL_FLUSH), piece);
    deflateEnd(&z);
    out.reserve(out.size() + piece.size() * static_cast<size_t>(mib));
    for (long long i = 1; i < mib; ++i) out += piece;
    return out;
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST_F(TransportFaults, CompressedBodyIsCountedDecodedAndCutOffAtTheLimit) {
    const std::string bomb = gzip_bomb(2048);  // 2 GiB once inflated
    ASSERT_LT(bomb.size(), 16u << 20);
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/octet-stream");
    });
    const long before = peak_rss_kib();
    HttpTransport t;
    HttpRequest r;
    r.url = url();
    r.timeout_seconds = 60;
    const HttpResponse resp = t.perform(r);  // the default limit: 64 MiB
    EXPECT_FALSE(resp.ok);
    EXPECT_EQ(resp.failure, NetFailure::TooLarge);
    EXPECT_TRUE(resp.body.empty());
    EXPECT_LT(peak_rss_kib() - before, 512L * 1024);  // never near the 2 GiB

    r.max_body_bytes = 4LL << 30;  // a body below the limit still comes through decoded
    server.on([&](const RecordedRequest&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzip_of_zeros(1000), "application/octet-stream");
    });
    const HttpResponse small = t.perform(r);
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(small.body, std::string(1000, '\0'));
}

TEST_F(TransportFaults, HeadersAndReasonOfTheAnswer) {
    server.on([](const RecordedRequest&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://other.invalid/api.php");
        res.set_header("Retry-After", "7");
    });
    HttpTransport t;
    HttpRequest r;
    r.url = url();
    const HttpResponse resp = t.perform(r);
    ASSERT_TRUE(resp.ok);
    EXPECT_EQ(resp.status, 302);  // not followed
    EXPECT_EQ(resp.header("location"), "http://other.invalid/api.php");
    EXPECT_EQ(resp.header("retry-after"), "7");
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(standard_reason(503), "Service Unavailable");
    EXPECT_EQ(standard_reason(429), "Too Many Requests");
}

// An answer whose status line has no reason phrase (as over HTTP/2): the
// standard phrase of the status stands in.
TEST(TransportRaw, EmptyReasonPhraseFallsBackToTheStandardOne) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread serve([fd] {
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        const char answer[] = "HTTP/1.1 503\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(c, answer, sizeof answer - 1);
        close(c);
    });
    HttpTransport t;
    HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api.php";
    r.timeout_seconds = 5;
    const HttpResponse resp = t.perform(r);
    serve.join();
    close(fd);
    ASSERT_TRUE(resp.ok);
    EXPECT_EQ(resp.status, 503);
    EXPECT_EQ(resp.reason, "Service Unavailable");
}

int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A self-signed certificate for 127.0.0.1, made in memory.
struct SelfSigned {
    SelfSigned() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

TEST(TransportFailures, EachCauseIsToldApart) {
    SelfSigned tls;
    httplib::SSLServer https(tls.cert, tls.key);
    https.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    const int tls_port = https.bind_to_any_port("127.0.0.1");
    std::thread tls_thread([&] { https.listen_after_bind(); });
    while (!https.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    struct Case {
        const char* name;
        std::string url;
        NetFailure failure;
    };
    const Case cases[] = {
        {"self-signed certificate", "https://127.0.0.1:" + std::to_string(tls_port) + "/api.php",
         NetFailure::Certificate},
        {"name that does not resolve", "http://wiki.zelvo-test.invalid/api.php",
         NetFailure::Resolve},
        {"closed port", "http://127.0.0.1:" + std::to_string(closed_port()) + "/api.php",
         NetFailure::Connect},
    };
    HttpTransport t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r;
        r.url = c.url;
        r.timeout_seconds = 10;
        const HttpResponse resp = t.perform(r);
        EXPECT_FALSE(resp.ok);
        EXPECT_EQ(resp.failure, c.failure) << resp.error;
        EXPECT_FALSE(resp.error.empty());
    }
    https.stop();
    tls_thread.join();
}

// Only an answer with status 200 changes the shared jar: an error page from
// a proxy must not replace (or end) the session of every worker.
TEST_F(TransportFaults, OnlyStatus200AnswersChangeTheJar) {
    server.on([](const RecordedRequest& r, httplib::Response& res) {
        const std::string path = r.path;
        if (path == "/proxy-error") {
            res.status = 503;
            res.set_header("Set-Cookie", "session=evil; Path=/");
        } else if (path == "/expire-on-error") {
            res.status = 502;
            res.set_header("Set-Cookie", "session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
        } else if (path == "/renew") {
            res.set_header("Set-Cookie", "session=renewed; Path=/");
            res.set_header("Set-Cookie", "extra=1; Path=/");
        } else if (path == "/logout") {
            res.set_header("Set-Cookie", "extra=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
        }
        res.set_content(r.header("Cookie"), "text/plain");
    });
    auto jar = std::make_shared<CookieJar>();
    Cookie good;
    good.name = "session";
    good.value = "good";
    good.domain = "127.0.0.1";
    jar->set_cookies({good});
    auto value_of = [&](const std::string& name) {
        for (const Cookie& c : jar->cookies())
            if (c.name == name) return c.value;
        return std::string("<none>");
    };
    HttpTransport t;
    t.set_cookie_jar(jar);
    auto get = [&](const std::string& path) {
        HttpRequest r;
        r.url = url(path);
        return t.perform(r);
    };

    EXPECT_EQ(get("/proxy-error").status, 503);
    EXPECT_EQ(value_of("session"), "good");
    EXPECT_EQ(get("/expire-on-error").status, 502);
    EXPECT_EQ(value_of("session"), "good");
    EXPECT_EQ(get("/echo").body, "session=good");  // the error pages left no trace

    EXPECT_EQ(get("/renew").status, 200);
    EXPECT_EQ(value_of("session"), "renewed");
    EXPECT_EQ(value_of("extra"), "1");
    EXPECT_EQ(get("/logout").status, 200);
    EXPECT_EQ(value_of("extra"), "<none>");
    EXPECT_EQ(value_of("session"), "renewed");
}

}  // namespace
}  // namespace zelvo::test
