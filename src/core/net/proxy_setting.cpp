#include "net/proxy_setting.h"

#include <cstdlib>
#include <sstream>

namespace zelvo {
namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string env(const char* lower_name, const char* upper_name) {
    const char* v = std::getenv(lower_name);
    if ((!v || !*v) && upper_name) v = std::getenv(upper_name);
    return v ? trim(v) : std::string();
}

// Scheme and host of an address, lower-cased; the host without port or brackets.
void scheme_and_host(const std::string& url, std::string* scheme, std::string* host) {
    const size_t colon = url.find("://");
    *scheme = colon == std::string::npos ? std::string() : lower_ascii(url.substr(0, colon));
    std::string rest = colon == std::string::npos ? url : url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        *host = lower_ascii(rest.substr(1, rest.find(']') - 1));
        return;
    }
    *host = lower_ascii(rest.substr(0, rest.find(':')));
}

bool bypassed(const std::string& no_proxy, const std::string& host) {
    std::istringstream list(no_proxy);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        entry = lower_ascii(trim(entry));
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.front() == '.') entry.erase(0, 1);
        if (entry.size() > 1 && entry.front() != '[') entry = entry.substr(0, entry.find(':'));
        if (host == entry) return true;
        if (host.size() > entry.size() &&
            host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

std::string proxy_for(const ProxySetting& setting, const std::string& url) {
    std::string scheme, host;
    scheme_and_host(url, &scheme, &host);
    std::string proxy = trim(setting.proxy);
    std::string no_proxy = setting.no_proxy;
    if (proxy.empty()) {
        // As libcurl reads them: http_proxy only in lower case (a CGI
        // server sets HTTP_PROXY from a request header).
        proxy = scheme == "https" ? env("https_proxy", "HTTPS_PROXY") : env("http_proxy", nullptr);
        if (proxy.empty()) proxy = env("all_proxy", "ALL_PROXY");
        if (no_proxy.empty()) no_proxy = env("no_proxy", "NO_PROXY");
    }
    if (proxy.empty() || bypassed(no_proxy, host)) return std::string();
    return proxy;
}

std::string proxy_shown(const std::string& proxy) {
    const size_t colon = proxy.find("://");
    const size_t start = colon == std::string::npos ? 0 : colon + 3;
    const size_t end = proxy.find_first_of("/?#", start);
    const size_t at = proxy.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return proxy;
    return proxy.substr(0, start) + proxy.substr(at + 1);
}

std::string apply_proxy(CURL* handle, const ProxySetting& setting, const std::string& url) {
    const std::string proxy = proxy_for(setting, url);
    // An empty text switches the proxy off, environment included.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    return proxy;
}

}  // namespace zelvo
