// The order "上传图片": uploads the images of a folder.
#include "app/stored_keys.h"
#include "orders/order.h"
#include "tasks/image_upload_task.h"

namespace zelvo {

namespace {

// Holds no state of its own; the options come from the record on each call, which lets one
// constant object serve every run.
class ImageUploadOrder final : public Order {
public:
    QString name() const override { return QStringLiteral("上传图片"); }
    QString action() const override { return QStringLiteral("wiki_upload"); }
    QStringList pages() const override { return {QStringLiteral("上传图片")}; }

    std::vector<KeyRule> keys() const override {
        return {text_key(record_key::kUploadDir), flag_key(record_key::kUploadKeepfile, false),
                flag_key(record_key::kUploadOverwrite, false),
                text_key(record_key::kUploadCategory)};
    }

    ValidationResult check(ProjectRecord& record, ValidationQuestions&) const override {
        const QString dir = record.text(record_key::kUploadDir);
        // The empty path is tested before existence so that the user learns the field was left
        // blank, not that a folder is missing. Both refusals carry the key of the folder setting.
        if (dir.isEmpty())
            return refuse(QStringLiteral("上传图片的目录未填写，请检查。"), record_key::kUploadDir);
        if (!path_exists(dir))
            return refuse(QStringLiteral("上传图片的目录不存在，请检查。"), record_key::kUploadDir);
        return {};
    }

    std::vector<NeededRight> needed_rights(const ProjectRecord& record) const override {
        std::vector<NeededRight> out{{QStringLiteral("upload"), QStringLiteral("上传文件")}};
        // Overwriting needs a second right on top of "upload". With the switch off it is not
        // requested, so an account without "reupload" can still upload.
        if (record.flag(record_key::kUploadOverwrite))
            out.push_back({QStringLiteral("reupload"), QStringLiteral("覆盖已有文件")});
        return out;
    }

    bool run(TaskContext& ctx, const ProjectRecord& record) const override {
        return upload_images(ctx, record);
    }
};

}  // namespace

const Order& image_upload_order() {
    static const ImageUploadOrder order;
    return order;
}

}  // namespace zelvo
