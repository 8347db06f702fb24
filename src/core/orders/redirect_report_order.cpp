// The order "读取重定向": writes a workbook of the wiki's redirects.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/redirect_report_task.h"

namespace zelvo {

namespace {

// The smallest of the orders: its single key is the output path, which check() requires before
// run() passes the record to the task.
class RedirectReportOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("读取重定向"); }
    QString action() const override { return QStringLiteral("wiki_redirect"); }
    QStringList pages() const override { return {QStringLiteral("重定向")}; }

    std::vector<KeyRule> keys() const override { return {text_key(record_key::kRedirectPath)}; }

    // Only an empty path is refused. The workbook is the result of the run, so its absence is no
    // reason to stop; the record is left unchanged and no question is asked.
    ValidationResult check(ProjectRecord& record, ValidationQuestions&) const override {
        if (record.text(record_key::kRedirectPath).isEmpty())
            return refuse(QStringLiteral("保存读取数据的Excel文件未指定，请检查。"),
                          record_key::kRedirectPath);
        return {};
    }

    // It only reads.
    std::vector<NeededRight> needed_rights(const ProjectRecord&) const override { return {}; }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return report_redirects(ctx, record);
    }
};

}  // namespace

// Built once at the first call and shared by all callers, which the lack of fields allows.
const Order& redirect_report_order() {
    static const RedirectReportOrder order;
    return order;
}

}  // namespace zelvo
