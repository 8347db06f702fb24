// The order "批量删除 / 恢复": deletes, or restores, the pages of a list file.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/delete_restore_task.h"

namespace zelvo {

namespace {

// One order covers both directions: the stored mode selects between them, and the same list file
// key serves either.
class DeleteRestoreOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("批量删除 / 恢复"); }
    QString action() const override { return QStringLiteral("wiki_del"); }
    QStringList pages() const override { return {QStringLiteral("删除")}; }

    std::vector<KeyRule> keys() const override {
        return {mode_key(record_key::kDelMode, 0, 1), text_key(record_key::kDelPath)};
    }

    ValidationResult check(ProjectRecord& record, ValidationQuestions&) const override {
        return check_list_file(record, record_key::kDelPath);
    }

    std::vector<NeededRight> needed_rights(const ProjectRecord& record) const override {
        // Only the right for the chosen direction is asked for, so an account that may delete but
        // not undelete can still run mode 0. A mode other than 0 or 1 names no right.
        const long long mode = record.integer(record_key::kDelMode);
        if (mode == 0) return {{QStringLiteral("delete"), QStringLiteral("删除页面")}};
        if (mode == 1) return {{QStringLiteral("undelete"), QStringLiteral("恢复已删除的页面")}};
        return {};
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return delete_or_restore_pages(ctx, record);
    }
};

}  // namespace

const Order& delete_restore_order() {
    // Built once on the first call, which C++ makes thread-safe, and alive until the program ends,
    // so the registry can keep its address.
    static const DeleteRestoreOrder order;
    return order;
}

}  // namespace zelvo
