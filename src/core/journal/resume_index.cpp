/*
 * Boils the journals of a chain of runs down to one state per write. from_run follows the
 * "resumes" links from the newest run backwards, turns the chain round and hands it to
 * from_readings, which adds the oldest run first. add_run groups a journal's lines by entry
 * number, lets state_of judge each group and merges the outcome into entries_ under write key and
 * place. That order matters, since of two unanswered sends the one merged first is kept.
 */
#include "journal/resume_index.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace zelvo {
namespace {

using Json = RunJournal::Json;

// The lines of one write in one journal.
struct EntryLines {
    std::string key;
    int occurrence = 0;
    bool sent = false;
    // Both pointers lead into the lines of the reading being added, so they hold only while
    // add_run works on it.
    const Json* planned = nullptr;
    const Json* result = nullptr;
};

// The wiki's ids in a result line, for the skip's own result line.
Json answer_of(const Json& result) {
    Json out = Json::object();
    for (auto it = result.begin(); it != result.end(); ++it) {
        const std::string& k = it.key();
        // These belong to the old line itself; the skip's line gets its own. Other keys pass
        // through, from_run and from_entry among them.
        if (k == "kind" || k == "entry" || k == "time" || k == "status" || k == "attempts" ||
            k == "checked")
            continue;
        out[k] = it.value();
    }
    return out;
}

ResumeEntry::State state_of(const EntryLines& lines) {
    using State = ResumeEntry::State;
    // A run cut off between sending and the answer leaves "sent" without a result: the wiki may
    // have the write.
    if (!lines.result) return lines.sent ? State::SentUnanswered : State::SendAgain;
    const std::string status = journal_text(*lines.result, "status");
    if (status == "ok" || status == "done_before") return State::Done;
    if (status == "unknown") return State::SentUnanswered;
    // Without an attempts field the "sent" line decides. "failed" with 2 attempts becomes
    // SentUnanswered, "stopped" with 0 becomes SendAgain.
    const Json& attempts = lines.result->contains("attempts") ? lines.result->at("attempts")
                                                              : Json(lines.sent ? 1 : 0);
    const bool went_out = attempts.is_number() ? attempts.get<double>() > 0 : lines.sent;
    // A failure or a stop after the request went out: it may have landed.
    if ((status == "failed" || status == "stopped") && went_out) return State::SentUnanswered;
    // "error" is the wiki's refusal; "not_sent" and the rest never left.
    return State::SendAgain;
}

}  // namespace

// The gate builds its keys here too, from the new plans, so both sides change together. Each part
// is closed by the separator even when empty, which keeps its position: "ab" followed by nothing
// differs from "a" followed by "b".
std::string ResumeIndex::write_key(const Json& plan) {
    std::string key;
    const Json fields = plan.value("fields", Json::object());
    for (const std::string& part :
         {journal_text(plan, "action"), journal_text(plan, "title"),
          journal_text(plan, "text_sha1"), journal_text(plan, "appendtext_sha1"),
          journal_text(plan, "file_sha1"), journal_text(plan, "target"),
          journal_text(fields, "section")}) {
        key += part;
        key += '\x1f';
    }
    return key;
}

