/*
 * Settles the writes whose outcome a run's journal leaves open, by asking the wiki, and rewrites a
 * copy of the journal with the findings. Journal lines are first grouped into writes by entry
 * number. The ids of answered writes, from this run and the later ones, must be collected before
 * any lookup, since lookups of edits and log entries pass over ids already accounted for. A write
 * that a later run completed is closed without a lookup. The others get one of three answers:
 * landed, not landed, or cannot tell, which leaves their lines untouched.
 */
#include "tasks/undo_landed.h"

#include <QDateTime>

#include <map>
#include <set>

#include "journal/resume_index.h"

namespace zelvo {
namespace {

using Json = RunJournal::Json;

// The returned pointer points into the answer, so the answer must outlive it. An answer with an
// "error" member counts as no list at all, while an empty array is still a valid list: callers
// read the first as "cannot tell" and the second as "nothing found".
const Json* list_of(const std::optional<Json>& answer, const char* list) {
    if (!answer || !answer->is_object() || answer->contains("error")) return nullptr;
    const auto query = answer->find("query");
    if (query == answer->end() || !query->is_object()) return nullptr;
    const auto found = query->find(list);
    return found != query->end() && found->is_array() ? &*found : nullptr;
}

// A key counts as set when it is present with any value but a literal false, so an empty string or
// null also reads as true.
bool flag(const Json& page, const char* key) {
    const auto it = page.find(key);
    return it != page.end() && !(it->is_boolean() && !it->get<bool>());
}

// The wiki's time (whole seconds) of a run's start: revisions from that
// second on may be the run's.
std::string wiki_time(const std::string& started) {
    QDateTime t = QDateTime::fromString(QString::fromStdString(started), Qt::ISODateWithMs);
    if (!t.isValid()) return std::string();
    // Relabels the parsed clock time as UTC without shifting it, so the text made below ends in
    // "Z".
    t.setTimeSpec(Qt::UTC);
    // Rounds down to the wiki's whole seconds: a start at 12:00:05.730 becomes 12:00:05, which
    // keeps a revision stamped 12:00:05 inside the range asked for.
    t = t.addMSecs(-t.time().msec());
    return t.toString(Qt::ISODate).toStdString();
}

// The ids the wiki answered a journal's finished writes with (a write
// skipped as done before names another run's ids).
void claim(const Json& result, std::set<long long>* revisions, std::set<long long>* logs) {
    if (journal_text(result, "status") != "ok") return;
    for (const char* key : {"newrevid", "revid"}) {
        const long long id = journal_number(result, key);
        // Zero and negative numbers are not ids, so they stay out of the sets.
        if (id > 0) revisions->insert(id);
    }
    const long long log = journal_number(result, "logid");
    if (log > 0) logs->insert(log);
}

// Whether a result line leaves the write's outcome open: the request went
// out and no answer came (unknown: cut off by a stop with its answer lost;
// failed or stopped after it was sent).
bool open_result(const Json* result, bool sent) {
    if (!result) return sent;
    const std::string status = journal_text(*result, "status");
    if (status == "unknown") return true;
    if (status != "failed" && status != "stopped") return false;
    // The attempt count outranks the sent line when there is one: 2 attempts leave the outcome
    // open, 0 close it even if a sent line exists. A negative count falls back on whether the sent
    // line was seen.
    const long long attempts = journal_number(*result, "attempts");
    return attempts > 0 || (attempts < 0 && sent);
}

// Keeps references to the user name, the read callback and both id sets, so these must outlive the
// checker, and the sets must be filled before the first lookup.
class Checker {
public:
    Checker(const std::string& user, const std::string& since, const UndoRead& read,
            const std::set<long long>& revisions, const std::set<long long>& logs)
        : user_(user), since_(since), read_(read), revisions_(revisions), logs_(logs) {}

