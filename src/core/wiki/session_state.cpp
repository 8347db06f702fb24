/*
 * Lets several workers share one token and one lost flag: refresh_mutex_ lines up the refreshes,
 * while mutex_ is held only to copy or set the token, so token() need not wait for a fetch.
 */
#include "wiki/session_state.h"

namespace zelvo {

std::string SessionState::token() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}

void SessionState::set_token(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
}

bool SessionState::refresh_token(const std::string& sent,
                                 const std::function<std::string()>& fetch) {
    std::lock_guard<std::mutex> one(refresh_mutex_);
    if (lost()) return false;
    // A worker that waited for another's fetch finds the token changed and skips its own.
    if (token() != sent) return true;
    const std::string fresh = fetch();
    if (fresh.empty() || fresh == sent) return false;
    set_token(fresh);
    return true;
}

void SessionState::renewed(const std::string& token) {
    set_token(token);
    // Cleared last, so whoever sees the sign-in restored finds the new token in place.
    lost_ = false;
}

QString session_expired_line() {
    return QStringLiteral("[错误] 登录状态已失效，请重新登录后继续运行。");
}

bool is_session_lost_code(const std::string& code) {
    return code == "assertuserfailed" || code == "assertbotfailed" || code == "notloggedin";
}

}  // namespace zelvo
