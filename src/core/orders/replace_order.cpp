// The order "批量替换": an ordered list of rules run on a selection of pages.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "replace/replace_rule.h"
#include "tasks/replace_task.h"

namespace zelvo {

namespace {

// The selection and the rules are checked apart: first the text that belongs to the selection
// mode, then the JSON text of the rules. A refusal names the key of the part that failed.
class ReplaceOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("批量替换"); }
    QString action() const override { return QStringLiteral("wiki_replace"); }
    QStringList pages() const override { return {QStringLiteral("替换")}; }

    std::vector<KeyRule> keys() const override {
        return {mode_key(record_key::kReplaceMode, 0, kReplaceSelectionLast),
                text_key(record_key::kReplaceModeText),
                flag_key(record_key::kReplaceSubcats, false), text_key(record_key::kReplaceRules)};
    }

    ValidationResult check(ProjectRecord& record, ValidationQuestions&) const override {
        const auto mode = static_cast<ReplaceSelection>(record.integer(record_key::kReplaceMode));
        // Trimmed for these checks only: the record keeps the text as typed and goes to the task
        // that way. A text of nothing but spaces counts as empty.
        const QString text = record.text(record_key::kReplaceModeText).trimmed();
        const bool list = mode == ReplaceSelection::TitleList;
        if (text.isEmpty())
            return refuse(list ? QStringLiteral("需要读取的标题列表文件未选择，请检查。")
                               : QStringLiteral("选择页面的条件未填写，请检查。"),
                          record_key::kReplaceModeText);
        if (list && !path_exists(text))
            return refuse(QStringLiteral("需要读取的标题列表文件不存在。"),
                          record_key::kReplaceModeText);
        // Only the ok flag matters here; the parsed number is dropped. "10" and "-1" pass, "1.5"
        // and "Template" are refused.
        if (mode == ReplaceSelection::Namespace) {
            bool ok = false;
            text.toLongLong(&ok);
            if (!ok)
                return refuse(QStringLiteral("命名空间ID不是数字。"), record_key::kReplaceModeText);
        }
        // Works in two stages: the text must first parse into rules, and only then does
        // check_rules() examine their content. *rules may be read only after the test in between,
        // since a failed parse holds an error and no rules.
        const auto rules =
            replace::rules_from_json(record.text(record_key::kReplaceRules).toStdString());
        if (!rules) return refuse(rules.error(), record_key::kReplaceRules);
        if (Result<void> checked = replace::check_rules(*rules); !checked)
            return refuse(checked.error(), record_key::kReplaceRules);
        return {};
    }

    // Asks for "edit" without the "createpage" of page_edit_rights(); a task that began to create
    // pages would need that longer list.
    std::vector<NeededRight> needed_rights(const ProjectRecord&) const override {
        return {{QStringLiteral("edit"), QStringLiteral("编辑页面")}};
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return wiki_replace(ctx, record);
    }
};

}  // namespace

const Order& replace_order() {
    static const ReplaceOrder order;
    return order;
}

}  // namespace zelvo
