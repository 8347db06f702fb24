/*
 * Keeps cookies inside curl's cookie engine and turns them into Cookie values, Netscape lines and
 * JSON. The constructor ties one easy handle to a share that holds the cookies; reads export them
 * through that handle as Netscape lines, and writes feed such lines back in. helper_mutex_ guards
 * the handle, while locks_ serves curl's own callbacks on the share. JSON loading and saving go
 * through the same cookie lists, so they follow the same filtering and locking.
 */
#include "net/cookie_jar.h"

#include <sstream>

namespace zelvo {
namespace {
// Run once, through the function-local static in CookieJar's constructor, so that curl is
// initialised before the first share or handle is made.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A tab would shift the fields after it and a line break would split the line, because the
// Netscape form has no escaping.
bool safe_field(const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; }

bool storable(const Cookie& c) {
    return !c.name.empty() && !c.domain.empty() && safe_field(c.name) && safe_field(c.value) &&
           safe_field(c.domain) && safe_field(c.path);
}
}  // namespace

// Netscape cookie-file line, the form curl imports and exports.
std::string Cookie::netscape_line() const {
    const Cookie& c = *this;
    std::string domain = c.domain;
    // curl marks an HttpOnly cookie by this prefix on the domain, as the format has no column for
    // it. With domain ".example.org", subdomains on, not secure, expires 0, name "a" and value
    // "b", the tab-separated fields are: #HttpOnly_.example.org, TRUE, /, FALSE, 0, a, b.
    if (c.http_only) domain = "#HttpOnly_" + domain;
    std::ostringstream out;
    out << domain << '\t' << (c.include_subdomains ? "TRUE" : "FALSE") << '\t'
        << (c.path.empty() ? "/" : c.path) << '\t' << (c.secure ? "TRUE" : "FALSE") << '\t'
        << c.expires << '\t' << c.name << '\t' << c.value;
    return out.str();
}

bool Cookie::from_netscape_line(const std::string& line, Cookie* c) {
    std::vector<std::string> f;
    std::string cur;
    for (char ch : line) {
        if (ch == '\t') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // The last field has no tab after it. A line that ends in a tab thus still gives its seventh
    // field, an empty value.
    f.push_back(cur);
    // Returns before anything is written, so *c is unchanged on false.
    if (f.size() < 7) return false;
    c->domain = f[0];
    c->http_only = false;
    const std::string prefix = "#HttpOnly_";
    if (c->domain.rfind(prefix, 0) == 0) {
        c->domain = c->domain.substr(prefix.size());
        c->http_only = true;
    }
    c->include_subdomains = f[1] == "TRUE";
    c->path = f[2];
    c->secure = f[3] == "TRUE";
    // stoll throws on text that is not a number or is out of range; the cookie is then kept as a
    // session cookie.
    try {
        c->expires = std::stoll(f[4]);
    } catch (...) {
        c->expires = 0;
    }
    c->name = f[5];
    c->value = f[6];
    return true;
}

// Compares every field, unlike same_slot: a cookie whose expiry alone has changed is unequal, and
// so counts as a change when an answer's cookies are compared.
bool Cookie::operator==(const Cookie& o) const {
    return name == o.name && value == o.value && domain == o.domain && path == o.path &&
           expires == o.expires && secure == o.secure && http_only == o.http_only &&
           include_subdomains == o.include_subdomains;
}

CookieJar::CookieJar() {
    static CurlGlobal global;
    share_ = curl_share_init();
    // The share is set up in full before the helper joins it, as curl refuses to change the
    // options of a share in use. The callbacks get `this`, so the object must stay at its address.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJar::lock_cb);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock_cb);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    helper_ = curl_easy_init();
    // The helper only imports and exports through the share; it never
    // performs, so it gets no CURLOPT_COOKIEFILE (curl would keep that name
    // queued until a transfer and lose it at clean-up).
    curl_easy_setopt(helper_, CURLOPT_SHARE, share_);
}

CookieJar::~CookieJar() {
    // The helper goes first: curl will not free a share that a handle still uses.
    if (helper_) curl_easy_cleanup(helper_);
    if (share_) curl_share_cleanup(share_);
}

void CookieJar::lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // One mutex for each kind of shared data, indexed by curl's own enum value.
    static_cast<CookieJar*>(user)->locks_[data].lock();
}

void CookieJar::unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<CookieJar*>(user)->locks_[data].unlock();
}