    // The result fields of a landed write, {"status": "not_landed"} for one
    // that did not, nullopt when the wiki could not tell.
    std::optional<Json> look_up(const Json& plan) {
        const std::string action = journal_text(plan, "action");
        if (action == "edit") return edit(plan);
        if (action == "delete") return logged(plan, "delete", "delete");
        // The wiki files restores in the delete log under the action "restore", hence a type and
        // an action that differ.
        if (action == "undelete") return logged(plan, "delete", "restore");
        if (action == "move") return logged(plan, "move", "move");
        if (action == "upload" || action == "filerevert") return upload(plan);
        return std::nullopt;
    }

private:
    static Json not_landed() { return Json{{"status", "not_landed"}}; }

    std::optional<Json> edit(const Json& plan) {
        const std::string sha1 = journal_text(plan, "text_sha1");
        const std::string stored = journal_text(plan, "stored_sha1");
        // An appended text or a section leaves no SHA-1 of the page to find.
        if (sha1.empty() || plan.value("fields", Json::object()).contains("section"))
            return std::nullopt;
        // Revisions are listed from the newest backwards, so rvend is the older bound: the listing
        // stops at the second the run started.
        const std::optional<Json> answer = read_({{"action", "query"},
                                                  {"titles", journal_text(plan, "title")},
                                                  {"prop", "revisions"},
                                                  {"rvprop", "ids|sha1|user|timestamp"},
                                                  {"rvlimit", "max"},
                                                  {"rvend", since_},
                                                  {"formatversion", "2"}});
        const Json* page = only_page(answer);
        if (!page || flag(*page, "invalid")) return std::nullopt;
        if (flag(*page, "missing")) return not_landed();
        const Json revisions = page->value("revisions", Json::array());
        if (!revisions.is_array()) return std::nullopt;
        // Newest first: the oldest revision of the run's text by the run's
        // account that no answered write names is the lost one.
        const Json* found = nullptr;
        // There is no break, so a later match replaces an earlier one and the oldest wins. With
        // matching revisions 90, 80 and 70, of which 70 is already claimed, the loop ends on 80.
        for (const Json& r : revisions) {
            const std::string have = journal_text(r, "sha1");
            if (journal_text(r, "user") != user_ || (have != sha1 && have != stored)) continue;
            if (revisions_.count(journal_number(r, "revid"))) continue;
            found = &r;
        }
        if (!found) return not_landed();
        Json out = {{"status", "ok"}, {"title", journal_text(*page, "title")}};
        out["newrevid"] = journal_number(*found, "revid");
        // A page's first revision has parent 0, and a negative number is raised to 0 as well, so
        // oldrevid is never below 0.
        out["oldrevid"] = std::max(0LL, journal_number(*found, "parentid"));
        return out;
    }

    std::optional<Json> logged(const Json& plan, const char* type, const char* action) {
        const std::string title = journal_text(plan, "title");
        const std::optional<Json> answer =
            read_({{"action", "query"},
                   {"list", "logevents"},
                   {"letype", type},
                   {"letitle", title},
                   {"leend", since_},
                   {"leprop", "ids|title|type|user|timestamp|details"},
                   {"lelimit", "max"},
                   {"formatversion", "2"}});
        const Json* events = list_of(answer, "logevents");
        if (!events) return std::nullopt;
        const Json* found = nullptr;
        // Events also come newest first, and again the last match kept is the oldest one not yet
        // claimed.
        for (const Json& e : *events) {
            // Asked by title alone: the farm's wiki fails a query by title
            // and user at once.
            if (journal_text(e, "action") != action || journal_text(e, "user") != user_ ||
                logs_.count(journal_number(e, "logid")))
                continue;
            found = &e;
        }
        if (!found) return not_landed();
        Json out = {{"status", "ok"}, {"title", journal_text(*found, "title")}};
        out["logid"] = journal_number(*found, "logid");
        const std::string kind = action;
        // The log's own time goes into the result here; for the other kinds of write the caller
        // fills in the time of a journal line.
        if (kind == "restore" || kind == "delete") out["time"] = journal_text(*found, "timestamp");
        if (kind == "move") {
            const Json params = found->value("params", Json::object());
            std::string to = journal_text(params, "target_title");
            // The log entry's target is preferred; the planned one stands in when the entry does
            // not give it.
            if (to.empty()) to = journal_text(plan, "target");
            out["to"] = to;
        }
        return out;
    }

