// A scripted HTTP server on 127.0.0.1, port 0, for fault paths of the wiki
// client: every request goes to one handler that the test supplies, and is
// recorded.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;  // the request target as sent, query string included
    std::multimap<std::string, std::string> params;  // query string and url-encoded form
    std::map<std::string, std::string> form;         // multipart fields (name -> content)
    std::map<std::string, std::string>
        files;  // multipart file parts: name -> "filename|content type"
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string param(const std::string& key) const;  // query or multipart field; "" when absent
    bool has(const std::string& key) const;
    std::string header(const std::string& key) const;
};

class ScriptedServer {
public:
    using Handler = std::function<void(const RecordedRequest&, httplib::Response&)>;

    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/{key}/"
    std::string url_pattern() const;

    void on(Handler handler);
    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;

    // Sets ProgramSettings::current() so facades reach this server.
    void use_for_facades() const;

    httplib::Server& raw() { return server_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
};

// A JSON answer with status 200.
void reply_json(httplib::Response& res, const std::string& json, int status = 200);

}  // namespace zelvo::test
