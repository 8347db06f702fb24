#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;        // as curl keeps it: a leading "." for domain cookies
    std::string path = "/";
    std::int64_t expires = 0;  // Unix time; 0 for a session cookie
    bool secure = false;
    bool http_only = false;
    bool include_subdomains = false;

    bool operator==(const Cookie& o) const;
};

// The cookie jar of a sign-in: one object shared by the login, every wiki
// facade and worker, and the settings file. It is curl's own cookie engine
// held in a CURLSH share; easy handles attached with attach() send matching
// cookies and merge every answer's cookies into it. Thread-safe: curl takes
// the share's lock around every cookie access, and the export and import
// below take the same lock.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Lets an easy handle use this jar (CURLOPT_SHARE and the cookie engine on).
    void attach(CURL* easy) const;

    std::vector<Cookie> cookies() const;
    void set_cookies(const std::vector<Cookie>& cookies);  // replaces the content
    void add_cookies(const std::vector<Cookie>& cookies);
    void clear();
    bool empty() const;

    // The form kept in config.dat: a list of cookie objects.
    nlohmann::ordered_json to_json() const;
    // Accepts the list written by to_json; anything malformed is skipped.
    void from_json(const nlohmann::ordered_json& list);

private:
    static void lock_cb(CURL*, curl_lock_data, curl_lock_access, void* user);
    static void unlock_cb(CURL*, curl_lock_data, void* user);
    CURL* helper_handle() const;

    CURLSH* share_ = nullptr;
    mutable std::recursive_mutex locks_[CURL_LOCK_DATA_LAST];
    mutable std::mutex helper_mutex_;  // the one easy handle used for import and export
    CURL* helper_ = nullptr;
};

using CookieJarPtr = std::shared_ptr<CookieJar>;

}  // namespace zelvo
