#include "net/http_transport.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace zelvo {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl_global() {
    static CurlGlobal global;
}

bool read_whole_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    *out = buf.str();
    return true;
}

// The system's CA store plus one extra bundle, built once per bundle path.
// Giving curl the combined bundle as a blob keeps the system store trusted,
// which CURLOPT_CAINFO alone would replace.
std::shared_ptr<const std::string> combined_ca_bundle(CURL* probe, const std::string& extra) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const std::string>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(extra);
    if (it != cache.end()) return it->second;
    std::string pem;
    char* default_path = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_path) == CURLE_OK && default_path) {
        read_whole_file(default_path, &pem);
    }
    std::string extra_pem;
    if (!read_whole_file(extra, &extra_pem)) {
        cache[extra] = nullptr;
        return nullptr;
    }
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    pem += extra_pem;
    auto blob = std::make_shared<const std::string>(std::move(pem));
    cache[extra] = blob;
    return blob;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Keeps the reason phrase of the last status line (a 100 Continue comes
// before the real one).
size_t read_header(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        std::string reason;
        const size_t sp1 = line.find(' ');
        if (sp1 != std::string::npos) {
            const size_t sp2 = line.find(' ', sp1 + 1);
            if (sp2 != std::string::npos) reason = line.substr(sp2 + 1);
        }
        *static_cast<std::string*>(user) = reason;
    }
    return n;
}

}  // namespace

std::string url_encode(const std::string& text, const char* keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || (c != 0 && std::strchr(keep, c) != nullptr)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string build_query(const FieldList& fields) {
    std::string out;
    for (const auto& f : fields) {
        if (!out.empty()) out += '&';
        out += url_encode(f.first);
        out += '=';
        out += url_encode(f.second);
    }
    return out;
}

HttpTransport::HttpTransport(std::string extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {
    ensure_curl_global();
    easy_ = curl_easy_init();
}

HttpTransport::~HttpTransport() {
    if (easy_) curl_easy_cleanup(easy_);
}

void HttpTransport::set_cookie_jar(CookieJarPtr jar) { jar_ = std::move(jar); }

HttpResponse HttpTransport::perform(const HttpRequest& request) {
    HttpResponse response;
    if (!easy_) {
        response.error = "curl_easy_init failed";
        return response;
    }
    // A reset keeps the connection cache, so keep-alive survives it; every
    // option of this request is then set afresh.
    curl_easy_reset(easy_);
    CURL* h = easy_;

    std::string url = request.url;
    if (!request.query.empty()) {
        url += (url.find('?') == std::string::npos) ? '?' : '&';
        url += build_query(request.query);
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds > 0 ? request.timeout_seconds : 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.timeout_seconds > 0 ? request.timeout_seconds : 0L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);

    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    std::shared_ptr<const std::string> ca_blob;
    if (!extra_ca_file_.empty()) {
        ca_blob = combined_ca_bundle(h, extra_ca_file_);
        if (ca_blob) {
            curl_blob blob{const_cast<char*>(ca_blob->data()), ca_blob->size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    if (jar_) jar_->attach(h);

    curl_slist* headers = nullptr;
    for (const auto& hd : request.headers) headers = curl_slist_append(headers, (hd.first + ": " + hd.second).c_str());
    // Large multipart edits would otherwise wait a round trip for "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    curl_mime* mime = nullptr;
    if (request.method == HttpRequest::Method::Get) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.multipart) {
        mime = curl_mime_init(h);
        for (const MultipartField& f : request.parts) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, f.name.c_str());
            curl_mime_data(part, f.value.data(), f.value.size());
            if (f.is_file) {
                curl_mime_filename(part, f.filename.c_str());
                if (!f.content_type.empty()) curl_mime_type(part, f.content_type.c_str());
            }
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    } else {
        // Fields travel in the query string; the empty body still says what it is.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.reason);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        response.ok = true;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
        response.error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
        response.body.clear();
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
    return response;
}

}  // namespace zelvo

