// The floor of batched page reads: a plain libcurl client that signs in,
// lists a category or a namespace (limit "max", following continue) and
// reads every page's current source with prop=revisions in batches of 500
// titles (50 for an account without apihighlimits, asked first as ours
// asks), following continue, asking what the program's text reads ask
// (ids|timestamp|content). What the server itself costs for the job.
//
//   bench_page_reads category NAME | namespace ID
// Reads the farm from ZELVOWIKI_URL_PATTERN, ZELVOWIKI_CA_BUNDLE,
// FARM_BOT_USER and FARM_BOT_PASS (farm.env). Prints
//   floor: <seconds> s, <pages> pages, <bytes> bytes
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

class Client {
public:
    explicit Client(std::string api) : api_(std::move(api)), curl_(curl_easy_init()) {
        curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, "page-reads-floor/1");
        curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append);
        const std::string ca = env("ZELVOWIKI_CA_BUNDLE");
        if (!ca.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, ca.c_str());
    }
    ~Client() { curl_easy_cleanup(curl_); }

    // POST of url-encoded fields; the parsed answer (null on failure).
    Json post(const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string body = "format=json&formatversion=2";
        for (const auto& [k, v] : fields) {
            char* e = curl_easy_escape(curl_, v.data(), static_cast<int>(v.size()));
            body += "&" + k + "=" + e;
            curl_free(e);
        }
        std::string out;
        curl_easy_setopt(curl_, CURLOPT_URL, api_.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &out);
        if (curl_easy_perform(curl_) != CURLE_OK) return Json();
        bytes_ += out.size();
        return Json::parse(out, nullptr, false);
    }
    size_t bytes() const { return bytes_; }

private:
    std::string api_;
    CURL* curl_;
    size_t bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_page_reads category NAME | namespace ID\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string what = argv[2];
    std::string base = env("ZELVOWIKI_URL_PATTERN");
    base.replace(base.find("{key}"), 5, "www");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Client c(base + "api.php");
    const Json token = c.post({{"action", "query"}, {"meta", "tokens"}, {"type", "login"}});
    const Json login = c.post({{"action", "clientlogin"},
                               {"username", env("FARM_BOT_USER")},
                               {"password", env("FARM_BOT_PASS")},
                               {"logintoken", token["query"]["tokens"]["logintoken"]},
                               {"loginreturnurl", base}});
    if (login["clientlogin"]["status"] != "PASS") {
        std::fprintf(stderr, "sign-in failed: %s\n", login.dump().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    // The batch size comes from the account's rights, as ours asks them at
    // the run's start (500 with apihighlimits, 50 without).
    const Json info = c.post({{"action", "query"}, {"meta", "userinfo"}, {"uiprop", "rights"}});
    std::size_t batch = 50;
    for (const Json& r : info["query"]["userinfo"]["rights"])
        if (r == "apihighlimits") batch = 500;
    std::vector<std::string> titles;
    std::vector<std::pair<std::string, std::string>> list;
    std::string key;
    if (mode == "category") {
        list = {{"action", "query"},
                {"list", "categorymembers"},
                {"cmtitle", "分类:" + what},
                {"cmlimit", "max"}};
        key = "categorymembers";
    } else {
        list = {
            {"action", "query"}, {"list", "allpages"}, {"apnamespace", what}, {"aplimit", "max"}};
        key = "allpages";
    }
    Json cont = Json::object();
    for (;;) {
        auto fields = list;
        for (auto it = cont.begin(); it != cont.end(); ++it)
            fields.emplace_back(it.key(), it.value().get<std::string>());
        const Json a = c.post(fields);
        for (const Json& m : a["query"][key]) titles.push_back(m["title"]);
        if (!a.contains("continue")) break;
        cont = a["continue"];
    }
    size_t pages = 0;
    std::set<std::string> read;  // a page listed again in a continuation counts once
    for (size_t from = 0; from < titles.size(); from += batch) {
        std::string joined;
        for (size_t i = from; i < std::min(titles.size(), from + batch); ++i)
            joined += (joined.empty() ? "" : "|") + titles[i];
        Json cont2 = Json::object();
        for (;;) {
            std::vector<std::pair<std::string, std::string>> fields = {
                {"action", "query"},
                {"prop", "revisions"},
                {"rvprop", "ids|timestamp|content"},
                {"rvslots", "main"},
                {"titles", joined}};
            for (auto it = cont2.begin(); it != cont2.end(); ++it)
                fields.emplace_back(it.key(), it.value().get<std::string>());
            const Json a = c.post(fields);
            for (const Json& p : a["query"]["pages"])
                if (p.contains("revisions") && read.insert(p["title"].get<std::string>()).second)
                    ++pages;
            if (!a.contains("continue")) break;
            cont2 = a["continue"];
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor: %.2f s, %zu pages of %zu listed, %zu bytes\n", seconds, pages,
                titles.size(), c.bytes());
    curl_global_cleanup();
    return 0;
}