CURL* CookieJar::helper_handle() const { return helper_; }

std::vector<Cookie> CookieJar::cookies() const {
    std::lock_guard<std::mutex> guard(helper_mutex_);
    std::vector<Cookie> out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(helper_, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
    for (curl_slist* it = list; it; it = it->next) {
        Cookie c;
        if (it->data && Cookie::from_netscape_line(it->data, &c)) out.push_back(std::move(c));
    }
    // The exported list belongs to the caller and has to be freed here.
    curl_slist_free_all(list);
    return out;
}

void CookieJar::add_cookies(const std::vector<Cookie>& cookies) {
    std::lock_guard<std::mutex> guard(helper_mutex_);
    for (const Cookie& c : cookies) {
        if (storable(c)) curl_easy_setopt(helper_, CURLOPT_COOKIELIST, c.netscape_line().c_str());
    }
}

// Holds the lock from the export to the last import, so no other caller of this class sees the jar
// half rebuilt. A slot found in both lists ends with the cookie from `set`, since removals come
// first.
void CookieJar::merge(const std::vector<Cookie>& set, const std::vector<Cookie>& removed) {
    std::lock_guard<std::mutex> guard(helper_mutex_);
    if (!removed.empty()) {
        std::vector<Cookie> keep;
        curl_slist* list = nullptr;
        if (curl_easy_getinfo(helper_, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
            for (curl_slist* it = list; it; it = it->next) {
                Cookie c;
                if (!it->data || !Cookie::from_netscape_line(it->data, &c)) continue;
                bool drop = false;
                for (const Cookie& r : removed) drop = drop || c.same_slot(r);
                if (!drop) keep.push_back(std::move(c));
            }
            curl_slist_free_all(list);
        }
        // Single slots are dropped by emptying the engine and loading the rest again: with A, B
        // and C stored and B removed, A and C are put back.
        curl_easy_setopt(helper_, CURLOPT_COOKIELIST, "ALL");
        for (const Cookie& c : keep)
            curl_easy_setopt(helper_, CURLOPT_COOKIELIST, c.netscape_line().c_str());
    }
    for (const Cookie& c : set) {
        if (storable(c)) curl_easy_setopt(helper_, CURLOPT_COOKIELIST, c.netscape_line().c_str());
    }
}

void CookieJar::set_cookies(const std::vector<Cookie>& cookies) {
    // clear() and add_cookies() each take helper_mutex_, which is not recursive, so it must not be
    // held here.
    clear();
    add_cookies(cookies);
}

void CookieJar::clear() {
    std::lock_guard<std::mutex> guard(helper_mutex_);
    curl_easy_setopt(helper_, CURLOPT_COOKIELIST, "ALL");
}

bool CookieJar::empty() const { return cookies().empty(); }

nlohmann::ordered_json CookieJar::to_json() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Cookie& c : cookies()) {
        list.push_back({{"name", c.name},
                        {"value", c.value},
                        {"domain", c.domain},
                        {"path", c.path},
                        {"expires", c.expires},
                        {"secure", c.secure},
                        {"httponly", c.http_only},
                        {"subdomains", c.include_subdomains}});
    }
    return list;
}

// Replaces the whole content: a value that is not an array leaves the jar empty. Fields that are
// missing or of the wrong type fall back to defaults, and an entry left without a name or domain
// is dropped later by add_cookies().
void CookieJar::from_json(const nlohmann::ordered_json& list) {
    std::vector<Cookie> cookies;
    if (list.is_array()) {
        for (const auto& item : list) {
            if (!item.is_object()) continue;
            Cookie c;
            auto text = [&](const char* key) {
                auto it = item.find(key);
                return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            auto flag = [&](const char* key) {
                auto it = item.find(key);
                return it != item.end() && it->is_boolean() && it->get<bool>();
            };
            c.name = text("name");
            c.value = text("value");
            c.domain = text("domain");
            c.path = text("path");
            if (c.path.empty()) c.path = "/";
            auto exp = item.find("expires");
            if (exp != item.end() && exp->is_number()) c.expires = exp->get<std::int64_t>();
            c.secure = flag("secure");
            c.http_only = flag("httponly");
            c.include_subdomains = flag("subdomains");
            cookies.push_back(std::move(c));
        }
    }
    set_cookies(cookies);
}

}  // namespace zelvo
