#include "wiki/csrf_token.h"

#include <exception>

namespace zelvo {

CsrfToken csrf_token_of(const std::optional<Json>& answer) {
    CsrfToken t;
    if (!answer) {
        t.fault = "没有收到服务器的响应";
        return t;
    }
    try {
        t.value = answer->at("query").at("tokens").at("csrftoken").get<std::string>();
    } catch (const std::exception& e) {
        t.fault = e.what();
        return t;
    }
    // The token MediaWiki hands to a visitor who is not signed in.
    t.state = t.value == "+\\" ? CsrfToken::State::Anonymous : CsrfToken::State::Given;
    return t;
}

}  // namespace zelvo
