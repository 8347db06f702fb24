// Which servers the transport trusts: the system's store plus the extra
// bundle of ca_bundle, read from a folder whose name is not ASCII. A
// certificate that neither trusts is refused.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "httplib.h"
#include "net/http_transport.h"

namespace zelvo::test {
namespace {

// A self-signed certificate for localhost, made in memory.
struct LocalCertificate {
    LocalCertificate() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (const char* ext : {"subjectAltName", "basicConstraints"}) {
            const char* value = std::string(ext) == "subjectAltName" ? "DNS:localhost" : "CA:TRUE";
            X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, value);
            X509_add_ext(cert, e, -1);
            X509_EXTENSION_free(e);
        }
        X509_sign(cert, key, EVP_sha256());
    }
    ~LocalCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    QByteArray pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        QByteArray out(data, static_cast<int>(n));
        BIO_free(bio);
        return out;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

// An HTTPS server on loopback with `cert`, answering "ok" to every GET,
// serving until it goes out of scope.
struct ServedHttps {
    explicit ServedHttps(const LocalCertificate& cert) : server(cert.cert, cert.key) {
        server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return;
        serving = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServedHttps() {
        server.stop();
        if (serving.joinable()) serving.join();
    }
    int port() const { return port_; }

    httplib::SSLServer server;
    std::thread serving;

private:
    int port_ = -1;
};

std::string write_file(const QString& folder, const QString& name, const QByteArray& bytes) {
    QFile f(QDir(folder).filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName().toStdString();
}

TEST(CaTrust, ExtraBundleInANonAsciiFolderIsTrustedAndNothingElse) {
    LocalCertificate served;
    LocalCertificate other;
    ServedHttps https(served);
    const int port = https.port();
    ASSERT_GT(port, 0);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("证书 文件夹 🙂"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string right = write_file(folder, QStringLiteral("本机.pem"), served.pem());
    const std::string wrong = write_file(folder, QStringLiteral("别的.pem"), other.pem());

    struct Case {
        const char* name;
        std::string bundle;
        bool ok;
    };
    const Case cases[] = {
        {"no extra bundle: a self-signed server is refused", "", false},
        {"a bundle of another certificate: refused", wrong, false},
        {"the server's certificate as the extra bundle: trusted", right, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTransport t(c.bundle);
        HttpRequest r;
        r.url = "https://localhost:" + std::to_string(port) + "/api.php";
        r.timeout_seconds = 10;
        const HttpResponse resp = t.perform(r);
        EXPECT_EQ(resp.ok, c.ok) << resp.error;
        if (c.ok) {
            EXPECT_EQ(resp.status, 200);
            EXPECT_EQ(resp.body, "ok");
        } else {
            EXPECT_EQ(resp.failure, NetFailure::Certificate) << resp.error;
        }
    }
}

// A new transport resumes the TLS session an earlier one made with the same
// trust, instead of a full handshake; a transport that does not trust the
// server is still refused, also once that session is cached.
TEST(CaTrust, LaterTransportsResumeTheSessionOnlyUnderTheSameTrust) {
    LocalCertificate served;
    LocalCertificate other;
    ServedHttps https(served);
    const int port = https.port();
    ASSERT_GT(port, 0);

    QTemporaryDir dir;
    const std::string right = write_file(dir.path(), QStringLiteral("resume.pem"), served.pem());
    const std::string wrong = write_file(dir.path(), QStringLiteral("other.pem"), other.pem());
    auto fetch = [&](const std::string& bundle) {
        HttpTransport t(bundle);
        HttpRequest r;
        r.url = "https://localhost:" + std::to_string(port) + "/api.php";
        r.timeout_seconds = 10;
        return t.perform(r);
    };
    SSL_CTX* ctx = https.server.ssl_context();
    ASSERT_NE(ctx, nullptr);

    const HttpResponse first = fetch(right);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(SSL_CTX_sess_hits(ctx), 0);
    const HttpResponse second = fetch(right);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.body, "ok");
    EXPECT_EQ(SSL_CTX_sess_hits(ctx), 1) << "the second transport made a full handshake";

    for (const std::string& bundle : {std::string(), wrong}) {
        SCOPED_TRACE(bundle.empty() ? "no extra bundle" : "another certificate's bundle");
        const HttpResponse refused = fetch(bundle);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.failure, NetFailure::Certificate) << refused.error;
    }
    EXPECT_EQ(SSL_CTX_sess_hits(ctx), 1);
}

}  // namespace
}  // namespace zelvo::test
