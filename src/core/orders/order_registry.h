#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace zelvo {

class Job;
class Order;

// The orders of the program (the kinds of job a project can have) and the
// one-shot jobs, registered in one table in order_registry.cpp. Everything
// that depends on the order asks here: the order list of the project
// dialog, the keys a record stores (project_record.h), the checks before a
// project is stored or run (project_validation.h), the rights check and the
// task of the runner (TaskRunner), and the key rules of the form bindings.
//
// Adding an order:
//   1. orders/<what>_order.cpp: a class derived from Order (orders/order.h)
//      and a function `const Order& <what>_order()` returning its one
//      object. Its task may sit in the same file, or in tasks/ when it is
//      large or shared.
//   2. Its line in the order table of order_registry.cpp (with the
//      function's declaration above the table); the table's order is the
//      order list's.
//   3. In the window, its page: a tab of project_dialog.ui titled like its
//      pages(), or a widget class of its own with its line in order_pages()
//      of gui/project_order_pages.cpp; and the rows of
//      gui/project_form_bindings.cpp that show its keys() in that page's
//      controls.
// A one-shot job is the same without a page: a class derived from Job and a
// line in the one-shot table.
//
// Everything here is constant after first use and safe from any thread.

// One line of the order list. The first line is the placeholder
// "请选择指令", which has no page, no action and no order.
struct OrderEntry {
    QString name;          // display name, the record's `order` value
    QStringList need_tab;  // titles of the dialog pages the order needs
    QString curr_tab;      // page selected at opening; empty for the placeholder
    QString action;        // the runner's name of the order; empty for the placeholder
    const Order* order = nullptr;
};

// The order list in display order, the placeholder first.
const std::vector<OrderEntry>& order_list();

// The line for a display name, or nullptr when the table has no such name.
const OrderEntry* find_order(const QString& name);

// The order of a display name; nullptr for the placeholder and unknown names.
const Order* order_named(const QString& name);

// The order whose action this is; nullptr when none has it.
const Order* order_for_action(const QString& action);

// The job an action names: an order's, or a one-shot job's. nullptr when
// none has it.
const Job* find_job(const QString& action);

// The action for a display name; empty for the placeholder and for names the
// table does not know.
QString order_action(const QString& name);

// The display name of an action; empty when no order has it.
QString order_name_for_action(const QString& action);

// The placeholder's display name.
QString placeholder_order_name();

// The one-shot job of the template page's button.
QString create_template_action();

}  // namespace zelvo
