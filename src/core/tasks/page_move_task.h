#pragma once
#include <QString>
#include <QStringList>

#include <vector>

#include "text/result.h"

namespace zelvo {

class TaskContext;
class ProjectRecord;

struct MoveRow {
    QString from;
    QString to;
};

// The move list of a workbook's first sheet: column A the old title, column
// B the new one. A title given twice keeps its first place and the target
// of its last row. A failure when the workbook cannot be read; `one_column`
// is set when the sheet has no second column at all; what the reader noted
// (cells it could not read) goes to `notes`.
Result<std::vector<MoveRow>> read_move_list(const QString& path, bool* one_column = nullptr,
                                            QStringList* notes = nullptr);

// The task of the order "批量移动".
bool move_pages(TaskContext& ctx, const ProjectRecord& record);

}  // namespace zelvo
