/*
 * Selects pages by namespace, category, semantic query or file and runs the chosen operations on
 * them. The stages follow a fixed order: save the title list, purge through the API, read the
 * sources (saving them if asked), refresh by blank edits, and analyse the templates. Each stage
 * waits for its requests before the next begins, as later ones use the results. The selection
 * functions return nullopt to end the run without a further message, and an empty list to have the
 * run report that no page was found.
 */
#include "tasks/page_batch_task.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "tasks/page_selection.h"
#include "tasks/task_context.h"
#include "tasks/template_analysis.h"
#include "text/json_text.h"
#include "wiki/wiki_client.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

namespace {

// Anything but an array gives an empty list, and records without a title are passed over.
QStringList titles_of(const Json& records) {
    QStringList out;
    if (!records.is_array()) return out;
    out.reserve(static_cast<int>(records.size()));
    for (const Json& r : records)
        if (r.is_object() && r.contains("title")) out << value_text_form(r["title"]);
    return out;
}

}  // namespace

std::optional<QStringList> list_by_ns(TaskContext& ctx, const ProjectRecord& record) {
    bool ok = false;
    // Surrounding spaces are allowed, so " 10 " selects namespace 10, while a name instead of a
    // number is refused.
    const long long ns = record.text(record_key::kLoadModeText).trimmed().toLongLong(&ok);
    if (!ok) {
        ctx.log(QStringLiteral("命名空间ID不是数字。"));
        return std::nullopt;
    }
    ctx.wiki().allpage(ns);
    // The listing runs on workers, so its result may only be fetched after this wait. After a stop
    // it could be incomplete and is not used.
    ctx.wiki().wait_threads();
    if (ctx.stopped()) return std::nullopt;
    auto results = ctx.wiki().get_result();
    if (results.empty()) return std::nullopt;
    return titles_of(results.front());
}

std::optional<QStringList> list_by_category(TaskContext& ctx, const ProjectRecord& record) {
    ctx.wiki().categorymembers(record.text(record_key::kLoadModeText));
    ctx.wiki().wait_threads();
    if (ctx.stopped()) return std::nullopt;
    auto results = ctx.wiki().get_result();
    if (results.empty()) return std::nullopt;
    return titles_of(results.front());
}

