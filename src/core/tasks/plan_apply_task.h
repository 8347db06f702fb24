#pragma once
#include "journal/run_journal.h"

namespace zelvo {

class TaskContext;
class ProjectRecord;
struct RunPlan;

// Applies a reviewed plan (the journal of a dry run) as the task of a run
// (TaskRunner::set_task): its ticked entries go out in the plan's order,
// one at a time, through the run's facade, so they are journaled and gated
// like every write.
//   - an edit with a whole text sends the planned text resting on the
//     revision the plan read (baserevid and nocreate; createonly when the
//     plan found no page): a page changed or created since is a conflict,
//     logged and counted failed, never written over;
//   - blank edits, purges, deletes, restores and moves send the planned
//     fields as they are;
//   - an upload reads its file again and is refused when the file is no
//     longer the one planned (or cannot be read);
//   - unticked entries are skipped, 无改动 entries counted unchanged;
//     neither is sent.
// The project's upload settings (overwrite, keep the file) apply as in a
// run of its order.
bool apply_plan(TaskContext& ctx, const ProjectRecord& record, const RunPlan& plan);
// What the header of a run applying `plan` adds, in both front ends.
RunJournal::Json apply_header_extra(const RunPlan& plan);

}  // namespace zelvo
