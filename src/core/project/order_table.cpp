/*
 * Links an order's display name, its dialog pages and its action through one fixed table. Names
 * lead to actions through find_order() and order_action(), and order_name_for_action() goes the
 * other way. The lookups walk the table that order_list() builds at its first call. The
 * placeholder has to stay the first row, since placeholder_order_name() reads the front.
 */
#include "project/order_table.h"

namespace zelvo {

const std::vector<OrderEntry>& order_list() {
    // The lambda runs once, at the first call. The vector is const afterwards, so its rows never
    // move and the pointers from find_order() stay valid.
    static const std::vector<OrderEntry> table = [] {
        std::vector<OrderEntry> t;
        // The page list holds one empty title, so its size is 1 and not 0; code that walks it must
        // expect an empty string.
        t.push_back({QStringLiteral("请选择指令"), QStringList{QString()}, QString(), QString()});
        t.push_back({QStringLiteral("上传Excel文件（模板）"), QStringList{QStringLiteral("模板")},
                     QStringLiteral("模板"), QStringLiteral("wiki_template")});
        t.push_back({QStringLiteral("上传Excel文件（JSON）"), QStringList{QStringLiteral("JSON")},
                     QStringLiteral("JSON"), QStringLiteral("wiki_json")});
        t.push_back({QStringLiteral("上传Excel文件（简易）"), QStringList{QStringLiteral("简易")},
                     QStringLiteral("简易"), QStringLiteral("wiki_simple")});
        t.push_back({QStringLiteral("以文本更新"), QStringList{QStringLiteral("文本")},
                     QStringLiteral("文本"), QStringLiteral("wiki_text")});
        t.push_back({QStringLiteral("上传图片"), QStringList{QStringLiteral("上传图片")},
                     QStringLiteral("上传图片"), QStringLiteral("wiki_upload")});
        t.push_back({QStringLiteral("批量操作页面"),
                     QStringList{QStringLiteral("选择页面"), QStringLiteral("解析"),
                                 QStringLiteral("保存")},
                     QStringLiteral("选择页面"), QStringLiteral("wiki_read")});
        t.push_back({QStringLiteral("批量删除 / 恢复"), QStringList{QStringLiteral("删除")},
                     QStringLiteral("删除"), QStringLiteral("wiki_del")});
        t.push_back({QStringLiteral("批量移动"), QStringList{QStringLiteral("移动")},
                     QStringLiteral("移动"), QStringLiteral("wiki_move")});
        t.push_back({QStringLiteral("读取重定向"), QStringList{QStringLiteral("重定向")},
                     QStringLiteral("重定向"), QStringLiteral("wiki_redirect")});
        return t;
    }();
    return table;
}

const OrderEntry* find_order(const QString& name) {
    for (const OrderEntry& e : order_list())
        if (e.name == name) return &e;
    return nullptr;
}

QString order_action(const QString& name) {
    const OrderEntry* e = find_order(name);
    // The placeholder is found but has an empty action, so it gives the same result as an unknown
    // name.
    return e ? e->action : QString();
}

QString order_name_for_action(const QString& action) {
    // The placeholder's action is empty as well; without this test an empty action would return
    // "请选择指令".
    if (action.isEmpty()) return QString();
    for (const OrderEntry& e : order_list())
        if (e.action == action) return e.name;
    return QString();
}

QString placeholder_order_name() { return order_list().front().name; }

// Has no row in the table, so order_name_for_action() gives an empty string for it.
QString create_template_action() { return QStringLiteral("create_template"); }

}  // namespace zelvo
