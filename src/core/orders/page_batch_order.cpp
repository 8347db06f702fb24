// The order "批量操作页面": selects pages, then saves their title list,
// purges them, saves their sources or blank-edits them, and analyses their
// template calls into a workbook.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/page_batch_task.h"

namespace zelvo {

namespace {

// Starts with a line break because both callers append it directly to their own sentence.
QString namespace_lines() {
    return QStringLiteral("\n0:条目\n6:文件\n8:Mediawiki\n10:模板\n828:模块");
}

// One text key serves four selection modes: a category, an SMW query, the path of a list file or a
// namespace code. The mode therefore decides which tests and which message apply. check() calls
// this first, and an empty ValidationResult means that the selection can be used.
ValidationResult check_selection(const ProjectRecord& record) {
    const QString text = record.text(record_key::kLoadModeText);
    switch (record.integer(record_key::kLoadMode)) {
        case 1:
            if (text.isEmpty())
                return refuse(QStringLiteral("分类未填写，请检查。"), record_key::kLoadModeText);
            break;
        case 2:
            if (text.isEmpty())
                return refuse(QStringLiteral("SMW查询语句未填写，请检查。"),
                              record_key::kLoadModeText);
            break;
        case 3:
            if (text.isEmpty())
                return refuse(QStringLiteral("读取列表用的文件未选择，请检查。"),
                              record_key::kLoadModeText);
            // The list is input, so the file must exist already; output files such as the title
            // list only need a path.
            if (!path_exists(text))
                return refuse(QStringLiteral("读取列表用的文件不存在，请检查。"),
                              record_key::kLoadModeText);
            break;
        // Mode 0 arrives here, and so does any number outside 1 to 3, which is then treated as a
        // namespace selection.
        default:
            if (text.isEmpty())
                return refuse(QStringLiteral("命名空间未填写，请填写命名空间的代码。常用：") +
                                  namespace_lines(),
                              record_key::kLoadModeText);
            if (!parse_whole_number(text))
                return refuse(
                    QStringLiteral("命名空间必须是数字，请检查。常用：") + namespace_lines(),
                    record_key::kLoadModeText);
            break;
    }
    return {};
}

// Four switches (title list, analysis, purge, saved sources) work on one shared selection, and any
// mix of them may be on. The same switches steer which keys are stored, which settings check()
// looks at and, for the purge, which right is asked for. The class has no fields; what a run needs
// arrives in the record and the context.
class PageBatchOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("批量操作页面"); }
    QString action() const override { return QStringLiteral("wiki_read"); }
    QStringList pages() const override {
        return {QStringLiteral("选择页面"), QStringLiteral("解析"), QStringLiteral("保存")};
    }

    // The selection mode ends at 3, the last case in check_selection(). A new mode needs both
    // places changed, or it is checked as a namespace.
    std::vector<KeyRule> keys() const override {
        return {mode_key(record_key::kLoadMode, 0, 3),
                text_key(record_key::kLoadModeText),
                flag_key(record_key::kLoadSaveTitleList, false),
                text_key(record_key::kLoadSaveTitleListPath),
                flag_key(record_key::kLoadAnalysis, false),
                text_key(record_key::kLoadTemplateName),
                text_key(record_key::kLoadTemplate),
                flag_key(record_key::kLoadHeaders, true),
                flag_key(record_key::kLoadRecursive, false),
                flag_key(record_key::kLoadTemplateCompare, false),
                text_key(record_key::kLoadTemplateComparePath),
                flag_key(record_key::kLoadPurge, false),
                mode_key(record_key::kLoadPurgeMode, 0, 1),
                int_key(record_key::kLoadPurgeNumber, 100, 1, 100, 100),
                flag_key(record_key::kLoadSaveSources, false),
                flag_key(record_key::kSaveSubdir, false),
                text_key(record_key::kLoadSaveDir),
                text_key(record_key::kLoadSaveMirrorDir)};
    }

