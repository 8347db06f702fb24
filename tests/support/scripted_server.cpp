/*
 * Records HTTP requests arriving on loopback and lets the test's handler answer them. The
 * constructor registers one function for GET and POST, binds a port the system picks and runs the
 * listener on its own thread; the destructor stops and joins it. The mutex guards the handler and
 * the list of requests, because the server's threads and the test both use them.
 */
#include "scripted_server.h"

#include "app/program_settings.h"

namespace zelvo::test {

// The query string wins over a multipart field of the same name. An absent key and an empty value
// both give ""; has() tells them apart.
std::string RecordedRequest::param(const std::string& key) const {
    auto it = params.find(key);
    if (it != params.end()) return it->second;
    auto f = form.find(key);
    return f != form.end() ? f->second : std::string();
}

bool RecordedRequest::has(const std::string& key) const {
    return params.count(key) || form.count(key);
}

std::string RecordedRequest::header(const std::string& key) const {
    for (const auto& h : headers) {
        // HTTP header names ignore case, so "x-token" finds "X-Token".
        if (strcasecmp(h.first.c_str(), key.c_str()) == 0) return h.second;
    }
    return std::string();
}

ScriptedServer::ScriptedServer() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (const auto& p : req.params) r.params.emplace(p.first, p.second);
        for (const auto& f : req.files) {
            if (f.second.filename.empty()) {
                r.form[f.first] = f.second.content;
            } else {
                r.form[f.first] = f.second.content;
                r.files[f.first] = f.second.filename + "|" + f.second.content_type;
            }
        }
        for (const auto& h : req.headers) r.headers.emplace(h.first, h.second);
        r.body = req.body;
        Handler h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The request is stored before the handler runs, so a handler that asks for
            // request_count() on the first request gets 1.
            requests_.push_back(r);
            // The handler is copied under the lock and called after its release; it can then call
            // on() or requests() without a deadlock.
            h = handler_;
        }
        if (h) {
            h(r, res);
        } else {
            res.status = 500;
        }
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.set_keep_alive_max_count(1000);
    // Binding before the thread starts means port_ is set before anything is served.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::url_pattern() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/{key}/";
}

void ScriptedServer::on(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t ScriptedServer::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void ScriptedServer::use_for_facades() const {
    // Works on a copy, so settings not named here keep their values.
    ProgramSettings s = ProgramSettings::current();
    s.url_pattern = QString::fromStdString(url_pattern());
    s.ca_bundle.clear();
    // The scripted server speaks plain http on loopback.
    s.allow_insecure_http = true;
    ProgramSettings::set_current(s);
}

void reply_json(httplib::Response& res, const std::string& json, int status) {
    res.status = status;
    res.set_content(json, "application/json; charset=utf-8");
}

}  // namespace zelvo::test
