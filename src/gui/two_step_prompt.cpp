/*
 * Builds a modal prompt for a six-digit code and returns what was typed. ask() creates the prompt
 * on the stack, runs it either through its own event loop or through the installed hook, and reads
 * the code before the prompt goes away. The validator limits typing to digits while the OK button
 * follows the length of the text, so the two together ask for a full code.
 */
#include "two_step_prompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace zelvo {

namespace {
// One hook for all prompts, made at first use; an empty function means that none is installed.
TwoStepPrompt::Hook& hook() {
    static TwoStepPrompt::Hook h;
    return h;
}
}  // namespace

TwoStepPrompt::TwoStepPrompt(const QString& user, const QString& note, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("两步验证"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(
        QStringLiteral("账号“%1”已开启两步验证。\n请输入验证器中显示的六位验证码：").arg(user),
        this);
    layout->addWidget(title);
    note_ = new QLabel(note, this);
    note_->setObjectName(QStringLiteral("lab_code_note"));
    note_->setWordWrap(true);
    note_->setStyleSheet(QStringLiteral("color: #b00020;"));
    note_->setVisible(!note.isEmpty());
    layout->addWidget(note_);
    code_ = new QLineEdit(this);
    code_->setObjectName(QStringLiteral("edit_code"));
    code_->setPlaceholderText(QStringLiteral("六位验证码"));
    code_->setMaxLength(6);
    code_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), code_));
    code_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    layout->addWidget(code_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("btn_code_ok"));
    // The field starts empty and has sent no textChanged yet, so the button has to be disabled
    // here. Five digits keep it so, and the sixth enables it.
    ok_->setEnabled(false);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(code_, &QLineEdit::textChanged, this,
            [this](const QString& text) { ok_->setEnabled(text.size() == 6); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    code_->setFocus();
}

QString TwoStepPrompt::note() const { return note_->text(); }
QString TwoStepPrompt::code() const { return code_->text(); }

void TwoStepPrompt::set_hook(Hook h) { hook() = std::move(h); }

std::optional<QString> TwoStepPrompt::ask(QWidget* parent, const QString& user,
                                          const QString& note) {
    TwoStepPrompt prompt(user, note, parent);
    bool accepted;
    // The hook takes the place of exec(): show() returns at once, and the hook's answer counts as
    // OK or cancel.
    if (hook()) {
        prompt.show();
        accepted = hook()(prompt);
    } else {
        accepted = prompt.exec() == QDialog::Accepted;
    }
    if (!accepted) return std::nullopt;
    return prompt.code();
}

}  // namespace zelvo
