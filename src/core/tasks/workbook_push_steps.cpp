/*
 * Reads the workbook of an upload order, logs which sheets a page plan took, and compares a page's
 * text with its mirror file. The sheets read first are what a plan is built from, and the plan's
 * counts then go to announce_taken_sheets. No state is kept between the calls.
 */
#include "tasks/workbook_push_steps.h"

#include <QDir>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "tasks/task_context.h"
#include "wiki/mirror_file.h"

namespace zelvo {

std::optional<OrderWorkbook> open_order_workbook(TaskContext& ctx, const ProjectRecord& record) {
    ctx.log(QStringLiteral("开始读取Excel文件……"));
    const QString path = record.text(record_key::kTemplateExcelPath);
    if (path.isEmpty()) return std::nullopt;
    OrderWorkbook book;
    book.mirror_dir = record.text(record_key::kTemplateWikitextDir);
    // A dry run makes no folder, so mirror_dir may name one that does not exist.
    if (!ctx.dry_run() && !book.mirror_dir.isEmpty()) QDir().mkpath(book.mirror_dir);
    auto read = record.integer(record_key::kTemplateUploadMode) == 1 ? read_workbook_sheet(path, 0)
                                                                     : read_workbook_sheets(path);
    if (!read) {
        ctx.log(read.error());
        return std::nullopt;
    }
    for (const QString& note : read->notes) ctx.log(note);
    book.sheets = std::move(read->sheets);
    return book;
}

bool announce_taken_sheets(TaskContext& ctx, const QStringList& taken, int skipped) {
    // With nothing taken and nothing skipped the result is still true, after the milder line
    // below.
    if (taken.isEmpty() && skipped > 0) {
        ctx.log(
            QStringLiteral("没有检查到符合上传条件的工作薄，请检查工作薄的名字。所有“Sheet”开头的工"
                           "作薄都会被自动跳过。"));
        return false;
    }
    if (taken.size() == 1)
        ctx.log(QStringLiteral("开始上传工作表《%1》……").arg(taken.first()));
    else if (taken.isEmpty())
        ctx.log(QStringLiteral("没有发现可以上传的工作表。"));
    else
        ctx.log(QStringLiteral("开始上传%1个工作表中的数据……").arg(taken.size()));
    return true;
}

bool mirror_holds(bool compare, const QString& mirror, const QString& text) {
    if (!compare || mirror.isEmpty()) return false;
    auto [old_text, ok] = read_mirror_file(mirror);
    // A mirror that cannot be read counts as different.
    return ok && old_text == text;
}

}  // namespace zelvo
