#pragma once
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zelvo {

// Asks for the six-digit code of an account with two-step verification.
// A test installs a hook: the prompt is then shown without its own event
// loop, and the hook fills it in and says whether OK was pressed.
class TwoStepPrompt : public QDialog {
    Q_OBJECT
public:
    using Hook = std::function<bool(TwoStepPrompt&)>;

    // `note` says why the last code was refused; empty at the first ask.
    TwoStepPrompt(const QString& user, const QString& note, QWidget* parent = nullptr);

    // The code typed, or nullopt when the user cancelled.
    static std::optional<QString> ask(QWidget* parent, const QString& user, const QString& note);
    static void set_hook(Hook hook);
    static void clear_hook() { set_hook(Hook()); }

    QLineEdit* code_field() const { return code_; }
    QString note() const;
    QString code() const;

private:
    QLabel* note_ = nullptr;
    QLineEdit* code_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace zelvo
