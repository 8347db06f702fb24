#include "settings_prompt.h"

#include "app/app_settings.h"
#include "message_box.h"

namespace zelvo {

namespace {
// The choice itself; false when it could not be offered or was declined.
bool ask_to_replace(QWidget* parent, AppSettings& settings, const QString& choice) {
    if (settings.damaged_copy().isEmpty()) {
        MessageBox::critical(
            parent, QStringLiteral("错误"),
            settings.damage_message() +
                QStringLiteral("\n\n为免丢失其中的项目，程序不会改写它。请检查该文件后再试。"));
        return false;
    }
    if (MessageBox::question(parent, QStringLiteral("确认"),
                             settings.damage_message() + QStringLiteral("\n\n") + choice) !=
        QMessageBox::Yes) {
        settings.decline_damaged();
        return false;
    }
    return settings.accept_damaged();
}
}  // namespace

bool confirm_damaged_settings_at_start(QWidget* parent, AppSettings& settings) {
    if (!settings.damaged()) return true;
    return ask_to_replace(
        parent, settings,
        QStringLiteral(
            "是否以空白设置启动？选“是”后，程序第一次保存设置时替换损坏的文件（副本保留）；"
            "选“否”退出程序，不改动任何文件。"));
}

bool write_settings(QWidget* parent, AppSettings& settings, QString* error) {
    if (settings.write(error)) return true;
    // Asked once per damaged content; after a No the saves fail quietly
    // (the status bar says why) until the file is mended or replaced.
    if (!settings.damaged() || settings.damage_declined()) return false;
    if (!ask_to_replace(
            parent, settings,
            QStringLiteral("是否用本程序当前的设置替换它？选“是”替换（副本保留）；"
                           "选“否”暂不保存，设置仍保留在程序中，修复该文件后的下一次保存会写入。")))
        return false;
    return settings.write(error);
}

}  // namespace zelvo
