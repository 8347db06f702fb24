#pragma once
#include <QString>

#include <vector>

#include "journal/run_journal.h"

namespace zelvo {

// One run of a project as its journal tells it, for a list of past runs.
struct RunSummary {
    QString run_id;
    QString started;     // UTC, as the header has it
    QString mode;        // "real" or "dry"
    QString kind;        // the kind of run ("undo", ...); empty for an ordinary run
    QString path;        // the journal file
    bool ended = false;  // the journal has its end line
    int end_code = 0;    // 1 finished, -1 stopped or failed (when ended)
    int done = 0, unchanged = 0, skipped = 0, failed = 0, planned = 0;

    // "未结束", or the end and its counts:
    // "完成：完成 %1，无改动 %2，跳过 %3，失败 %4" ("中止：..."; a dry run names
    // its planned writes).
    QString outcome_text() const;
};

// The runs of the project `project_id` (its record's text of "id") in the
// journals under `base_folder`, newest first. Files that are not a run's journal are passed over.
std::vector<RunSummary> project_runs(const QString& base_folder, const QString& project_id);

// The journals of the runs that resumed run `run_id` under `base_folder`,
// and of the runs that resumed those, oldest first. Journals that cannot be
// read are passed over.
std::vector<JournalReading> resuming_runs(const QString& base_folder, const QString& run_id);

}  // namespace zelvo
