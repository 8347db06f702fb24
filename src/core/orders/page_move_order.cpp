// The order "批量移动": moves the pages of a workbook's list.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/page_move_task.h"

namespace zelvo {

namespace {

// The yes/no keys that describe the move also decide in needed_rights() what the account must be
// allowed to do, so a new option may need a line in both methods.
class PageMoveOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("批量移动"); }
    QString action() const override { return QStringLiteral("wiki_move"); }
    QStringList pages() const override { return {QStringLiteral("移动")}; }

    std::vector<KeyRule> keys() const override {
        return {yes_no_key(record_key::kMoveTalk, 0), yes_no_key(record_key::kMoveSubpage, 0),
                yes_no_key(record_key::kMoveRedirect, 1), yes_no_key(record_key::kMoveDelete, 0),
                text_key(record_key::kMovePath)};
    }

    ValidationResult check(ProjectRecord& record, ValidationQuestions&) const override {
        return check_list_file(record, record_key::kMovePath);
    }

    // "move" is needed in any case and the options add to it. Subpage 0, redirect 1 and delete 0
    // give "move" alone; 1, 0 and 1 give all four rights.
    std::vector<NeededRight> needed_rights(const ProjectRecord& record) const override {
        std::vector<NeededRight> out{{QStringLiteral("move"), QStringLiteral("移动页面")}};
        if (record.integer(record_key::kMoveSubpage) == 1)
            out.push_back({QStringLiteral("move-subpages"), QStringLiteral("移动子页面")});
        // Tested with != where the other options use ==: a value other than 1 counts as leaving no
        // redirect, so the extra right is asked for.
        if (record.integer(record_key::kMoveRedirect) != 1)
            out.push_back({QStringLiteral("suppressredirect"), QStringLiteral("移动时不留重定向")});
        if (record.integer(record_key::kMoveDelete) == 1)
            out.push_back({QStringLiteral("delete"), QStringLiteral("删除挡路的目标页")});
        return out;
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return move_pages(ctx, record);
    }
};

}  // namespace

const Order& page_move_order() {
    static const PageMoveOrder order;
    return order;
}

}  // namespace zelvo
