// The order "以文本更新": pushes the text files of a folder as pages.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/text_push_task.h"

namespace zelvo {

namespace {

// The folder of text files is the source and stays required; the compare switch and the backup
// path only concern what is kept beside it.
class TextPushOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("以文本更新"); }
    QString action() const override { return QStringLiteral("wiki_text"); }
    QStringList pages() const override { return {QStringLiteral("文本")}; }

    std::vector<KeyRule> keys() const override {
        return {text_key(record_key::kUploadDir),
                flag_key(record_key::kTextSubdir, false),
                flag_key(record_key::kTextSubpage, false),
                flag_key(record_key::kTextConvertName, false),
                flag_key(record_key::kWikitextCompare, true),
                text_key(record_key::kWikitextPath),
                text_key(record_key::kPagelist)};
    }

    // Tests the folder before the backup rule, because the suggested backup folder is derived from
    // it and would mean nothing for an empty or wrong path.
    ValidationResult check(ProjectRecord& record, ValidationQuestions& questions) const override {
        const QString dir = record.text(record_key::kUploadDir);
        if (dir.isEmpty())
            return refuse(QStringLiteral("需要更新的文本存储目录未填写，请检查。"),
                          record_key::kUploadDir);
        // An absent folder is refused and not created: a new empty one would hold no text to push.
        if (!path_exists(dir))
            return refuse(QStringLiteral("需要更新的文本存储目录不存在，请检查。"),
                          record_key::kUploadDir);
        return backup_folder_rule(record, record_key::kWikitextPath, default_backup_folder_in(dir),
                                  questions);
    }

    // Both rights are needed because a file can stand for a page that the wiki does not have yet.
    std::vector<NeededRight> needed_rights(const ProjectRecord&) const override {
        return page_edit_rights();
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return push_text_folder(ctx, record);
    }
};

}  // namespace

// Built once at the first call; the reference stays valid until the program ends.
const Order& text_push_order() {
    static const TextPushOrder order;
    return order;
}

}  // namespace zelvo
