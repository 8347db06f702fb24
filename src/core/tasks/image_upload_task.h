#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace zelvo {

class TaskContext;
class ProjectRecord;

struct ImageEntry {
    QString path;
    QString name;
    QString type;  // the text after the last dot
};

// The images lying directly in `folder`, in name order: regular files whose
// name has a dot and whose type is exactly png, jpg, jpeg or gif.
std::vector<ImageEntry> list_upload_images(const QString& folder);

// The page text of every new file page: "[[Category:%s]]" per piece of the
// comma-separated setting, nothing between them; empty for an empty setting.
QString upload_category_text(const QString& setting);

// The task of the order "上传图片". Each image is read by the worker that
// uploads it, not when it is queued, so a large folder is never held in
// memory.
bool upload_images(TaskContext& ctx, const ProjectRecord& record);

}  // namespace zelvo
