/*
 * Picks the proxy for a URL and hands it to libcurl. The choice runs from the explicit setting to
 * the environment variables and, on Windows, to the internet options in the registry; the first
 * that yields an address wins. The URL is first reduced to a lower-cased scheme and a bare host,
 * which the variable lookup and the exemption lists compare against. An empty result means a
 * direct connection. Nothing is cached: environment and registry are read anew whenever a call
 * gets that far.
 */
#include "net/proxy_setting.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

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

// The upper-case name is tried when the lower-case one is unset or empty; a null upper_name rules
// that fallback out.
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
    // A bracketed IPv6 literal is taken whole: "[::1]:8080" gives "::1", where a cut at the first
    // colon would leave only "[".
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
        // A port in an entry is dropped, so "corp.example:8080" exempts that host on every port.
        if (entry.size() > 1 && entry.front() != '[') entry = entry.substr(0, entry.find(':'));
        if (host == entry) return true;
        if (host.size() > entry.size() &&
            host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

#ifdef _WIN32
const wchar_t kInternetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Asks for the size first and for the text second; a value that is missing or not a string gives
// an empty result.
std::string registry_text(const wchar_t* name) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return std::string();
    std::wstring wide(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr,
                     wide.data(), &bytes) != ERROR_SUCCESS)
        return std::string();
    // The reported size counts the terminator, so the buffer is cut back to the text itself;
    // otherwise a NUL would end up inside the UTF-8 string.
    wide.resize(wcslen(wide.c_str()));
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return trim(out);
}

// An absent value, or one that is no DWORD, counts as switched off.
bool registry_enabled() {
    DWORD value = 0, bytes = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD,
                        nullptr, &value, &bytes) == ERROR_SUCCESS &&
           value != 0;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::istringstream list(text);
    std::string entry;
    while (std::getline(list, entry, sep)) {
        entry = trim(entry);
        if (!entry.empty()) out.push_back(entry);
    }
    return out;
}

// "*" and "?" as Windows' proxy exceptions use them; both sides lower-cased.
bool wildcard_match(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*')
        return wildcard_match(pattern + 1, text) ||
               (*text != '\0' && wildcard_match(pattern, text + 1));
    return *text != '\0' && (*pattern == '?' || *pattern == *text) &&
           wildcard_match(pattern + 1, text + 1);
}

// Windows goes to loopback directly whatever its proxy exceptions say.
bool loopback(const std::string& host) {
    // 10 is the length of ".localhost"; the size test demands at least one character in front of
    // it.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 ||
           (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
}

// The proxy of the Windows internet options for `scheme`, when they switch
// one on and do not exempt `host`. ProxyServer is "host:port" for every
// scheme or "http=host:port;https=host:port;socks=host:port"; ProxyOverride
// lists exceptions with wildcards, "<local>" standing for names without a dot.
std::string windows_proxy(const std::string& scheme, const std::string& host) {
    if (!registry_enabled() || loopback(host)) return std::string();
    const std::string server = registry_text(L"ProxyServer");
    for (std::string entry : split(lower_ascii(registry_text(L"ProxyOverride")), ';')) {
        if (entry == "<local>" ? host.find('.') == std::string::npos
                               : wildcard_match(entry.c_str(), host.c_str()))
            return std::string();
    }
    // Without '=' the value is one address for every scheme, or empty, which leaves the request
    // direct.
    if (server.find('=') == std::string::npos) return server;
    std::string fallback;
    for (const std::string& entry : split(server, ';')) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string kind = lower_ascii(trim(entry.substr(0, eq)));
        const std::string address = trim(entry.substr(eq + 1));
        if (kind == scheme) return address;
        if (kind == "socks") fallback = "socks4://" + address;
    }
    return fallback;
}
#endif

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
        // The variable is read only while the setting names no proxy, and a list in the setting
        // replaces it rather than being merged with it.
        if (no_proxy.empty()) no_proxy = env("no_proxy", "NO_PROXY");
    }
    if (!proxy.empty() && bypassed(no_proxy, host)) return std::string();
#ifdef _WIN32
    // Neither the setting nor the environment names one: the proxy of the
    // Windows internet options, as the desktop's browsers take it.
    if (proxy.empty())
        return bypassed(no_proxy, host) ? std::string() : windows_proxy(scheme, host);
#endif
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

// The returned address still holds any user name and password, so it has to pass through
// proxy_shown before display. libcurl copies the string, so the local may go away afterwards.
std::string apply_proxy(CURL* handle, const ProxySetting& setting, const std::string& url) {
    const std::string proxy = proxy_for(setting, url);
    // An empty text switches the proxy off, environment included.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    return proxy;
}

}  // namespace zelvo
