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
    std::string domain;  // as curl keeps it: a leading "." for domain cookies
    std::string path = "/";
    std::int64_t expires = 0;  // Unix time; 0 for a session cookie
    bool secure = false;
    bool http_only = false;
    bool include_subdomains = false;

    bool operator==(const Cookie& o) const;
    // Domain, path and name: what makes two cookies the same slot.
    bool same_slot(const Cookie& o) const {
        return name == o.name && domain == o.domain && path == o.path;
    }

    // The Netscape cookie-file line that curl imports and exports.
    std::string netscape_line() const;
    static bool from_netscape_line(const std::string& line, Cookie* out);
};

// The cookie jar of a sign-in: one object shared by the login, every wiki
// facade and worker, and the settings file. It is curl's own cookie engine
// held in a CURLSH share. Transfers do not write into it directly: each runs
// on a private copy and merges the answer's cookies back with merge() when
// the answer deserves it (see HttpTransport). Thread-safe: every access goes
// through the one helper handle under its lock.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    std::vector<Cookie> cookies() const;
    void set_cookies(const std::vector<Cookie>& cookies);  // replaces the content
    void add_cookies(const std::vector<Cookie>& cookies);
    // One answer's changes, in one step: `set` replaces the cookies of the
    // same slot, `removed` drops the cookies of those slots.
    void merge(const std::vector<Cookie>& set, const std::vector<Cookie>& removed);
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