void ResumeIndex::add_run(const JournalReading& reading) {
    const std::string run_id = journal_text(reading.header, "run_id");
    const std::string started = journal_text(reading.header, "started");
    runs_ << QString::fromStdString(run_id);
    problems_ << journal_problem_lines(reading, QString::fromStdString(run_id));

    std::map<long long, EntryLines> by_entry;
    std::vector<long long> order;
    std::map<std::string, int> seen;
    for (const Json& line : reading.lines) {
        const std::string kind = journal_text(line, "kind");
        if (kind == "end") continue;
        // Relies on the reading to hold an entry number in every line but the end; at throws when
        // it is absent.
        const long long entry = line.at("entry").get<long long>();
        if (kind == "planned") {
            // A second planned line for one entry is ignored; counting it would shift the places
            // of later equal writes.
            if (by_entry.count(entry)) continue;
            EntryLines& e = by_entry[entry];
            e.key = write_key(line);
            e.planned = &line;
            // Places start at 1 in the order of the planned lines, as in the gate's own count: A,
            // B, A gives A 1, B 1, A 2.
            e.occurrence = ++seen[e.key];
            order.push_back(entry);
            continue;
        }
        const auto it = by_entry.find(entry);
        // A sent or result line whose entry was not planned before it cannot be tied to a write
        // and is passed over.
        if (it == by_entry.end()) continue;
        if (kind == "sent") it->second.sent = true;
        if (kind == "result") it->second.result = &line;
    }

    using State = ResumeEntry::State;
    for (long long entry : order) {
        const EntryLines& lines = by_entry[entry];
        ResumeEntry next;
        next.state = state_of(lines);
        next.run_id = run_id;
        next.entry = entry;
        next.started = started;
        // Done is returned only when there is a result line, so the pointer is not null here.
        if (next.state == State::Done) next.answer = answer_of(*lines.result);
        if (next.state == State::SentUnanswered) next.plan = *lines.planned;

        const auto key = std::make_pair(lines.key, lines.occurrence);
        const auto it = entries_.find(key);
        if (it == entries_.end()) {
            entries_.emplace(key, std::move(next));
            continue;
        }
        ResumeEntry& had = it->second;
        // Done anywhere stays done; an unanswered send is checked against
        // the earliest run that sent it.
        if (had.state == State::Done) continue;
        // Unanswered in run 1 and "ok" in run 2 becomes Done; unanswered and then refused stays
        // unanswered. Of two unanswered sends the older stays, because its start lets the revision
        // search reach back far enough to find either.
        if (next.state == State::Done ||
            (next.state == State::SentUnanswered && had.state == State::SendAgain)) {
            had = std::move(next);
        }
    }
}

ResumeIndex ResumeIndex::from_readings(const std::vector<JournalReading>& chain) {
    ResumeIndex index;
    for (const JournalReading& reading : chain) index.add_run(reading);
    return index;
}

Result<ResumeIndex> ResumeIndex::from_run(const QString& base_folder, const QString& run_id) {
    const QDir dir(RunJournal::folder(base_folder));
    std::vector<JournalReading> chain;
    std::set<QString> visited;
    QString next = run_id;
    // The visited set ends a chain whose headers lead back to a run already read, which would
    // otherwise loop for good.
    while (!next.isEmpty() && visited.insert(next).second) {
        const QString path = dir.filePath(next + QStringLiteral(".jsonl"));
        // Run ids are file names; one that reaches out of the folder is not one.
        if (next.contains(QLatin1Char('/')) || next.contains(QLatin1Char('\\'))) break;
        if (!chain.empty() && !QFileInfo::exists(path)) break;
        Result<JournalReading> reading = read_journal_file(path);
        if (!reading) {
            // Only the run asked for must be readable; an older journal that fails ends the chain
            // and the newer ones still count.
            if (chain.empty()) return Failure{reading.error()};
            break;
        }
        // Read before the next line moves the reading away.
        next = QString::fromStdString(journal_text(reading->header, "resumes"));
        chain.push_back(std::move(*reading));
    }
    std::reverse(chain.begin(), chain.end());
    return from_readings(chain);
}

// The pointer leads into entries_ and holds as long as this index lives and is not changed.
const ResumeEntry* ResumeIndex::find(const std::string& write_key, int occurrence) const {
    const auto it = entries_.find(std::make_pair(write_key, occurrence));
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> ResumeIndex::unanswered_edit_titles() const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& [key, e] : entries_) {
        // Tested before the plan is looked at, since add_run fills the plan for this state alone.
        if (e.state != ResumeEntry::State::SentUnanswered) continue;
        if (journal_text(e.plan, "action") != "edit") continue;
        const std::string title = journal_text(e.plan, "title");
        if (!title.empty() && seen.insert(title).second) out.push_back(title);
    }
    return out;
}

// The pointer leads into answer, so the caller must keep that alive while using the page. A pages
// value that is no array, as in format version 1, gives null, as do an error and any count but
// one.
const RunJournal::Json* only_page(const std::optional<RunJournal::Json>& answer) {
    if (!answer || !answer->is_object() || answer->contains("error")) return nullptr;
    const auto query = answer->find("query");
    if (query == answer->end() || !query->is_object()) return nullptr;
    const auto pages = query->find("pages");
    if (pages == query->end() || !pages->is_array() || pages->size() != 1) return nullptr;
    return &pages->front();
}

}  // namespace zelvo
