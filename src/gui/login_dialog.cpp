#include "login_dialog.h"

#include <QApplication>
#include <QCursor>

#include "app/program_settings.h"
#include "app/stored_keys.h"
#include "message_box.h"
#include "two_step_prompt.h"
#include "ui_login_dialog.h"
#include "wiki/zelvo_wiki.h"

namespace zelvo {

namespace {
using Json = nlohmann::ordered_json;

Json initial_result() { return Json{{"status", false}, {"code", ""}, {"msg", ""}}; }

// What is wrong with a profile answer; empty when name and id are usable.
QString profile_fault(const std::optional<Json>& answer) {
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
    if (!profile->contains("name") || !(*profile)["name"].is_string())
        return QStringLiteral("用户资料中没有用户名（name）");
    if (!profile->contains("id") || !(*profile)["id"].is_number_integer())
        return QStringLiteral("用户资料中没有用户编号（id）");
    return QString();
}
}  // namespace

LoginDialog::LoginDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::loginDialog>()) {
    ui_->setupUi(this);
    // 214 x 139 as the form says, unless the fonts in use need more room:
    // a squeezed field is unreadable.
    setFixedSize(size().expandedTo(minimumSizeHint()));
    setSizeGripEnabled(false);
    setModal(false);
    result_ = initial_result();
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::set_renewal(const QString& user) {
    setWindowTitle(QStringLiteral("重新登录"));
    ui_->label_tiltie->setText(QStringLiteral("登录状态已失效，请重新登录"));
    ui_->edit_username->setText(user);
    // The name stays open so that "账号@机器人名" can renew a bot-password
    // sign-in; login() takes only a sign-in of this same account.
    renewal_user_ = user;
    ui_->check_autologin->hide();
    ui_->edit_password->setFocus();
    setModal(true);
    setFixedSize(sizeHint().expandedTo(minimumSizeHint()).expandedTo(size()));
}

LoginDialog::Attempt LoginDialog::zelvo_login(const QString& username, const QString& password,
                                              const CodeAsker& ask_code) {
    Attempt out;
    Json& r = out.record;
    r = initial_result();
    r[settings_key::kUserinfo] = Json::object();
    ZelvoWiki wiki(QStringLiteral("www"));
    ZelvoWiki::SignIn step = wiki.sign_in(username, password);
    while (step.state == ZelvoWiki::SignIn::State::NeedsCode) {
        const std::optional<QString> code = ask_code ? ask_code(step.message) : std::nullopt;
        if (!code) {
            r["msg"] = std::string("已取消两步验证，未登录。");
            return out;
        }
        step = wiki.continue_sign_in(*code);
    }
    if (step.state != ZelvoWiki::SignIn::State::Passed) {
        r["msg"] = step.message.toStdString();
        return out;
    }
    out.cookies = wiki.cookies();
    const std::optional<Json> profile = wiki.get_zelvouserinfo();
    const QString fault = profile_fault(profile);
    if (!fault.isEmpty()) {
        r["msg"] = QStringLiteral("获取用户信息失败，错误信息：%1").arg(fault).toStdString();
        return out;
    }
    const Json& p = (*profile)["profile"];
    const qint64 id = p["id"].get<qint64>();
    r[settings_key::kUserinfo]["name"] = p["name"].get<std::string>();
    r[settings_key::kUserinfo]["id"] = id;
    r[settings_key::kUserinfo]["userimg"] =
        ProgramSettings::current().avatar_address(id).toStdString();
    r["status"] = true;
    return out;
}

void LoginDialog::login() {
    Attempt attempt;
    {
        // The sign-in blocks the interface thread until both answers are in.
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        const QString user = ui_->edit_username->text();
        attempt = zelvo_login(user, ui_->edit_password->text(), [this, &user](const QString& note) {
            // The prompt waits for the user: no busy cursor over it.
            QApplication::restoreOverrideCursor();
            std::optional<QString> code = TwoStepPrompt::ask(this, user, note);
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            return code;
        });
        QApplication::restoreOverrideCursor();
    }
    if (attempt.record.value("status", false) && !renewal_user_.isEmpty()) {
        const Json& info = attempt.record[settings_key::kUserinfo];
        const QString signed_in = info.contains("name") && info["name"].is_string()
                                      ? QString::fromStdString(info["name"].get<std::string>())
                                      : QString();
        if (signed_in != renewal_user_) {
            attempt.record["status"] = false;
            attempt.record["msg"] =
                QStringLiteral("请用原来的账号“%1”重新登录（使用机器人密码时写成“%1@机器人名”）。")
                    .arg(renewal_user_)
                    .toStdString();
        }
    }
    if (attempt.record.value("status", false)) {
        result_ = std::move(attempt.record);
        result_[settings_key::kAutologin] = ui_->check_autologin->isChecked();
        cookies_ = attempt.cookies;
        // The password is not kept anywhere once it has served.
        ui_->edit_password->clear();
        close();
        return;
    }
    const QString title = QStringLiteral("错误 ") +
                          QString::fromStdString(attempt.record.value("code", std::string()));
    MessageBox::critical(this, title,
                         QString::fromStdString(attempt.record.value("msg", std::string())));
}

void LoginDialog::quit() { close(); }

}  // namespace zelvo
