#pragma once
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "net/cookie_jar.h"

namespace Ui {
class loginDialog;
}

namespace zelvo {

// Asks for a farm account and signs it in on the central wiki ("www").
// The start-up loop reads result() (and result_cookies()) once the dialog has
// closed. The dialog never writes the settings file. The password lives only
// in the field and for the duration of the sign-in call.
class LoginDialog : public QDialog {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // What one sign-in attempt gives: the result record {status, code, msg,
    // userinfo {name, id, userimg}} and, after the client login passed, the
    // account's cookie jar (userinfo -> cookie in the record's sense; a jar is
    // a live object, so it travels beside the record).
    struct Attempt {
        Json record;
        CookieJarPtr cookies;
    };

    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    // {status false, code "", msg ""} until a sign-in succeeded; then the
    // successful attempt's record plus autologin.
    const Json& result() const { return result_; }
    // The signed-in jar after success; null otherwise.
    CookieJarPtr result_cookies() const { return cookies_; }

    // Turns the dialog into the renewal of `user`'s sign-in that the wiki
    // dropped: the name is filled in, only a sign-in of that same account
    // (with its password or as "账号@机器人名" with a bot password) is
    // taken, and the remembered choice of "保持登录状态" is left as it is.
    void set_renewal(const QString& user);

    // Gives the two-step code (note: why the last one was refused, empty at
    // first), or nullopt when the user cancelled.
    using CodeAsker = std::function<std::optional<QString>(const QString& note)>;

    // The sign-in itself (AccountSignIn), on a fresh wiki client for "www"
    // without cookies. An account with two-step verification asks
    // `ask_code` for the code; `same_account` takes only that account.
    static Attempt zelvo_login(const QString& username, const QString& password,
                               const CodeAsker& ask_code = CodeAsker(),
                               const QString& same_account = QString());

public slots:
    void login();  // 登录
    void quit();   // 退出: closes; result() keeps its value

private:
    std::unique_ptr<Ui::loginDialog> ui_;
    Json result_;
    CookieJarPtr cookies_;
    QString renewal_user_;
};

}  // namespace zelvo
