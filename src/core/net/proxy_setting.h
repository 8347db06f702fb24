#pragma once
#include <curl/curl.h>

#include <string>

namespace zelvo {

// Which proxy the requests of the program go through. An empty `proxy`
// leaves the choice to the standard environment variables (http_proxy,
// https_proxy, all_proxy, no_proxy, also in upper case), and on Windows,
// when they name none, to the proxy of the Windows internet options.
struct ProxySetting {
    // "[http|https|socks5|socks5h://][user[:password]@]host[:port]"
    std::string proxy;
    // Host names reached directly, comma-separated; a name also covers its
    // subdomains, "*" covers every host.
    std::string no_proxy;
};

// The proxy a request to `url` goes through; empty when it goes directly.
std::string proxy_for(const ProxySetting& setting, const std::string& url);

// The proxy address without user name and password, for lines the user sees.
std::string proxy_shown(const std::string& proxy);

// Sets the handle's proxy for `url` (none at all when the request goes
// directly, so that libcurl does not read the environment again) and gives
// the proxy chosen.
std::string apply_proxy(CURL* handle, const ProxySetting& setting, const std::string& url);

}  // namespace zelvo