    std::optional<Json> upload(const Json& plan) {
        const std::string sha1 = journal_text(plan, "file_sha1");
        if (sha1.empty()) return std::nullopt;
        const std::optional<Json> answer = read_({{"action", "query"},
                                                  {"titles", journal_text(plan, "title")},
                                                  {"prop", "imageinfo"},
                                                  {"iiprop", "sha1|user|timestamp"},
                                                  {"iilimit", "max"},
                                                  {"iiend", since_},
                                                  {"formatversion", "2"}});
        const Json* page = only_page(answer);
        if (!page || flag(*page, "invalid")) return std::nullopt;
        // A file can have versions without a local description page, so a missing page settles the
        // matter only when no version list came with it.
        if (flag(*page, "missing") && !page->contains("imageinfo")) return not_landed();
        const Json versions = page->value("imageinfo", Json::array());
        if (!versions.is_array()) return std::nullopt;
        // The first match is enough, because the result carries just the file's name and no id of
        // a particular version.
        for (const Json& v : versions) {
            if (journal_text(v, "user") != user_ || journal_text(v, "sha1") != sha1) continue;
            std::string name = journal_text(*page, "title");
            // Drops the namespace up to the first colon: "File:A.png" gives "A.png", and a title
            // without a colon is kept whole.
            name = name.substr(name.find(':') == std::string::npos ? 0 : name.find(':') + 1);
            return Json{{"status", "ok"}, {"result", "Success"}, {"filename", name}};
        }
        return not_landed();
    }

