/*
 * Reads a title list from a text file or workbook, queues one delete or undelete request per title
 * according to the mode, and waits for the requests to end.
 */
#include "tasks/delete_restore_task.h"

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "tasks/page_selection.h"
#include "tasks/task_context.h"
#include "wiki/wiki_client.h"

namespace zelvo {

bool delete_or_restore_pages(TaskContext& ctx, const ProjectRecord& record) {
    const QString path = record.text(record_key::kDelPath);
    if (path.isEmpty()) return false;
    QStringList titles;
    if (path.endsWith(QLatin1String(".txt"))) {
        titles = get_txt_page_list(path);
    } else {
        QStringList notes;
        Result<QStringList> list = get_workbook_page_list(path, &notes);
        // The notes are logged before the result is checked, so they appear even when reading the
        // workbook fails.
        for (const QString& note : notes) ctx.log(note);
        if (!list) {
            ctx.log(list.error());
            return false;
        }
        titles = std::move(*list);
    }
    if (titles.isEmpty()) return false;
    ctx.progress_set_max(titles.size());
    const long long mode = record.integer(record_key::kDelMode);
    for (const QString& title : titles) {
        if (ctx.stopped()) return false;
        if (mode == 0)
            ctx.wiki().delete_page(title);
        else if (mode == 1)
            ctx.wiki().undelete(title);
    }
    // The loop only hands requests out, so the task must not report its end before they are done.
    ctx.wiki().wait_threads();
    return true;
}

}  // namespace zelvo
