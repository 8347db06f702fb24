// The order "上传Excel文件（模板）" and the one-shot job of its page's button
// "创建保存SMW属性模板".
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/template_workbook_task.h"

namespace zelvo {

namespace {

// Holds the settings of the template page, which the one-shot job below also works from: both
// receive a ProjectRecord, but each hands it to a task function of its own.
class TemplateWorkbookOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("上传Excel文件（模板）"); }
    QString action() const override { return QStringLiteral("wiki_template"); }
    QStringList pages() const override { return {QStringLiteral("模板")}; }

    // The compare switch and the wikitext folder are shared with the simple workbook order, while
    // the workbook path has a key of its own, so the two orders do not overwrite each other's
    // path.
    std::vector<KeyRule> keys() const override {
        return {text_key(record_key::kTemplateExcelPath),
                mode_key(record_key::kTemplateUploadMode, 0, 1),
                mode_key(record_key::kTemplateNameMode, 0, 2),
                text_key(record_key::kTemplateName),
                flag_key(record_key::kTemplateNb, false),
                flag_key(record_key::kTemplateTonly, false),
                flag_key(record_key::kTemplateCompare, true),
                text_key(record_key::kTemplateWikitextDir)};
    }

    ValidationResult check(ProjectRecord& record, ValidationQuestions& questions) const override {
        return check_workbook_order(
            record, record_key::kTemplateExcelPath, record_key::kTemplateWikitextDir,
            QStringLiteral("模板Excel文件未选择，请检查。"),
            QStringLiteral("模板Excel文件不存在，请检查。"), true, questions);
    }

    std::vector<NeededRight> needed_rights(const ProjectRecord&) const override {
        return page_edit_rights();
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return push_template_workbook(ctx, record);
    }
};

// Reads the first keys of the template order's record.
class TemplateStubJob final : public Job {
public:
    // Must stay equal to the text that create_template_action() returns, or an action taken from
    // there would not match this job.
    QString action() const override { return QStringLiteral("create_template"); }
    // Asks for the same rights as the upload, since the stubs are pages that are created and
    // edited too.
    std::vector<NeededRight> needed_rights(const ProjectRecord&) const override {
        return page_edit_rights();
    }
    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return create_template_stubs(ctx, record);
    }
};

}  // namespace

const Order& template_workbook_order() {
    static const TemplateWorkbookOrder order;
    return order;
}

// Returned as a Job because it has no display name, pages or keys, and so no row in the order
// list.
const Job& template_stub_job() {
    static const TemplateStubJob job;
    return job;
}

}  // namespace zelvo
