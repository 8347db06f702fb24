#include "tasks/text_push_task.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "tasks/task_context.h"
#include "text/read_file.h"
#include "text/title_codec.h"
#include "wiki/wiki_client.h"

namespace zelvo {

QString text_page_name(const QString& file_name, const QString& prefix) {
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QString();  // no extension, or only a leading dot
    const QString ext = file_name.mid(dot).toLower();
    const QString stem = file_name.left(dot);
    if (ext == QLatin1String(".lua")) return QStringLiteral("模块:") + prefix + stem;
    if (ext == QLatin1String(".wiki")) return prefix + stem;
    if (ext == QLatin1String(".html")) return QStringLiteral("Html:") + prefix + stem;
    if (ext == QLatin1String(".json"))
        return QStringLiteral("Data:") + prefix + stem + QStringLiteral(".json");
    if (ext == QLatin1String(".js") || ext == QLatin1String(".css"))
        return QStringLiteral("Gadget:") + prefix + file_name;
    return QString();
}

namespace {

// `ancestors` holds the real paths of the folders being walked above this
// one. A link back to one of them would loop, so it is not entered; a folder
// reached twice through links elsewhere is walked each time, since under
// another sub-page prefix its files are other pages.
std::vector<TextFileEntry> walk(const QString& folder, bool include_subdirs, bool subpage,
                                const QString& prefix, RunnerLink* log, QSet<QString>& ancestors) {
    std::vector<TextFileEntry> out;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || ancestors.contains(canonical)) return out;
    ancestors.insert(canonical);

    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            if (!include_subdirs) continue;
            if (subpage) {
                auto sub = walk(info.filePath(), true, true,
                                prefix + info.fileName() + QLatin1Char('/'), log, ancestors);
                out.insert(out.end(), sub.begin(), sub.end());
                continue;
            }
            auto sub = walk(info.filePath(), true, false, QString(), log, ancestors);
            QSet<QString> here;
            for (const TextFileEntry& e : out) here.insert(e.name);
            bool duplicate = false;
            for (const TextFileEntry& e : sub) {
                if (here.contains(e.name)) {
                    if (log)
                        log->log(QStringLiteral("出现重名文件，文件名：%1，请检查").arg(e.name));
                    duplicate = true;
                }
            }
            if (!duplicate) out.insert(out.end(), sub.begin(), sub.end());
            continue;
        }
        if (!info.isFile()) continue;
        const QString name = text_page_name(info.fileName(), prefix);
        if (!name.isEmpty()) out.push_back({name, info.filePath()});
    }
    ancestors.remove(canonical);
    return out;
}

}  // namespace

std::vector<TextFileEntry> get_text_dirlist(const QString& folder, bool include_subdirs,
                                            bool subpage, const QString& prefix, RunnerLink* log) {
    QSet<QString> ancestors;
    return walk(folder, include_subdirs, subpage, prefix, log, ancestors);
}

bool purge_page(TaskContext& ctx, const QStringList& titles, int per_request, bool counted) {
    if (titles.isEmpty()) {
        ctx.log(QStringLiteral("没有找到符合条件的条目。"));
        return false;
    }
    const int n = per_request > 0 ? per_request : 100;
    for (int i = 0; i < titles.size(); i += n)
        ctx.wiki().purge(titles.mid(i, n).join(QLatin1Char('|')), counted);
    ctx.wiki().wait_threads();
    return true;
}

bool push_text_folder(TaskContext& ctx, const ProjectRecord& record) {
    const QString folder = record.text(record_key::kUploadDir);
    if (folder.isEmpty()) {
        ctx.log(QStringLiteral("指定目录未填写，请检查。"));
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        ctx.log(QStringLiteral("指定目录不存在，请检查。"));
        return false;
    }
    // An empty mirror folder means no mirror files: a relative "" would
    // scatter them over the working directory.
    const QString mirror_folder = record.text(record_key::kWikitextPath);
    if (!ctx.dry_run() && !mirror_folder.isEmpty() && !QFileInfo(mirror_folder).isDir())
        QDir().mkpath(mirror_folder);

    const std::vector<TextFileEntry> files =
        get_text_dirlist(folder, record.flag(record_key::kTextSubdir),
                         record.flag(record_key::kTextSubpage), QString(), &ctx.link());
    const QString pagelist = record.text(record_key::kPagelist);
    if (files.empty()) ctx.log(QStringLiteral("没有找到要处理的文件。"));
    if (!files.empty())
        ctx.progress_set_max(static_cast<int>(files.size()) + (pagelist.isEmpty() ? 0 : 1));

    const bool convert = record.flag(record_key::kTextConvertName);
    const bool compare = record.flag(record_key::kWikitextCompare);
    for (const TextFileEntry& entry : files) {
        // Reading a large folder takes a while: a Stop pressed meanwhile must
        // not let the files after it through (the queue it emptied is not all).
        if (ctx.stopped()) break;
        const QString title = convert ? filename_fix_r(entry.name) : entry.name;
        const auto [text, ok] = read_file(entry.path);
        if (!ok) {
            ctx.log(
                QStringLiteral(
                    "文件< %1 >没有成功读取，请确认是否为常用编码的文本文件。跳过该文件的更新。")
                    .arg(entry.name));
            ctx.count(ItemOutcome::Skipped);
            continue;
        }
        const QString mirror =
            mirror_folder.isEmpty()
                ? QString()
                : QDir(mirror_folder).filePath(filename_fix(title) + QStringLiteral(".txt"));
        if (compare && !mirror.isEmpty() && QFileInfo::exists(mirror)) {
            const auto [old_text, old_ok] = read_file(mirror);
            if (old_ok && old_text == text) {
                // Same text as the mirror: nothing to send.
                ctx.count(ItemOutcome::Skipped);
                ctx.progress_plus();
                continue;
            }
        }
        ctx.wiki().edit(title, text, mirror);
    }
    ctx.wiki().wait_threads();
    // The purge list is a side step: the run's totals are the pushed pages.
    if (!pagelist.isEmpty()) purge_page(ctx, pagelist.split(QLatin1Char('|')), 100, false);
    ctx.wiki().wait_threads();
    return true;
}

}  // namespace zelvo
