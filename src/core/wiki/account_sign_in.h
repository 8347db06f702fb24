#pragma once
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "net/cookie_jar.h"

namespace zelvo {

// The sign-in of a farm account on the central wiki ("www"), the one
// sequence of the login window and of zelvowiki_cli login: the password
// (or a bot password for "账号@机器人名"), the two-step code when the account
// asks for one, then the account's profile (name, id, avatar address).
// Failures are the lines of wiki/sign_in_failure. Blocks until done.
struct AccountSignIn {
    using Json = nlohmann::ordered_json;

    // Gives the two-step code (note: why the last one was refused, empty at
    // first), or nullopt when the user gave none.
    using CodeAsker = std::function<std::optional<QString>(const QString& note)>;

    bool ok = false;
    // The user gave no two-step code (the front end words it).
    bool no_code = false;
    // Why it failed, in Chinese; empty on success and when no code came.
    QString failure;
    // After the password passed: the account's cookie jar (also when its
    // profile could not be read).
    CookieJarPtr cookies;
    // On success: {name, id, userimg}.
    Json userinfo = Json::object();

    // Signs `user_name` in with `password` on a fresh client without
    // cookies. `same_account`, when not empty, takes only a sign-in of that
    // account (renewing a sign-in the wiki dropped).
    static AccountSignIn run(const QString& user_name, const QString& password,
                             const CodeAsker& ask_code, const QString& same_account = QString());
};

// What is wrong with a profile answer; empty when its name and id are usable.
QString profile_fault(const std::optional<nlohmann::ordered_json>& answer);

}  // namespace zelvo
