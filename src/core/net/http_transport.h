#pragma once
#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

#include "net/cookie_jar.h"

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
    std::string url;            // without query string
    FieldList query;            // URL-encoded (UTF-8) into the query string
    bool multipart = false;     // POST: a multipart body instead of an empty form body
    std::vector<MultipartField> parts;
    FieldList headers;          // name, value
    long timeout_seconds = 30;  // limit of this one attempt
};

struct HttpResponse {
    bool ok = false;     // an answer came (with any status)
    long status = 0;
    std::string reason;  // reason phrase of the status line; empty over HTTP/2
    std::string body;
    std::string error;   // why no answer came
};

// Percent-encodes the UTF-8 bytes of text: letters, digits and "-_.~" stay,
// as does every character of `keep`.
std::string url_encode(const std::string& text, const char* keep = "");

// "a=1&b=2" with every name and value encoded.
std::string build_query(const FieldList& fields);

// One libcurl easy handle, kept alive across requests so that connections are
// reused. Not thread-safe: each worker owns one. Certificates are always
// checked; `extra_ca_file` names a PEM bundle trusted in addition to the
// system's store (empty for none).
class HttpTransport {
public:
    explicit HttpTransport(std::string extra_ca_file = std::string());
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The jar whose matching cookies every request sends and into which every
    // answer's cookies are merged; null for none.
    void set_cookie_jar(CookieJarPtr jar);
    const CookieJarPtr& cookie_jar() const { return jar_; }

    HttpResponse perform(const HttpRequest& request);

private:
    CURL* easy_ = nullptr;
    CookieJarPtr jar_;
    std::string extra_ca_file_;
};

}  // namespace zelvo
