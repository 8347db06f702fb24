#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace zelvo {

// One entry of the fixed table of orders (the kinds of job a project can
// have). A project stores its order by `name`; the runner turns that name
// into the task to run through `action`.
struct OrderEntry {
    QString name;          // display name, the record's `order` value
    QStringList need_tab;  // titles of the dialog pages the order needs
    QString curr_tab;      // page selected at opening; empty for the placeholder
    QString action;        // task name; empty for the placeholder
};

// The table in display order; the first entry is the placeholder
// "请选择指令", which has no page and no task. Constant, thread-safe.
const std::vector<OrderEntry>& order_list();

// The entry for a display name, or nullptr when the table has no such name.
const OrderEntry* find_order(const QString& name);

// The action for a display name; empty for the placeholder and for names the
// table does not know.
QString order_action(const QString& name);

// The display name of an action; empty when no order has it.
QString order_name_for_action(const QString& action);

// The placeholder's display name.
QString placeholder_order_name();

// The one-shot task of the template page's button.
QString create_template_action();

}  // namespace zelvo
