// The order "上传Excel文件（简易）": one page per row, column A the title and
// column B the whole text.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/json_workbook_task.h"

namespace zelvo {

namespace {

// Shares its validation helper and its rights list with the template workbook order; what differs
// is the workbook key, the page and the task.
class SimpleWorkbookOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("上传Excel文件（简易）"); }
    QString action() const override { return QStringLiteral("wiki_simple"); }
    QStringList pages() const override { return {QStringLiteral("简易")}; }

    // The compare switch and the wikitext folder are the same record keys that the template
    // workbook order declares, so a changed default has to be changed in both.
    std::vector<KeyRule> keys() const override {
        return {text_key(record_key::kExcelPath), flag_key(record_key::kTemplateCompare, true),
                text_key(record_key::kTemplateWikitextDir)};
    }

    ValidationResult check(ProjectRecord& record, ValidationQuestions& questions) const override {
        // The first message is for an unset path, the second for a file that does not exist. The
        // flag after them is false here and true in the template workbook order.
        return check_workbook_order(
            record, record_key::kExcelPath, record_key::kTemplateWikitextDir,
            QStringLiteral("模板Excel文件未选择，请检查。"),
            QStringLiteral("模板Excel文件不存在，请检查。"), false, questions);
    }

    std::vector<NeededRight> needed_rights(const ProjectRecord&) const override {
        return page_edit_rights();
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return push_simple_workbook(ctx, record);
    }
};

}  // namespace

const Order& simple_workbook_order() {
    static const SimpleWorkbookOrder order;
    return order;
}

}  // namespace zelvo
