// The order "上传Excel文件（JSON）".
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/json_workbook_task.h"

namespace zelvo {

namespace {

// Leaves the real work to shared helpers and the task; what it adds is its own keys and the
// wording of its refusals.
class JsonWorkbookOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("上传Excel文件（JSON）"); }
    QString action() const override { return QStringLiteral("wiki_json"); }
    QStringList pages() const override { return {QStringLiteral("JSON")}; }

    std::vector<KeyRule> keys() const override {
        return {text_key(record_key::kTemplateExcelPath),
                mode_key(record_key::kTemplateUploadMode, 0, 1),
                flag_key(record_key::kTemplateCompare, true),
                text_key(record_key::kTemplateWikitextDir)};
    }

    ValidationResult check(ProjectRecord& record, ValidationQuestions& questions) const override {
        // The workbook key and the wikitext folder key go in together, along with the messages for
        // a workbook not chosen and one not found. The questions object is passed on so that the
        // shared check can use it.
        return check_workbook_order(record, record_key::kTemplateExcelPath,
                                    record_key::kTemplateWikitextDir,
                                    QStringLiteral("Excel文件未选择，请检查。"),
                                    QStringLiteral("Excel文件不存在，请检查。"), false, questions);
    }

    std::vector<NeededRight> needed_rights(const ProjectRecord&) const override {
        // The record is ignored: the rights are the same whichever mode or switches are stored.
        return page_edit_rights();
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return push_json_workbook(ctx, record);
    }
};

}  // namespace

const Order& json_workbook_order() {
    static const JsonWorkbookOrder order;
    return order;
}

}  // namespace zelvo
