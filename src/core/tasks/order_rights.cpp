/*
 * Works out which wiki rights an order needs and words the message for a missing one.
 * needed_rights follows the options of the record, so a right is asked for only when the chosen
 * options use it; missing_right_line then compares that list with the rights the account holds.
 */
#include "tasks/order_rights.h"

#include "app/stored_keys.h"

namespace zelvo {

// An action not named here gives an empty list, for which missing_right_line reports nothing.
std::vector<NeededRight> needed_rights(const QString& action, const ProjectRecord& record) {
    std::vector<NeededRight> out;
    auto need = [&out](const char* right, const char* purpose) {
        out.push_back({QString::fromLatin1(right), QString::fromUtf8(purpose)});
    };
    if (action == QLatin1String("wiki_text") || action == QLatin1String("wiki_template") ||
        action == QLatin1String("wiki_json") || action == QLatin1String("wiki_simple") ||
        action == QLatin1String("create_template")) {
        need("edit", "编辑页面");
        need("createpage", "创建新页面");
    } else if (action == QLatin1String("wiki_upload")) {
        need("upload", "上传文件");
        if (record.flag(record_key::kUploadOverwrite)) need("reupload", "覆盖已有文件");
    } else if (action == QLatin1String("wiki_del")) {
        const long long mode = record.integer(record_key::kDelMode);
        // These are the two modes in which delete_or_restore_pages sends requests; another mode
        // needs no right.
        if (mode == 0) need("delete", "删除页面");
        if (mode == 1) need("undelete", "恢复已删除的页面");
    } else if (action == QLatin1String("wiki_move")) {
        need("move", "移动页面");
        if (record.integer(record_key::kMoveSubpage) == 1) need("move-subpages", "移动子页面");
        // Leaving a redirect needs no right of its own, but leaving it out does, so this one asks
        // for the right when the option is not 1.
        if (record.integer(record_key::kMoveRedirect) != 1)
            need("suppressredirect", "移动时不留重定向");
        if (record.integer(record_key::kMoveDelete) == 1) need("delete", "删除挡路的目标页");
    } else if (action == QLatin1String("wiki_read")) {
        // Plain reading adds nothing. Refreshing by blank edits saves the page, hence the edit
        // right instead of purge.
        if (record.flag(record_key::kLoadPurge)) {
            if (record.integer(record_key::kLoadPurgeMode) == 1)
                need("edit", "以空编辑刷新页面");
            else
                need("purge", "刷新页面缓存");
        }
    }
    return out;
}

QString missing_right_line(const std::vector<NeededRight>& needed, const QStringList& held,
                           const QString& order, const QString& wikikey) {
    // Only the first gap is reported, in the order of needed_rights: an account holding "edit" but
    // not "createpage" gets the line about "createpage".
    for (const NeededRight& n : needed) {
        if (held.contains(n.right)) continue;
        return QStringLiteral(
                   "账号在%1 Wiki没有“%2”权限（%3），无法运行任务“%4”，未发送任何修改。"
                   "若使用机器人密码，请在Special:BotPasswords中为它勾选相应的权限；"
                   "否则请联系维基管理员。")
            .arg(wikikey, n.right, n.purpose, order);
    }
    return QString();
}

}  // namespace zelvo
