/*
 * Uploads the images of one folder to the wiki. The task checks the folder, lists its images,
 * builds one category text shared by all of them, and queues an upload per image before waiting
 * for the workers.
 */
#include "tasks/image_upload_task.h"

#include <QDir>
#include <QFileInfo>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "tasks/task_context.h"
#include "wiki/wiki_client.h"

namespace zelvo {

std::vector<ImageEntry> list_upload_images(const QString& folder) {
    std::vector<ImageEntry> out;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : entries) {
        // The System filter can also let through entries such as pipes or broken links, which are
        // no regular files.
        if (!info.isFile()) continue;
        const QString name = info.fileName();
        // The last dot decides: "a.b.png" has type "png". The comparison below is case-sensitive,
        // so "a.PNG" is left out.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0) continue;
        const QString type = name.mid(dot + 1);
        if (type != QLatin1String("png") && type != QLatin1String("jpg") &&
            type != QLatin1String("jpeg") && type != QLatin1String("gif"))
            continue;
        out.push_back({info.filePath(), name, type});
    }
    return out;
}

QString upload_category_text(const QString& setting) {
    if (setting.isEmpty()) return QString();
    QString text;
    // Pieces are used as they stand, without trimming: "A,B" gives "[[Category:A]][[Category:B]]".
    for (const QString& piece : setting.split(QLatin1Char(',')))
        text += QStringLiteral("[[Category:%1]]").arg(piece);
    return text;
}

bool upload_images(TaskContext& ctx, const ProjectRecord& record) {
    const QString folder = record.text(record_key::kUploadDir);
    // An empty path has to be refused before listing, because QDir takes it as the current folder.
    if (folder.isEmpty()) {
        ctx.log(QStringLiteral("上传图片的目录未填写，请检查。"));
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        ctx.log(QStringLiteral("上传图片的目录不存在，请检查。"));
        return false;
    }
    const QString categories = upload_category_text(record.text(record_key::kUploadCategory));
    const std::vector<ImageEntry> images = list_upload_images(folder);
    if (images.empty()) {
        ctx.log(QStringLiteral("没有需要上传的图片。"));
        // An empty folder is no failure; the task ends as done.
        return true;
    }
    ctx.log(QStringLiteral("共有 %1 张图片需要上传。").arg(images.size()));
    ctx.progress_set_max(static_cast<int>(images.size()));
    ctx.log(QStringLiteral("开始上传图片..."));
    const bool overwrite = record.flag(record_key::kUploadOverwrite);
    const bool keepfile = record.flag(record_key::kUploadKeepfile);
    for (const ImageEntry& image : images) {
        if (ctx.stopped()) return false;
        ctx.wiki().upload_image_file(image.name, image.path, image.type, overwrite, keepfile,
                                     categories);
    }
    ctx.wiki().wait_threads();
    return true;
}

}  // namespace zelvo
