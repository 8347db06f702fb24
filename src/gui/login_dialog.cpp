#include "login_dialog.h"

#include <QApplication>
#include <QCursor>

#include "app/stored_keys.h"
#include "message_box.h"
#include "two_step_prompt.h"
#include "ui_login_dialog.h"
#include "wiki/account_sign_in.h"

namespace zelvo {

namespace {
using Json = nlohmann::ordered_json;

Json initial_result() { return Json{{"status", false}, {"code", ""}, {"msg", ""}}; }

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
                                              const CodeAsker& ask_code,
                                              const QString& same_account) {
    Attempt out;
    Json& r = out.record;
    r = initial_result();
    r[settings_key::kUserinfo] = Json::object();
    AccountSignIn signed_in = AccountSignIn::run(username, password, ask_code, same_account);
    out.cookies = signed_in.cookies;
    if (signed_in.no_code) {
        r["msg"] = std::string("已取消两步验证，未登录。");
        return out;
    }
    if (!signed_in.ok) {
        r["msg"] = signed_in.failure.toStdString();
        return out;
    }
    r[settings_key::kUserinfo] = signed_in.userinfo;
    r["status"] = true;
    return out;
}

void LoginDialog::login() {
    Attempt attempt;
    {
        // The sign-in blocks the interface thread until both answers are in.
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        const QString user = ui_->edit_username->text();
        attempt = zelvo_login(
            user, ui_->edit_password->text(),
            [this, &user](const QString& note) {
                // The prompt waits for the user: no busy cursor over it.
                QApplication::restoreOverrideCursor();
                std::optional<QString> code = TwoStepPrompt::ask(this, user, note);
                QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
                return code;
            },
            renewal_user_);
        QApplication::restoreOverrideCursor();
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
