#pragma once
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace zelvo {

// The sign-in as the workers of one facade share it: the one CSRF token
// every write is sent with, and whether the wiki has dropped the sign-in.
// Thread-safe.
class SessionState {
public:
    std::string token() const;
    void set_token(const std::string& token);

    // The wiki answered badtoken to a request sent with `sent`. Fetches a
    // new token through `fetch` (which gives "" on failure) unless another
    // worker already replaced `sent`; true when a token other than `sent`
    // is now in place. One fetch serves all workers that saw the old token.
    bool refresh_token(const std::string& sent, const std::function<std::string()>& fetch);

    // The sign-in is gone: nothing more may be sent until it is renewed.
    void mark_lost() { lost_ = true; }
    bool lost() const { return lost_.load(); }
    // A new sign-in with its token.
    void renewed(const std::string& token);

private:
    mutable std::mutex mutex_;
    std::mutex refresh_mutex_;  // one fetch at a time
    std::string token_;
    std::atomic_bool lost_{false};
};

// The line logged once when the wiki no longer knows the sign-in.
QString session_expired_line();

// API error codes that mean the wiki no longer knows the signed-in user.
bool is_session_lost_code(const std::string& code);

}  // namespace zelvo
