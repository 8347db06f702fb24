#pragma once
#include <string>
#include <vector>

#include "journal/run_journal.h"

namespace zelvo {

// One thing to do to take a run's writes back, read from its journal. Only
// writes whose result line says they were carried out count; what the wiki
// holds now is checked when the step is carried out.
struct UndoStep {
    enum class Kind {
        // The run's edits of one page: back to the revision before its first
        // edit, or the page deleted when the run created it.
        RevertEdits,
        Undelete,        // the run deleted the page
        DeleteRestored,  // the run restored (undeleted) the page
        MoveBack,        // the run moved `title` to `target`
        // The run's uploads (or file reverts) of one file: the version before
        // them back, or the file deleted when the run uploaded its first version.
        RevertUpload,
        // A write whose outcome the journal does not hold (a cut-off run):
        // it is listed, not undone.
        Unknown,
    };

    Kind kind = Kind::Unknown;
    std::string title;   // the page (move: its old title; upload: "文件:名")
    std::string target;  // MoveBack: the title the run moved it to
    std::string action;  // Unknown: the write's action
    // RevertEdits: the revision before the run's first edit ("0": the run
    // created the page) and the run's last revision of the page.
    long long revid_before = 0;
    long long revid_after = 0;
    bool created() const { return revid_before == 0; }
    int writes = 0;  // RevertEdits / RevertUpload: how many of the run's writes
    // MoveBack: whether the talk page moved too, and whether the move left a
    // redirect behind.
    bool movetalk = false;
    bool movesubpages = false;
    bool left_redirect = true;
    // RevertUpload: SHA-1 of the run's last version of the file.
    std::string file_sha1;
    // Undelete, DeleteRestored: when the run's result came (journal time, UTC).
    std::string done_at;
    // RevertEdits: the mirror files the run's edits of the page updated.
    std::vector<std::string> mirrors;
};

// The steps that undo the run of `journal`, newest first (the run's last
// write is undone first). Failed, refused, stopped and dry writes, purges and
// edits that changed nothing give none.
std::vector<UndoStep> undo_steps(const JournalReading& journal);

}  // namespace zelvo