    // The settings of an operation are stored only while the operation is on.
    bool stored_when(const char* key, const nlohmann::ordered_json& values) const override {
        // contains() has to come first because operator[] on a const JSON object must not be given
        // an absent key. The type test then keeps get<bool>() from throwing, so an absent or
        // non-boolean switch counts as off.
        auto on = [&](const char* k) {
            return values.contains(k) && values[k].is_boolean() && values[k].get<bool>();
        };
        // Two char pointers would compare by address; the std::string makes the tests below
        // compare the characters.
        const std::string k(key);
        if (k == record_key::kLoadSaveTitleListPath) return on(record_key::kLoadSaveTitleList);
        if (k == record_key::kLoadTemplateName || k == record_key::kLoadTemplate ||
            k == record_key::kLoadHeaders || k == record_key::kLoadRecursive ||
            k == record_key::kLoadTemplateCompare)
            return on(record_key::kLoadAnalysis);
        // Needs both switches: with analysis off and the comparison still ticked, the path is not
        // stored.
        if (k == record_key::kLoadTemplateComparePath)
            return on(record_key::kLoadAnalysis) && on(record_key::kLoadTemplateCompare);
        // Depends on the purge mode: mode 0 stores the number, while mode 1, the blank edit,
        // leaves it out.
        if (k == record_key::kLoadPurgeNumber)
            return values.contains(record_key::kLoadPurgeMode) &&
                   values[record_key::kLoadPurgeMode] == 0;
        if (k == record_key::kSaveSubdir || k == record_key::kLoadSaveDir ||
            k == record_key::kLoadSaveMirrorDir)
            return on(record_key::kLoadSaveSources);
        // Keys not named above, such as the selection and the four switches, are stored whatever
        // the other values are.
        return true;
    }

    // Goes through the selection, then the operations, and returns at the first refusal, together
    // with the key it concerns. Settings of an operation that is off are not looked at, so a stale
    // path there cannot block the project.
    ValidationResult check(ProjectRecord& record, ValidationQuestions& questions) const override {
        ValidationResult selection = check_selection(record);
        if (!selection.ok) return selection;
        const bool title_list = record.flag(record_key::kLoadSaveTitleList);
        const bool analysis = record.flag(record_key::kLoadAnalysis);
        const bool purge = record.flag(record_key::kLoadPurge);
        const bool save = record.flag(record_key::kLoadSaveSources);
        if (!title_list && !analysis && !purge && !save)
            return refuse(QStringLiteral("请至少选择一个操作进行。"),
                          record_key::kLoadSaveTitleList);
        if (title_list && record.text(record_key::kLoadSaveTitleListPath).isEmpty())
            return refuse(QStringLiteral("保存条目列表的目标文件未指定，请检查。"),
                          record_key::kLoadSaveTitleListPath);
        if (analysis) {
            if (record.text(record_key::kLoadTemplate).isEmpty())
                return refuse(QStringLiteral("保存模板解析结果的目标文件未指定，请检查。"),
                              record_key::kLoadTemplate);
            if (record.flag(record_key::kLoadTemplateCompare)) {
                const QString cmp = record.text(record_key::kLoadTemplateComparePath);
                if (cmp.isEmpty())
                    return refuse(QStringLiteral("作为对比用的Wikitext目录未选择，请检查。"),
                                  record_key::kLoadTemplateComparePath);
                // The comparison folder is read, so it must exist; the save folder further down is
                // created when absent.
                if (!path_exists(cmp))
                    return refuse(QStringLiteral("作为对比用的Wikitext目录不存在，请检查。"),
                                  record_key::kLoadTemplateComparePath);
            }
        }
        if (save) {
            const QString dir = record.text(record_key::kLoadSaveDir);
            if (dir.isEmpty())
                return refuse(QStringLiteral("读取后保存文本文件的目录未选择，请检查。"),
                              record_key::kLoadSaveDir);
            // The folder is created during validation, before the project runs, and nothing here
            // removes it if a later rule refuses. create_folder() is tried only when the path does
            // not exist.
            if (!path_exists(dir) && !create_folder(dir))
                return cannot_create(dir, record_key::kLoadSaveDir);
            // Stays last because its result becomes the result of the whole check: a test placed
            // after it in this block would never run. The suggested backup folder is derived from
            // dir, which is known to be filled in by now.
            return saving_rule(record, record_key::kLoadSaveMirrorDir,
                               default_backup_folder_in(dir), questions);
        }
        return {};
    }

    // Of the four operations only the purge asks for a right. Mode 1 refreshes by a blank edit and
    // so needs "edit"; any other mode needs "purge".
    std::vector<NeededRight> needed_rights(const ProjectRecord& record) const override {
        if (!record.flag(record_key::kLoadPurge)) return {};
        if (record.integer(record_key::kLoadPurgeMode) == 1)
            return {{QStringLiteral("edit"), QStringLiteral("以空编辑刷新页面")}};
        return {{QStringLiteral("purge"), QStringLiteral("刷新页面缓存")}};
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return run_batch_page_operations(ctx, record);
    }
};

}  // namespace

// The object is built at the first call, once even when several threads call together, and lives
// until the program ends, so callers may keep the reference.
const Order& page_batch_order() {
    static const PageBatchOrder order;
    return order;
}

}  // namespace zelvo
