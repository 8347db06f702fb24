#pragma once
#include <QString>

#include <memory>

#include "cli_common.h"
#include "journal/run_journal.h"
#include "tasks/task_runner.h"

namespace zelvo::cli {

// How a command runs a project.
struct TerminalRun {
    QString once;  // a one-shot task, empty for the project's order
    bool dry_run = false;
    bool yes = false;  // validation's questions are answered Yes
    // Fields added to the journal's header (ProjectRun::start).
    Json header_extra;
    // A task of its own in place of the order (TaskRunner::set_task).
    TaskRunner::OwnTask task;
};

struct TerminalRunEnd {
    // The command's exit code; 1 when the run could not start.
    int exit_code = kExitStopped;
    // The runner's end code (1 finished, -1 stopped or failed); 0 when the
    // run did not start.
    int end_code = 0;
    // The run's journal, null when it has none.
    std::shared_ptr<RunJournal> journal;
};

// Runs the stored project as the dialog's Run does: checks the remembered
// sign-in, applies the project (its questions answered as `how.yes` says),
// then runs it on a thread with the log on standard output and, on a
// terminal, a progress bar on standard error. The first Ctrl+C stops the
// run (the started items finish), the second ends the program. Writes the
// settings back when the run changed them.
TerminalRunEnd run_on_terminal(AppSettings& settings, const ProjectRecord& stored,
                               const TerminalRun& how);

}  // namespace zelvo::cli
