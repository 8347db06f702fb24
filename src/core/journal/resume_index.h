#pragma once
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal/run_journal.h"
#include "text/result.h"

namespace zelvo {

// What the earlier runs of a resumed run did with one write.
struct ResumeEntry {
    enum class State {
        Done,            // answered ok, or found done before
        SentUnanswered,  // went out and no answer came: it may have landed
        SendAgain,       // never went out, or the wiki refused it
    };
    State state = State::SendAgain;
    // The run and entry whose lines decided the state.
    std::string run_id;
    long long entry = 0;
    // SentUnanswered: the start of the earliest run that sent it; a
    // revision older than that is not this write.
    std::string started;
    // Done: the ids the wiki answered (newrevid, revid, logid, pageid, ...).
    RunJournal::Json answer = RunJournal::Json::object();
    // SentUnanswered: the planned line of the write that went out (the read
    // it rested on).
    RunJournal::Json plan;
};

// The writes of an unfinished run and of the runs it resumed in turn, keyed
// by what a write is: its action, its title, what it carries (the SHA-1 of
// its text or file, a move's target) and its place among the writes of the
// run that are the same in all of these. A write whose text changed since is
// another write and is sent; two writes alike in every part are
// interchangeable, so it does not matter which worker reached them first.
//
// Across the chain the strongest sign wins: done anywhere is done; else
// sent without an answer anywhere is checked on the wiki; else it is sent.
class ResumeIndex {
public:
    using Json = RunJournal::Json;

    // The chain, oldest run first.
    static ResumeIndex from_readings(const std::vector<JournalReading>& chain);
    // The run `run_id` under base_folder and the runs it resumed ("resumes"
    // in each header). Fails only when the run's own journal cannot be read;
    // a missing earlier journal ends the chain there.
    static Result<ResumeIndex> from_run(const QString& base_folder, const QString& run_id);

    // The part of a key that names the write (all but its place).
    static std::string write_key(const Json& plan);
    // The earlier runs' say on the `occurrence`-th (from 1) write like
    // `plan`; null when they did not reach it.
    const ResumeEntry* find(const std::string& write_key, int occurrence) const;

    // The titles of the edits sent without an answer, each once.
    std::vector<std::string> unanswered_edit_titles() const;

    size_t size() const { return entries_.size(); }
    // The run ids of the chain, oldest first.
    const QStringList& runs() const { return runs_; }
    // One line per journal line of the chain that was left out (unreadable,
    // or contradicting its run).
    const QStringList& problems() const { return problems_; }

private:
    void add_run(const JournalReading& reading);

    std::map<std::pair<std::string, int>, ResumeEntry> entries_;
    QStringList runs_;
    QStringList problems_;
};

// The one page of a query answer that names one page (format version 2),
// or null: what the checks of a single write on the wiki read.
const RunJournal::Json* only_page(const std::optional<RunJournal::Json>& answer);

}  // namespace zelvo