std::optional<QStringList> list_by_smw(TaskContext& ctx, const ProjectRecord& record) {
    ctx.wiki().smw_query(record.text(record_key::kLoadModeText));
    ctx.wiki().wait_threads();
    if (ctx.stopped()) return std::nullopt;
    auto results = ctx.wiki().get_result();
    // The size is tested first because front() on an empty vector is undefined.
    if (results.size() != 1 || !results.front().is_object()) {
        ctx.log(QStringLiteral("smw参数下title_list长度异常。"));
        return QStringList();
    }
    QStringList out;
    // The query result is an object whose keys are the page titles; the values are not needed
    // here.
    for (auto it = results.front().begin(); it != results.front().end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

std::optional<QStringList> list_by_excel(TaskContext& ctx, const ProjectRecord& record) {
    const QString path = record.text(record_key::kLoadModeText);
    if (path.isEmpty()) return std::nullopt;
    if (!QFileInfo::exists(path)) {
        ctx.log(QStringLiteral("需要读取的标题列表文件不存在。"));
        // An empty list rather than nullopt, so the run adds its own line that no page was found.
        // A workbook that cannot be read ends the run with just its error.
        return QStringList();
    }
    if (path.endsWith(QLatin1String(".txt"))) return get_txt_page_list(path);
    QStringList notes;
    Result<QStringList> list = get_workbook_page_list(path, &notes);
    for (const QString& note : notes) ctx.log(note);
    if (!list) {
        ctx.log(list.error());
        return std::nullopt;
    }
    return std::move(*list);
}

// Adds up the steps the stages will take, so a change to a stage's progress must be matched here.
// Example: 120 titles with the list saved, API purging by 50 and analysis give 1 + 3 + 120 + 1 =
// 125.
int page_batch_progress_max(const ProjectRecord& record, int count) {
    const bool purge = record.flag(record_key::kLoadPurge);
    const long long purge_mode = record.integer(record_key::kLoadPurgeMode);
    const bool analysis = record.flag(record_key::kLoadAnalysis);
    long long total = 0;
    if (record.flag(record_key::kLoadSaveTitleList)) total += 1;
    if (purge && purge_mode == 0) {
        // The record is rebuilt: with this mode the number is there, in 1..100.
        const long long n = record.integer(record_key::kLoadPurgeNumber);
        // Rounds up to whole batches: (120 + 49) / 50 is 3.
        total += (count + n - 1) / n;
    }
    // The pages count once, however many of these options are on, since they share one pass.
    if (analysis || (purge && purge_mode == 1) || record.flag(record_key::kLoadSaveSources))
        total += count;
    if (analysis) total += 1;
    return static_cast<int>(total);
}

bool run_batch_page_operations(TaskContext& ctx, const ProjectRecord& record) {
    // Saved sources go below this folder; an empty one would put them below
    // the file system's root (or the working folder). The checks before a
    // run refuse it too, but an imported record may not have passed them.
    if (record.flag(record_key::kLoadSaveSources) &&
        record.text(record_key::kLoadSaveDir).trimmed().isEmpty()) {
        ctx.log(QStringLiteral("读取后保存文本文件的目录未选择，请检查。"));
        return false;
    }
    std::optional<QStringList> selection;
    switch (record.integer(record_key::kLoadMode)) {
        case 0:
            selection = list_by_ns(ctx, record);
            break;
        case 1:
            selection = list_by_category(ctx, record);
            break;
        case 2:
            selection = list_by_smw(ctx, record);
            break;
        case 3:
            selection = list_by_excel(ctx, record);
            break;
        default:
            selection = QStringList();
            break;
    }
    // A missing selection has already been explained in the log or follows from a stop or an empty
    // result, so nothing is added here.
    if (ctx.stopped() || !selection) return false;
    const QStringList& titles = *selection;
    if (titles.isEmpty()) {
        ctx.log(QStringLiteral("没有找到符合条件的条目。"));
        return false;
    }
    ctx.progress_set_max(page_batch_progress_max(record, titles.size()));

    if (record.flag(record_key::kLoadSaveTitleList)) {
        const QString list_path = record.text(record_key::kLoadSaveTitleListPath);
        // When holds_local_write returns true the file is not written, and the empty error text
        // lets the run go on as after a successful save.
        const QString err = ctx.holds_local_write(QStringLiteral("条目列表"), list_path)
                                ? QString()
                                : write_title_list(list_path, titles);
        // The step is taken before the error is looked at, so a failed save counts as well.
        ctx.progress_plus();
        if (!err.isEmpty()) {
            ctx.log(QStringLiteral("保存条目列表失败：") + list_path + QStringLiteral("，") + err);
            return false;
        }
    }
    if (ctx.stopped()) return false;

    const bool purge = record.flag(record_key::kLoadPurge);
    const long long purge_mode = record.integer(record_key::kLoadPurgeMode);
    if (purge && purge_mode == 0) {
        ctx.log(
            QStringLiteral("开始通过API提交刷新请求，如果持续出现超时，请调低每次刷新的数量。"));
        const int n = static_cast<int>(record.integer(record_key::kLoadPurgeNumber));
        // With 120 titles and n = 50 the slices start at 0, 50 and 100, the last holding 20
        // titles. The number must be at least 1: it is the step here and the divisor in
        // page_batch_progress_max.
        for (int i = 0; i < titles.size(); i += n)
            ctx.wiki().purge(titles.mid(i, n).join(QLatin1Char('|')));
        ctx.wiki().wait_threads();
    }
    if (ctx.stopped()) return false;

    const bool analysis = record.flag(record_key::kLoadAnalysis);
    bool save = record.flag(record_key::kLoadSaveSources);
    if (analysis || (purge && purge_mode == 1) || save) {
        const QString root = record.text(record_key::kLoadSaveDir);
        const QString mirror_root = record.text(record_key::kLoadSaveMirrorDir);
        if (save && ctx.dry_run()) {
            ctx.holds_local_write(QStringLiteral("页面源代码到"), root);
            if (!mirror_root.isEmpty())
                ctx.holds_local_write(QStringLiteral("镜像文件到"), mirror_root);
            // With saving off, the loop below creates no folders and leaves the file paths empty,
            // while the pages are still read for the other operations.
            save = false;
        }
        const bool subdirs = record.flag(record_key::kSaveSubdir);
        if (save && !mirror_root.isEmpty()) QDir().mkpath(mirror_root);
        const bool blank_edit = purge && purge_mode == 1;
        std::vector<WikiClient::PageToRead> pages;
        pages.reserve(static_cast<std::size_t>(titles.size()));
        for (const QString& title : titles) {
            WikiClient::PageToRead page{title, QString(), QString()};
            if (save) {
                const SavePath sp = page_save_path(root, title, subdirs);
                // Done for each page, because with subfolders the target folder can differ from
                // title to title.
                QDir().mkpath(sp.folder);
                page.filepath = sp.path();
                page.wikitextpath =
                    mirror_root.isEmpty() ? QString() : mirror_path(mirror_root, title);
            }
            pages.push_back(std::move(page));
        }
        // Every page's source in batches, in selection order. Ahead of blank
        // edits the read is hidden and takes no step: the edit of each page
        // is its item, as when each edit read its own page.
        WikiClient::ReadPagesOptions read;
        // The texts are kept only for the analysis, so a run that just saves or refreshes need not
        // hold them all.
        read.keep_text = analysis;
        read.keep_states = blank_edit;
        read.items = !blank_edit;
        read.notice = !blank_edit;
        ctx.wiki().read_pages(pages, read);
        ctx.wiki().wait_threads();
        std::vector<Json> sources;
        if (blank_edit) {
            std::vector<Json> results = ctx.wiki().get_result();
            // The states are collected before any edit is queued, because each edit is given the
            // state of its own page.
            QHash<QString, QString> states;
            for (Json& r : results) {
                const QString title = QString::fromStdString(r.value("title", std::string()));
                states.insert(title, QString::fromStdString(r.value("read", std::string())));
                // The move comes last: title and state have been copied out of the record by then.
                if (analysis && r.contains("rawtext")) sources.push_back(std::move(r));
            }
            // A page without a state (the read ended early) is read by its own edit.
            if (!ctx.stopped()) {
                for (const WikiClient::PageToRead& page : pages)
                    ctx.wiki().purge_blank_edit(page.title, page.filepath, page.wikitextpath,
                                                states.value(page.title));
                ctx.wiki().wait_threads();
            }
        }
        // After a stop the fetched sources are only part of the selection
        // (none at all when no fetch got through): an analysis of them would
        // replace the earlier workbook with an incomplete one.
        if (analysis && !ctx.stopped()) {
            // With blank edits the results were already fetched above, so the sources are handed
            // over directly.
            if (blank_edit)
                write_template_analysis(ctx, record, std::move(sources), titles);
            else
                write_template_analysis(ctx, record, titles);
        }
        ctx.progress_plus();
    }
    return true;
}

}  // namespace zelvo
