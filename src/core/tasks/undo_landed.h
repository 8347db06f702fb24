#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/run_journal.h"

namespace zelvo {

// One API read (GET; format and the rest are added): the parsed answer, or
// nullopt when none came.
using UndoRead = std::function<std::optional<RunJournal::Json>(const RunJournal::Json& query)>;

// What the wiki showed of the writes whose outcome a journal lacks.
struct LandedWrites {
    // The journal with a result line ("ok", "checked") for each such write
    // that landed, holding what the wiki shows of it (revision ids, log
    // time), in place of the missing or failed one; the rest as they were.
    JournalReading journal;
    int checked = 0;  // writes looked up on the wiki
    int landed = 0;   // of them, found there
};

// A write of the run of `journal` whose request went out but whose answer is
// not on record (cut off, stopped, or failed after it was sent) is looked
// up on the wiki: an edit by a revision of `user` since the run started with
// the text it sent, a delete, restore or move by `user`'s log entry, an
// upload by the file version `user` uploaded with its SHA-1. `later`, the
// runs that resumed this one: a write one of them made with an answer is
// theirs, so the run's own request did not land. A write that cannot be
// looked up (no answer, an appended text) keeps its lines and stays unknown.
LandedWrites with_landed_writes(const JournalReading& journal,
                                const std::vector<JournalReading>& later, const std::string& user,
                                const UndoRead& read);

// The signed-in user's name, as the wiki gives it; empty when no answer came.
std::string signed_in_user(const UndoRead& read);

}  // namespace zelvo
