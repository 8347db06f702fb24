#pragma once
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "journal/resume_index.h"
#include "journal/write_gate.h"
#include "text/result.h"

namespace zelvo {

class ProjectRecord;

// The last run of a project that did not end well, as its journal says.
struct UnfinishedRun {
    QString run_id;
    QString path;
    RunJournal::Json header;
    // The end line's code (-1: stopped, failed, sign-in expired); nullopt
    // when the run was cut off before it wrote one.
    std::optional<int> end_code;
};

// The latest journal of the project `project_id` ("project"."id" in its
// header) among the real runs under base_folder, when it has no end line or
// its end code is not 1. None when that run ended well, when the project
// has no real run, or when its latest run was not one of its order (a run
// of a task of its own, such as an undo, is not resumed by running the
// order again).
std::optional<UnfinishedRun> find_unfinished_run(const QString& base_folder, double project_id);
// The project's latest real run, of any kind, and its end code.
std::optional<UnfinishedRun> latest_real_run(const QString& base_folder, double project_id);
// When the project's latest real run is an undo or an apply that did not
// end well: a line naming the command that takes it up again; else empty.
QString unfinished_task_line(const QString& base_folder, double project_id);
// For the windows: whether the project's last run is one to resume.
bool has_unfinished_run(const QString& base_folder, const ProjectRecord& record);

class ResumeGate;

// What a resume of an unfinished run is started with, in both front ends.
struct ResumeSetup {
    QString order_once;  // the unfinished run's --once: a resume repeats it
    RunJournal::Json header_extra;
    std::shared_ptr<ResumeGate> gate;
    QString start_line;
    // Lines of the earlier journals that were left out, to be shown.
    QStringList notes;
};
// The resume of `run`; fails when its chain of journals cannot be read.
Result<ResumeSetup> prepare_resume(const QString& base_folder, const UnfinishedRun& run);

// The gate of a resumed run: a write the earlier runs finished is skipped
// and put down as "done_before"; one they sent without an answer is looked
// up on the wiki first and skipped when it landed; every other write is
// sent.
//
// Thread-safety: before_write may be called from many workers at once.
class ResumeGate : public WriteGate {
public:
    explicit ResumeGate(ResumeIndex index);

    Decision before_write(const Json& plan, const Ask& ask) override;
    // At its first check the gate reads the state of every page with an
    // edit sent without an answer, in batches: an edit whose page's newest
    // revision settles it needs no read of its own.
    Decision before_write(const Json& plan, const Ask& ask, const ReadStates& states) override;

    const ResumeIndex& index() const { return index_; }

private:
    // What the wiki shows of a write sent without an answer: the fields of
    // the skip's result line when it landed, nullopt when it did not (or
    // the wiki could not tell).
    std::optional<Json> landed(const Json& plan, const ResumeEntry& earlier, const Ask& ask,
                               const Json* state);
    std::optional<Json> edit_landed(const Json& plan, const ResumeEntry& earlier, const Ask& ask,
                                    const Json* state);
    // The page's state as read with the others (its record), when this is
    // the run's first write of the page; else null. Reads them all once.
    std::optional<Json> state_read_before(const std::string& title, bool first,
                                          const ReadStates& states);
    // The signed-in user's name, asked once.
    std::string user_name(const Ask& ask);

    const ResumeIndex index_;
    std::mutex mutex_;
    std::map<std::string, int> seen_;  // writes met so far, by write key
    std::set<std::string> met_pages_;  // titles (and move targets) written to so far
    std::mutex states_mutex_;          // held while the states are read
    bool states_read_ = false;
    std::map<std::string, Json> states_;  // title -> page record
    std::mutex user_mutex_;               // held while the name is asked
    std::optional<std::string> user_;
};

}  // namespace zelvo
