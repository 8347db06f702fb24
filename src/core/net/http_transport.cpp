#include "net/http_transport.h"

#include <QFile>

#ifdef ZELVO_SHARED_TRUST_STORE
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#endif

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace zelvo {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl_global() { static CurlGlobal global; }

// The path is UTF-8; QFile opens it with the wide-character calls on Windows.
bool read_whole_file(const std::string& path, std::string* out) {
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) return false;
    out->assign(bytes.constData(), static_cast<size_t>(bytes.size()));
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

// TLS sessions and resolved host names shared by every transport of one
// trust and proxy setting, so that a new worker's first connection resumes a
// session instead of a full handshake. A session made under one CA bundle or
// proxy is never offered under another: each setting has its own share.
// Connections stay per handle: libcurl does not support a shared connection
// cache used by several threads at once.
class TransportShare {
public:
    TransportShare() {
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &TransportShare::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &TransportShare::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    CURLSH* get() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<TransportShare*>(user)->mutex_for(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<TransportShare*>(user)->mutex_for(data).unlock();
    }
    std::mutex& mutex_for(curl_lock_data data) {
        const int i = static_cast<int>(data);
        return mutexes_[i >= 0 && i < CURL_LOCK_DATA_LAST ? i : 0];
    }
    CURLSH* share_ = nullptr;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// Shares live as long as the program: a handle may still use one while
// static objects are torn down.
CURLSH* share_for(const std::string& extra_ca_file, const std::string& proxy) {
    static std::mutex mutex;
    static auto* shares = new std::map<std::string, TransportShare*>();
    std::string key = extra_ca_file;
    key += '\0';
    key += proxy;
    std::lock_guard<std::mutex> lock(mutex);
    TransportShare*& share = (*shares)[key];
    if (!share) share = new TransportShare();
    return share->get();
}

#ifdef ZELVO_SHARED_TRUST_STORE
// Whether libcurl runs on the OpenSSL the program links, so that the
// SSL_CTX its callback gives is one of ours.
bool curl_uses_openssl() {
    static const bool yes = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
    }();
    return yes;
}

bool add_pem_certificates(X509_STORE* store, const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!infos) return false;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509)) ++added;
        if (info->crl && X509_STORE_add_crl(store, info->crl)) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return added > 0;
}

// The trust of one extra bundle (empty for none), parsed once for the whole
// program: libcurl would otherwise read the system's store again for every
// new connection. The same trust as libcurl's own: its default bundle and
// folder, plus the extra bundle. Null when the extra bundle cannot be read.
X509_STORE* trust_store(CURL* probe, const std::string& extra) {
    static std::mutex mutex;
    static auto* stores = new std::map<std::string, X509_STORE*>();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = stores->find(extra);
    if (it != stores->end()) return it->second;
    X509_STORE* store = nullptr;
    std::string pem;
    if (extra.empty() || read_whole_file(extra, &pem)) {
        store = X509_STORE_new();
        char* ca_file = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &ca_file) == CURLE_OK && ca_file)
            X509_STORE_load_file(store, ca_file);
        char* ca_path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &ca_path) == CURLE_OK && ca_path)
            X509_STORE_load_path(store, ca_path);
        if (!extra.empty() && !add_pem_certificates(store, pem)) {
            X509_STORE_free(store);
            store = nullptr;
        } else {
            // libcurl's own defaults for its stores.
            X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        }
    }
    (*stores)[extra] = store;
    return store;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}
#endif

struct BodySink {
    std::string* body;
    std::int64_t limit;
    bool over = false;
};

// Receives the decoded body; refusing a chunk (a short count) ends the transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    if (static_cast<std::int64_t>(sink->body->size() + n) > sink->limit) {
        sink->over = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

struct HeaderSink {
    std::string reason;
    FieldList headers;
    std::vector<std::string> set_cookie_names;
};

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Keeps the reason phrase and the header fields of the last status line's
// block (a 100 Continue comes before the real one).
size_t read_header(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto* sink = static_cast<HeaderSink*>(user);
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        std::string reason;
        const size_t sp1 = line.find(' ');
        if (sp1 != std::string::npos) {
            const size_t sp2 = line.find(' ', sp1 + 1);
            if (sp2 != std::string::npos) reason = line.substr(sp2 + 1);
        }
        sink->reason = trim(reason);
        sink->headers.clear();
        sink->set_cookie_names.clear();
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = lower_ascii(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "set-cookie") {
        const size_t eq = value.find('=');
        if (eq != std::string::npos) sink->set_cookie_names.push_back(trim(value.substr(0, eq)));
    }
    sink->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

// Non-zero aborts the transfer: how Stop ends a request in flight.
int abort_when_stopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic_bool*>(user);
    return stop && stop->load() ? 1 : 0;
}

std::vector<Cookie> engine_cookies(CURL* h) {
    std::vector<Cookie> out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
    for (curl_slist* it = list; it; it = it->next) {
        Cookie c;
        if (it->data && Cookie::from_netscape_line(it->data, &c)) out.push_back(std::move(c));
    }
    curl_slist_free_all(list);
    return out;
}