    const std::string& user_;
    const std::string since_;
    const UndoRead& read_;
    const std::set<long long>& revisions_;
    const std::set<long long>& logs_;
};

// A journal's writes by entry: planned line, whether it went out, its result.
struct Write {
    // Both pointers point into the lines of the journal that was read, which must stay alive and
    // unchanged while the write is in use.
    const Json* planned = nullptr;
    const Json* result = nullptr;
    bool sent = false;
    // The write's key and its running number among writes with the same key, used to match it with
    // its counterpart in another run.
    std::pair<std::string, int> key;
};

// Groups lines in journal order, so a sent or result line counts only after the planned line of
// its entry. The map holds pointers into the given journal and must not outlive it.
std::map<long long, Write> writes_of(const JournalReading& journal) {
    std::map<long long, Write> out;
    std::map<std::string, int> seen;
    for (const Json& line : journal.lines) {
        const std::string kind = journal_text(line, "kind");
        const long long entry = journal_number(line, "entry");
        if (kind == "planned") {
            // A repeated planned line is passed over before the counter moves, so it does not
            // shift the numbers of later writes.
            if (out.count(entry)) continue;
            Write& w = out[entry];
            w.planned = &line;
            const std::string key = ResumeIndex::write_key(line);
            // Two writes with the same key get the numbers 1 and 2, so a later run that answered
            // just the first does not close the second.
            w.key = {key, ++seen[key]};
            continue;
        }
        const auto it = out.find(entry);
        if (it == out.end()) continue;
        if (kind == "sent") it->second.sent = true;
        // Several tries can leave several result lines; the last one stands.
        if (kind == "result") it->second.result = &line;
    }
    return out;
}

}  // namespace

std::string signed_in_user(const UndoRead& read) {
    const std::optional<Json> answer =
        read(Json{{"action", "query"}, {"meta", "userinfo"}, {"formatversion", "2"}});
    if (!answer || !answer->is_object()) return std::string();
    const Json info = answer->value("query", Json::object()).value("userinfo", Json::object());
    // Someone not signed in also has a name in this answer, so the anon flag has to be tested
    // before the name is used.
    if (flag(info, "anon")) return std::string();
    return journal_text(info, "name");
}

LandedWrites with_landed_writes(const JournalReading& journal,
                                const std::vector<JournalReading>& later, const std::string& user,
                                const UndoRead& read) {
    LandedWrites out;
    out.journal = journal;
    // Built from the caller's journal, not from the copy in out, so the pointers stay valid when
    // the copy's lines are replaced at the end.
    const std::map<long long, Write> writes = writes_of(journal);

    // What the runs that resumed this one sent and got an answer for; and
    // every id an answered write of the chain is known by.
    std::set<std::pair<std::string, int>> done_later;
    std::set<long long> revisions, logs;
    for (const auto& [entry, w] : writes)
        if (w.result) claim(*w.result, &revisions, &logs);
    for (const JournalReading& run : later) {
        for (const auto& [entry, w] : writes_of(run)) {
            if (!w.result) continue;
            claim(*w.result, &revisions, &logs);
            // An "ok" with "nochange" does not count as done later: that run found nothing to
            // change, which is also what it would find if this run's lost request had landed. Such
            // a write still gets its lookup.
            if (journal_text(*w.result, "status") == "ok" && !w.result->contains("nochange"))
                done_later.insert(w.key);
        }
    }

    std::map<long long, Json> found;
    const std::string since = wiki_time(journal_text(journal.header, "started"));
    Checker checker(user, since, read, revisions, logs);
    for (const auto& [entry, w] : writes) {
        // A planned line with a status of its own is left out, as is a write whose result is
        // settled.
        if (w.planned->contains("status") || !open_result(w.result, w.sent)) continue;
        if (journal_text(*w.planned, "action") == "purge") continue;
        if (done_later.count(w.key)) {
            found[entry] = Json{{"status", "not_landed"}};
            continue;
        }
        // Without a user or a start time a match could not be tied to this run, so the write stays
        // unknown. Writes closed by a later run were handled above and need neither.
        if (user.empty() || since.empty()) continue;
        // Counts the attempt, so checked also includes lookups that end without an answer.
        ++out.checked;
        std::optional<Json> seen = checker.look_up(*w.planned);
        if (!seen) continue;
        if (journal_text(*seen, "status") == "ok") ++out.landed;
        found[entry] = std::move(*seen);
    }
    if (found.empty()) return out;

    // Each finding takes the place of the write's open result line, or
    // follows its planned line when it had none.
    std::vector<Json> lines;
    // Walks the caller's lines, not the copy's: the comparison with w.result below goes by address
    // and would fail on copied lines.
    for (const Json& line : journal.lines) {
        const std::string kind = journal_text(line, "kind");
        const long long entry = journal_number(line, "entry");
        const auto f = found.find(entry);
        if (f == found.end() || (kind != "planned" && kind != "result")) {
            lines.push_back(line);
            continue;
        }
        const Write& w = writes.at(entry);
        if (kind == "result" && &line != w.result) continue;  // an earlier try's
        // Planned, sent, failed result becomes planned, sent, new result. Planned, sent with no
        // result becomes planned, new result, sent. A planned line whose write has a result falls
        // through and is kept as it is.
        if (kind == "result" || !w.result) {
            if (kind == "planned") lines.push_back(line);
            // Starts afresh, so fields of the replaced line, such as its attempts, are not carried
            // over. A write that did not land gets a line too, with the status "not_landed".
            Json result = {{"kind", "result"}, {"entry", entry}, {"checked", true}};
            for (auto it = f->second.begin(); it != f->second.end(); ++it)
                result[it.key()] = it.value();
            // Without a time from the wiki, the time of the replaced result line is used, or that
            // of the planned line when there was no result.
            if (!result.contains("time")) result["time"] = journal_text(line, "time");
            lines.push_back(std::move(result));
            continue;
        }
        lines.push_back(line);
    }
    out.journal.lines = std::move(lines);
    return out;
}

}  // namespace zelvo
