#pragma once
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "sheets/sheet_reader.h"

namespace zelvo {

class TaskContext;
class ProjectRecord;

// What the orders "上传Excel文件（JSON）" and "上传Excel文件（模板）" share
// before and around their own page plans.

struct OrderWorkbook {
    QString mirror_dir;  // the project's mirror folder (made when set), or empty
    std::vector<NamedSheet> sheets;
};

// Logs the start line and reads the workbook at template_excel_path: its
// first sheet when template_upload_mode is 1, else every sheet. nullopt when
// no path is set or the workbook cannot be read (logged with the reason);
// what the reader noted on the way is logged too.
std::optional<OrderWorkbook> open_order_workbook(TaskContext& ctx, const ProjectRecord& record);

// Logs which sheets a plan took. False, after its line, when there is
// nothing to upload because every sheet was skipped for its name.
bool announce_taken_sheets(TaskContext& ctx, const QStringList& taken, int skipped);

// True when compare is on and the mirror file already holds exactly text,
// so the page needs no edit.
bool mirror_holds(bool compare, const QString& mirror, const QString& text);

}  // namespace zelvo
