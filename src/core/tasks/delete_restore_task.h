#pragma once

namespace zelvo {

class TaskContext;
class ProjectRecord;

// The task of the order "批量删除 / 恢复": deletes (del_mode 0) or restores
// (1) the pages of a ".txt" title list or of the first column of a
// workbook's first sheet.
bool delete_or_restore_pages(TaskContext& ctx, const ProjectRecord& record);

}  // namespace zelvo
