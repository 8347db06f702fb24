#pragma once
#include <optional>
#include <string>

#include "wiki/work_item.h"

namespace zelvo {

// What an answer to action=query&meta=tokens says of the CSRF token.
struct CsrfToken {
    enum class State {
        Given,      // a token for the signed-in user (`value`)
        Anonymous,  // "+\": the wiki sees an anonymous visitor
        Missing,    // no answer, or none in it (`fault` says why)
    };
    State state = State::Missing;
    std::string value;
    std::string fault;
};

// Reads query.tokens.csrftoken; a null answer is one that never came.
CsrfToken csrf_token_of(const std::optional<Json>& answer);

}  // namespace zelvo
