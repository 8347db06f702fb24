/*
 * Keeps the tables of orders and one-shot jobs and answers lookups by display name or by action.
 * The order table feeds a list of entries, headed by a placeholder without an order, and the
 * lookups for orders search that list. Tables and list are built on first use and not changed
 * afterwards, so pointers into them stay valid. A failed lookup gives null or an empty string.
 */
#include "orders/order_registry.h"

#include "orders/order.h"

namespace zelvo {

// The orders, each defined in its own file.
const Order& template_workbook_order();
const Order& json_workbook_order();
const Order& simple_workbook_order();
const Order& text_push_order();
const Order& image_upload_order();
const Order& page_batch_order();
const Order& delete_restore_order();
const Order& page_move_order();
const Order& redirect_report_order();
const Order& replace_order();
// The one-shot jobs.
const Job& template_stub_job();

namespace {

// The order table, in the order list's order.
const std::vector<const Order*>& registered_orders() {
    // The sequence here is what the user sees, shifted by one because the placeholder takes index
    // 0: the first order becomes entry 1.
    static const std::vector<const Order*> table = {
        &template_workbook_order(), &json_workbook_order(), &simple_workbook_order(),
        &text_push_order(),         &image_upload_order(),  &page_batch_order(),
        &delete_restore_order(),    &page_move_order(),     &redirect_report_order(),
        &replace_order(),
    };
    return table;
}

// The one-shot table.
const std::vector<const Job*>& registered_one_shots() {
    static const std::vector<const Job*> table = {&template_stub_job()};
    return table;
}

}  // namespace

const std::vector<OrderEntry>& order_list() {
    static const std::vector<OrderEntry> list = [] {
        std::vector<OrderEntry> l;
        l.push_back({QStringLiteral("请选择指令"), QStringList{QString()}, QString(), QString()});
        for (const Order* o : registered_orders()) {
            const QStringList pages = o->pages();
            // value(0) gives an empty string for an order without pages, where an index would be
            // out of range.
            l.push_back({o->name(), pages, pages.value(0), o->action(), o});
        }
        return l;
    }();
    return list;
}

const OrderEntry* find_order(const QString& name) {
    for (const OrderEntry& e : order_list())
        if (e.name == name) return &e;
    return nullptr;
}

// Null both for an unknown name and for the placeholder, whose entry has no order.
const Order* order_named(const QString& name) {
    const OrderEntry* e = find_order(name);
    return e ? e->order : nullptr;
}

const Order* order_for_action(const QString& action) {
    if (action.isEmpty()) return nullptr;
    for (const OrderEntry& e : order_list())
        if (e.order && e.action == action) return e.order;
    return nullptr;
}

const Job* find_job(const QString& action) {
    // Orders are searched first, so an action present in both tables would resolve to the order.
    if (const Order* o = order_for_action(action)) return o;
    for (const Job* j : registered_one_shots())
        if (j->action() == action) return j;
    return nullptr;
}

QString order_action(const QString& name) {
    const OrderEntry* e = find_order(name);
    return e ? e->action : QString();
}

QString order_name_for_action(const QString& action) {
    const Order* o = order_for_action(action);
    return o ? o->name() : QString();
}

QString placeholder_order_name() { return order_list().front().name; }

QString create_template_action() { return template_stub_job().action(); }

}  // namespace zelvo
