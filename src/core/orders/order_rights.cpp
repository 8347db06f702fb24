/*
 * Holds the rights list shared by page-writing jobs and turns the first gap between needed and
 * held rights into one message.
 */
#include "orders/order_rights.h"

namespace zelvo {

std::vector<NeededRight> page_edit_rights() {
    return {{QStringLiteral("edit"), QStringLiteral("编辑页面")},
            {QStringLiteral("createpage"), QStringLiteral("创建新页面")}};
}

QString missing_right_line(const std::vector<NeededRight>& needed, const QStringList& held,
                           const QString& order, const QString& wikikey) {
    for (const NeededRight& n : needed) {
        if (held.contains(n.right)) continue;
        // The multi-argument arg() fills the four places in one pass, so a "%1" inside an inserted
        // name stays as it is.
        return QStringLiteral(
                   "账号在%1 Wiki没有“%2”权限（%3），无法运行任务“%4”，未发送任何修改。"
                   "若使用机器人密码，请在Special:BotPasswords中为它勾选相应的权限；"
                   "否则请联系维基管理员。")
            .arg(wikikey, n.right, n.purpose, order);
    }
    return QString();
}

}  // namespace zelvo
