#pragma once
#include "journal/run_journal.h"

namespace zelvo {

class ProjectRecord;
class TaskContext;

// Takes back the writes of the run of `journal`, newest first, through the
// run's facade (so the undo is journaled, paced, and can be a dry run):
//   - a page the run edited goes back to the revision before the run's first
//     edit (an edit with that revision's text resting on the run's last
//     revision, so a change made meanwhile is a conflict, never
//     overwritten); a page the run created is deleted;
//   - a page the run deleted is restored, one it restored is deleted;
//   - a page the run moved is moved back (with its talk page when the run
//     moved that too; no redirect is left at the title it had been moved to,
//     and the redirect the run left at the old title is moved over);
//   - a file the run uploaded gets its version before the run back
//     (filerevert), or is deleted when the run uploaded its first version.
// Each step first reads the page: one that someone changed after the run is
// left alone and listed in the log. Purges and null edits need nothing.
// A write whose answer the journal lacks is looked up on the wiki first and
// taken back when it landed; `later`, the runs that resumed the run, tell
// which of those writes they made themselves. The run's own account's later
// revisions of a page (a later run and its undo) do not count as a change by
// someone else when the page holds the run's text again. Mirror files of
// the pages taken back are removed.
// Used through TaskRunner::set_task; false when the run was stopped or the
// sign-in was lost.
bool undo_run(TaskContext& ctx, const ProjectRecord& record, const JournalReading& journal,
              const std::vector<JournalReading>& later = {});
// What the header of an undo of run `run_id` adds, in both front ends.
RunJournal::Json undo_header_extra(const QString& run_id);

}  // namespace zelvo
