#pragma once
#include <QMessageBox>
#include <QString>

#include <functional>

// windows.h names a macro after the class below.
#ifdef MessageBox
#undef MessageBox
#endif

namespace zelvo {

// Every message box of the windows goes through here, so that a test can
// answer questions and confirm error boxes instead of a person: with a hook
// installed no box is shown, the hook sees what would have been shown and
// gives the button pressed. Interface thread only.
class MessageBox {
public:
    enum class Kind { Critical, Warning, Question };
    struct Shown {
        Kind kind;
        QString title;
        QString text;
    };
    using Hook = std::function<QMessageBox::StandardButton(const Shown&)>;

    // "错误"-style box with one OK button.
    static void critical(QWidget* parent, const QString& title, const QString& text);
    // "提示"-style box with one OK button.
    static void warning(QWidget* parent, const QString& title, const QString& text);
    // Yes / No; answers Yes or No (closing the box counts as No).
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                                const QString& text);

    static void set_hook(Hook hook);
    static void clear_hook() { set_hook(Hook()); }

private:
    static QMessageBox::StandardButton show(QWidget* parent, const Shown& shown);
};

}  // namespace zelvo
