#pragma once
#include <QStringList>

#include <optional>

namespace zelvo {

class TaskContext;
class ProjectRecord;

// Selections of the batch page task; nullopt when the selection failed.
std::optional<QStringList> list_by_ns(TaskContext& ctx, const ProjectRecord& record);
std::optional<QStringList> list_by_category(TaskContext& ctx, const ProjectRecord& record);
std::optional<QStringList> list_by_smw(TaskContext& ctx, const ProjectRecord& record);
std::optional<QStringList> list_by_excel(TaskContext& ctx, const ProjectRecord& record);

// Progress maximum of a batch run over `count` titles. The record is a
// rebuilt one (rebuild_record), as for every task below.
int page_batch_progress_max(const ProjectRecord& record, int count);

// The task of the order "批量操作页面".
bool run_batch_page_operations(TaskContext& ctx, const ProjectRecord& record);

}  // namespace zelvo
