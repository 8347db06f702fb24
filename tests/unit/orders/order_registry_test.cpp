// What the rest of the program relies on when it asks the registry about
// an order: a name and an action that lead back to the same object, pages
// to show, and a key table that the record and the form can share.
#include <gtest/gtest.h>

#include <QSet>

#include <cstring>
#include <string>

#include "orders/order.h"
#include "orders/order_registry.h"

using namespace zelvo;

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

TEST(OrderRegistry, EveryOrderIsFoundByItsNameAndItsAction) {
    QSet<QString> names, actions;
    for (const OrderEntry& e : order_list()) {
        SCOPED_TRACE(utf8(e.name));
        EXPECT_FALSE(names.contains(e.name));
        names.insert(e.name);
        if (!e.order) {
            // Only the placeholder has no order.
            EXPECT_EQ(e.name, placeholder_order_name());
            EXPECT_EQ(order_named(e.name), nullptr);
            continue;
        }
        EXPECT_EQ(e.name, e.order->name());
        EXPECT_EQ(e.action, e.order->action());
        EXPECT_FALSE(e.action.isEmpty());
        EXPECT_FALSE(actions.contains(e.action));
        actions.insert(e.action);
        EXPECT_EQ(order_named(e.name), e.order);
        EXPECT_EQ(order_for_action(e.action), e.order);
        EXPECT_EQ(find_job(e.action), e.order);
        EXPECT_EQ(order_name_for_action(e.action), e.name);
        ASSERT_FALSE(e.need_tab.isEmpty());
        EXPECT_EQ(e.curr_tab, e.need_tab.front());
        for (const QString& page : e.need_tab) EXPECT_FALSE(page.isEmpty());
    }
}

TEST(OrderRegistry, OneShotJobsAreNoOrders) {
    const Job* stub = find_job(create_template_action());
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->action(), QStringLiteral("create_template"));
    EXPECT_EQ(order_for_action(create_template_action()), nullptr);
    EXPECT_TRUE(order_name_for_action(create_template_action()).isEmpty());
    for (const QString& unknown : {QString(), QStringLiteral("wiki_unknown")}) {
        EXPECT_EQ(find_job(unknown), nullptr);
        EXPECT_EQ(order_for_action(unknown), nullptr);
    }
}

// A key twice in one order, or a common key in an order's table, would be
// stored once and shown or reset twice.
TEST(OrderRegistry, KeyTablesNameEachKeyOnceAndNoCommonKey) {
    QSet<QString> common;
    for (const KeyRule& rule : common_keys()) common.insert(QString::fromLatin1(rule.key));
    for (const OrderEntry& e : order_list()) {
        if (!e.order) continue;
        SCOPED_TRACE(utf8(e.name));
        QSet<QString> seen;
        for (const KeyRule& rule : e.order->keys()) {
            const QString key = QString::fromLatin1(rule.key);
            EXPECT_FALSE(seen.contains(key)) << utf8(key);
            EXPECT_FALSE(common.contains(key)) << utf8(key);
            seen.insert(key);
            if (rule.kind == KeyKind::Integer && rule.min != rule.max) {
                EXPECT_GE(rule.int_reset, rule.min) << utf8(key);
                EXPECT_LE(rule.int_reset, rule.max) << utf8(key);
                EXPECT_GE(rule.bad, rule.min) << utf8(key);
                EXPECT_LE(rule.bad, rule.max) << utf8(key);
            }
        }
    }
}

}  // namespace
