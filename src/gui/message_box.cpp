/*
 * Puts the three kinds of message box on one path: critical, warning and question pack their texts
 * into a Shown and pass it to show. That asks the installed hook if there is one, and otherwise
 * opens the matching Qt box over the parent.
 */
#include "message_box.h"

namespace zelvo {

namespace {
// Built at the first call, so installing a hook does not depend on the order in which static
// objects are set up.
MessageBox::Hook& hook() {
    static MessageBox::Hook h;
    return h;
}
}  // namespace

void MessageBox::set_hook(Hook h) { hook() = std::move(h); }

QMessageBox::StandardButton MessageBox::show(QWidget* parent, const Shown& shown) {
    if (hook()) return hook()(shown);
    switch (shown.kind) {
        case Kind::Critical:
            return QMessageBox::critical(parent, shown.title, shown.text, QMessageBox::Ok);
        case Kind::Warning:
            return QMessageBox::warning(parent, shown.title, shown.text, QMessageBox::Ok);
        case Kind::Question:
            break;
    }
    // No is the default button, so pressing Enter without reading declines.
    const auto answer = QMessageBox::question(parent, shown.title, shown.text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

void MessageBox::critical(QWidget* parent, const QString& title, const QString& text) {
    show(parent, {Kind::Critical, title, text});
}

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text) {
    show(parent, {Kind::Warning, title, text});
}

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title,
                                                 const QString& text) {
    // A hook's answer comes out of show unchanged; a hook that returns Ok to a question is
    // therefore read as No here.
    const auto answer = show(parent, {Kind::Question, title, text});
    return answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

}  // namespace zelvo
