/*
 * Turns a workbook's list of old and new titles into page moves on the wiki. The reader builds one
 * row for each distinct old title, and the task checks the list as a whole before it sends the
 * first move. The moves are handed to the wiki client's workers, so the task ends by waiting for
 * them.
 */
#include "tasks/page_move_task.h"

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "sheets/sheet_reader.h"
#include "tasks/task_context.h"
#include "text/json_text.h"
#include "wiki/wiki_client.h"

namespace zelvo {

Result<std::vector<MoveRow>> read_move_list(const QString& path, bool* one_column,
                                            QStringList* notes) {
    if (one_column) *one_column = false;
    SheetMode mode;
    mode.noheader = true;
    mode.simple = true;
    auto read = read_single_sheet(path, 0, mode, notes);
    if (!read) return Failure{read.error()};
    const SheetData& sheet = read->sheet;
    std::vector<MoveRow> rows;
    rows.reserve(sheet.key_count());
    bool any_target_column = false;
    // Rows are grouped by column A, so a repeated title gives one move: A→B followed by A→C yields
    // only A→C. Key "1" is the second column, counted from 0.
    for (const KeyRows r : sheet.key_rows()) {
        if (r.size() == 0) continue;
        MoveRow m;
        m.from = value_text_form(r.key());
        if (const nlohmann::ordered_json* to = r.last().find("1")) {
            any_target_column = true;
            m.to = value_text_form(*to);
        }
        rows.push_back(m);
    }
    // A sheet whose header spans two columns is not reported, even if its column B is blank
    // throughout.
    if (one_column && !rows.empty() && !any_target_column && sheet.header.size() < 2)
        *one_column = true;
    return rows;
}

bool move_pages(TaskContext& ctx, const ProjectRecord& record) {
    const QString path = record.text(record_key::kMovePath);
    if (path.isEmpty()) return false;
    bool one_column = false;
    QStringList notes;
    const Result<std::vector<MoveRow>> rows = read_move_list(path, &one_column, &notes);
    // Logged before the error check, so the reader's notes also appear when reading failed.
    for (const QString& note : notes) ctx.log(note);
    if (!rows) ctx.log(rows.error());
    if (!rows || rows->empty()) return false;
    if (one_column) {
        ctx.log(QStringLiteral("移动列表只有一列（A列），缺少新标题所在的B列，请检查。"));
        return false;
    }
    ctx.progress_set_max(static_cast<int>(rows->size()));
    const bool movetalk = record.integer(record_key::kMoveTalk) == 1;
    const bool movesubpages = record.integer(record_key::kMoveSubpage) == 1;
    // Inverted: the setting says to leave a redirect, the argument says to suppress it. Any value
    // but 1 suppresses it.
    const bool noredirect = record.integer(record_key::kMoveRedirect) != 1;
    const bool delete_target = record.integer(record_key::kMoveDelete) == 1;
    for (const MoveRow& row : *rows) {
        if (ctx.stopped()) return false;
        ctx.wiki().move(row.from, row.to, QString(), movetalk, movesubpages, noredirect,
                        delete_target);
    }
    ctx.wiki().wait_threads();
    return true;
}

}  // namespace zelvo
