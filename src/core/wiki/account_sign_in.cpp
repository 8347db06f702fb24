/*
 * Signs an account in to the www wiki and gathers its cookies and user details. run asks for codes
 * until the sign-in stops wanting one, then fetches the profile and passes it through
 * profile_fault before reading any field. ok is set only at the end; the early exits leave either
 * no_code or a failure text.
 */
#include "wiki/account_sign_in.h"

#include "app/program_settings.h"
#include "wiki/wiki_client.h"

namespace zelvo {

// An empty result means the answer holds a profile with a text name and an integer id, which run
// then reads unchecked.
QString profile_fault(const std::optional<nlohmann::ordered_json>& answer) {
    using Json = nlohmann::ordered_json;
    if (!answer || !answer->is_object()) return QStringLiteral("未收到用户信息的回应");
    auto profile = answer->find("profile");
    if (profile == answer->end() || !profile->is_object()) {
        if (answer->contains("error") && (*answer)["error"].is_object()) {
            const Json& e = (*answer)["error"];
            const QString code = QString::fromStdString(e.value("code", std::string()));
            const QString info = QString::fromStdString(e.value("info", std::string()));
            return QStringLiteral("服务器返回错误 %1：%2").arg(code, info);
        }
        return QStringLiteral("回应中没有用户资料（profile）");
    }
    // contains comes first because operator[] on a const object needs an existing key.
    if (!profile->contains("name") || !(*profile)["name"].is_string())
        return QStringLiteral("用户资料中没有用户名（name）");
    if (!profile->contains("id") || !(*profile)["id"].is_number_integer())
        return QStringLiteral("用户资料中没有用户编号（id）");
    return QString();
}

AccountSignIn AccountSignIn::run(const QString& user_name, const QString& password,
                                 const CodeAsker& ask_code, const QString& same_account) {
    AccountSignIn out;
    WikiClient wiki(QStringLiteral("www"));
    WikiClient::SignIn step = wiki.sign_in(user_name, password);
    // Each round may need another code. An absent asker counts as no answer and ends as no_code.
    while (step.state == WikiClient::SignIn::State::NeedsCode) {
        const std::optional<QString> code = ask_code ? ask_code(step.message) : std::nullopt;
        if (!code) {
            out.no_code = true;
            return out;
        }
        step = wiki.continue_sign_in(*code);
    }
    if (step.state != WikiClient::SignIn::State::Passed) {
        out.failure = step.message;
        return out;
    }
    out.cookies = wiki.cookies();
    const std::optional<Json> profile = wiki.get_zelvouserinfo();
    const QString fault = profile_fault(profile);
    if (!fault.isEmpty()) {
        out.failure = QStringLiteral("获取用户信息失败，错误信息：%1").arg(fault);
        return out;
    }
    const Json& p = (*profile)["profile"];
    const QString name = QString::fromStdString(p["name"].get<std::string>());
    // Compares the name from the profile, not the typed user_name; an empty same_account accepts
    // any account.
    if (!same_account.isEmpty() && name != same_account) {
        out.failure =
            QStringLiteral("请用原来的账号“%1”重新登录（使用机器人密码时写成“%1@机器人名”）。")
                .arg(same_account);
        return out;
    }
    const qint64 id = p["id"].get<qint64>();
    out.userinfo["name"] = p["name"].get<std::string>();
    out.userinfo["id"] = id;
    out.userinfo["userimg"] = ProgramSettings::current().avatar_address(id).toStdString();
    out.ok = true;
    return out;
}

}  // namespace zelvo