bool named(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The cookies that one answer set or removed, compared with what the request
// started from; only names that the answer's Set-Cookie fields carry count,
// so curl's own rewriting of a loaded cookie is never taken for a change.
void answer_cookie_changes(const std::vector<Cookie>& before, const std::vector<Cookie>& after,
                           const std::vector<std::string>& names, std::vector<Cookie>* set,
                           std::vector<Cookie>* removed) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const Cookie& a : after) {
        if (!named(names, a.name)) continue;
        // curl may keep a cookie that the answer expired; it is a removal.
        if (a.expires != 0 && a.expires <= now) {
            removed->push_back(a);
            continue;
        }
        const bool unchanged =
            std::any_of(before.begin(), before.end(), [&](const Cookie& b) { return b == a; });
        if (!unchanged) set->push_back(a);
    }
    for (const Cookie& b : before) {
        if (!named(names, b.name)) continue;
        const bool kept = std::any_of(after.begin(), after.end(),
                                      [&](const Cookie& a) { return a.same_slot(b); });
        if (!kept) removed->push_back(b);
    }
}

// Through a proxy libcurl connects only to the proxy, so a refused
// connection is the proxy's; a tunnel it would not open is its refusal.
bool proxy_failed(CURLcode rc, const std::string& error) {
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_PROXY)
        return true;
    return (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING) &&
           (error.find("CONNECT") != std::string::npos || error.find("roxy") != std::string::npos);
}

}  // namespace

std::string url_encode(const std::string& text, const char* keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' ||
            (c != 0 && std::strchr(keep, c) != nullptr)) {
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

std::string HttpResponse::header(const std::string& lower_name) const {
    for (const auto& h : headers) {
        if (h.first == lower_name) return h.second;
    }
    return std::string();
}

std::string standard_reason(long status) {
    static const std::map<long, const char*> phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {511, "Network Authentication Required"},
    };
    auto it = phrases.find(status);
    return it == phrases.end() ? std::string() : std::string(it->second);
}

NetFailure classify_failure(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return NetFailure::None;
        case CURLE_OPERATION_TIMEDOUT:
            return NetFailure::Timeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            return NetFailure::Certificate;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return NetFailure::Resolve;
        case CURLE_COULDNT_CONNECT:
            return NetFailure::Connect;
        case CURLE_ABORTED_BY_CALLBACK:
            return NetFailure::Stopped;
        default:
            return NetFailure::Other;
    }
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
    const long timeout =
        request.timeout_seconds > 0 ? request.timeout_seconds : kDefaultTimeoutSeconds;
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    const std::string proxy = apply_proxy(h, proxy_, request.url);
    if (CURLSH* share = share_for(extra_ca_file_, proxy)) curl_easy_setopt(h, CURLOPT_SHARE, share);

    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // The Windows certificate store; an extra bundle below is trusted beside it.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    std::shared_ptr<const std::string> ca_blob;
    bool shared_trust = false;
#ifdef ZELVO_SHARED_TRUST_STORE
    if (curl_uses_openssl()) {
        X509_STORE* store = trust_store(h, extra_ca_file_);
        if (store && curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store) == CURLE_OK) {
            // No file for libcurl to parse; the connection takes the parsed store.
            curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
            shared_trust = true;
        }
    }
#endif
    if (!shared_trust && !extra_ca_file_.empty()) {
        ca_blob = combined_ca_bundle(h, extra_ca_file_);
        if (ca_blob) {
            curl_blob blob{const_cast<char*>(ca_blob->data()), ca_blob->size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    // The handle's own cookie engine, emptied and loaded from the jar for
    // this one request (a reset keeps the engine's cookies).
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    std::vector<Cookie> before;
    if (jar_) {
        before = jar_->cookies();
        for (const Cookie& c : before)
            curl_easy_setopt(h, CURLOPT_COOKIELIST, c.netscape_line().c_str());
        before = engine_cookies(h);
    }

    curl_slist* headers = nullptr;
    for (const auto& hd : request.headers)
        headers = curl_slist_append(headers, (hd.first + ": " + hd.second).c_str());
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

    BodySink body{&response.body, request.max_body_bytes > 0 ? request.max_body_bytes : INT64_MAX};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    HeaderSink head;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_when_stopped);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, stop_);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = (stop_ && stop_->load()) ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
    response.code = rc;
    if (rc == CURLE_OK) {
        response.ok = true;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        response.reason = head.reason.empty() ? standard_reason(response.status) : head.reason;
        response.headers = std::move(head.headers);
        if (jar_ && response.status == 200 && !head.set_cookie_names.empty()) {
            std::vector<Cookie> set, removed;
            answer_cookie_changes(before, engine_cookies(h), head.set_cookie_names, &set, &removed);
            if (!set.empty() || !removed.empty()) jar_->merge(set, removed);
        }
    } else {
        response.failure = body.over ? NetFailure::TooLarge : classify_failure(rc);
        response.error =
            error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
        if (!proxy.empty()) {
            response.proxy = proxy_shown(proxy);
            if (proxy_failed(rc, response.error)) response.failure = NetFailure::Proxy;
        }
        response.body.clear();
        response.body.shrink_to_fit();
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
    return response;
}

}  // namespace zelvo
