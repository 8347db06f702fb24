#pragma once
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/cookie_jar.h"
#include "net/proxy_setting.h"

namespace zelvo {

using FieldList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body: a plain field, or a file part with
// a file name and a content type.
struct MultipartField {
    std::string name;
    std::string value;  // text of a plain field, bytes of a file part
    bool is_file = false;
    std::string filename;
    std::string content_type;
};

struct HttpRequest {
    enum class Method { Get, Post };
    Method method = Method::Get;
    std::string url;         // without query string
    FieldList query;         // URL-encoded (UTF-8) into the query string
    bool multipart = false;  // POST: a multipart body instead of an empty form body
    std::vector<MultipartField> parts;
    FieldList headers;  // name, value
    // Limit of this one attempt; a value of 0 or less takes the default, so
    // that no transfer waits without end.
    long timeout_seconds = 30;
    // Largest body accepted, counted after decoding (a small gzip answer may
    // inflate to gigabytes); a longer one is cut off as a failure.
    std::int64_t max_body_bytes = 64LL * 1024 * 1024;
};

constexpr long kDefaultTimeoutSeconds = 30;

// Why no answer came, by libcurl's result code.
enum class NetFailure {
    None,
    Timeout,
    Certificate,  // the peer's certificate could not be verified
    Resolve,      // the host name did not resolve
    Connect,      // the connection was refused or could not be made
    Proxy,        // the proxy could not be reached or refused the request
    TooLarge,     // the body passed max_body_bytes
    Stopped,      // the stop flag ended the transfer
    Other,        // broken or closed connection and the rest
};

struct HttpResponse {
    bool ok = false;  // an answer came (with any status)
    long status = 0;
    // Reason phrase of the status line; over HTTP/2 there is none and the
    // standard phrase of the status stands in.
    std::string reason;
    std::string body;
    // Header fields of the final answer, names lower-cased, in order.
    FieldList headers;
    std::string error;  // why no answer came (libcurl's own text)
    NetFailure failure = NetFailure::None;
    CURLcode code = CURLE_OK;
    // The proxy the request went through, without user and password; empty
    // when it went directly.
    std::string proxy;

    // The first header of that (lower-case) name; empty when absent.
    std::string header(const std::string& lower_name) const;
};

// The standard reason phrase of an HTTP status ("Service Unavailable"); empty
// for an unknown one.
std::string standard_reason(long status);

// What a CURLcode means for the caller.
NetFailure classify_failure(CURLcode code);

// Percent-encodes the UTF-8 bytes of text: letters, digits and "-_.~" stay,
// as does every character of `keep`.
std::string url_encode(const std::string& text, const char* keep = "");

// "a=1&b=2" with every name and value encoded.
std::string build_query(const FieldList& fields);

// One libcurl easy handle, kept alive across requests so that connections are
// reused. Not thread-safe: each worker owns one. Certificates are always
// checked; `extra_ca_file` names a PEM bundle trusted in addition to the
// system's store (empty for none). Transports of the same bundle and proxy
// share TLS sessions and resolved names, so a new one resumes a session.
class HttpTransport {
public:
    explicit HttpTransport(std::string extra_ca_file = std::string());
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The jar whose matching cookies every request sends. Each request runs
    // on a private copy of them; only an answer with status 200 merges the
    // cookies it set (or removed) back, so an error page from a proxy cannot
    // replace the session that every worker shares. Null for none.
    void set_cookie_jar(CookieJarPtr jar);
    const CookieJarPtr& cookie_jar() const { return jar_; }

    // A flag that, once raised, ends a transfer in flight (checked by
    // libcurl's progress callback, at least about once a second). The flag
    // must outlive the transport. Null for none.
    void set_stop_flag(const std::atomic_bool* stop) { stop_ = stop; }

    // The proxy of every later request (see ProxySetting).
    void set_proxy(ProxySetting proxy) { proxy_ = std::move(proxy); }

    HttpResponse perform(const HttpRequest& request);

private:
    CURL* easy_ = nullptr;
    CookieJarPtr jar_;
    std::string extra_ca_file_;
    const std::atomic_bool* stop_ = nullptr;
    ProxySetting proxy_;
};

}  // namespace zelvo
