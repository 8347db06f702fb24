#pragma once
#include <QString>

#include <string>

#include "net/http_transport.h"

namespace zelvo {

// Why a sign-in failed and what the user can do, one Chinese line per cause.
// `code` is the server's message code (clientlogin's messagecode, the code
// of action=login's reason), `server_text` the server's own message.
QString sign_in_refusal_line(const std::string& code, const QString& server_text,
                             bool bot_password);

// The line for a sign-in that got no answer: `why` is the request core's
// description of the failure (with libcurl's reason).
QString sign_in_network_line(NetFailure failure, const QString& why);

// The code prompt's note after the wiki refused a two-step code.
QString two_step_code_refused_line();

}  // namespace zelvo
