#include "journal/undo_steps.h"

#include <map>
#include <set>

namespace zelvo {
namespace {

using Json = RunJournal::Json;

bool field_on(const Json& planned, const char* key) {
    if (!planned.contains("fields") || !planned.at("fields").is_object()) return false;
    const std::string v = journal_text(planned.at("fields"), key);
    return !v.empty() && v != "0" && v != "false";
}

// The title the wiki answered with (normalised), else the one sent.
std::string answered_title(const Json& result, const Json& planned) {
    const std::string t = journal_text(result, "title");
    return t.empty() ? journal_text(planned, "title") : t;
}

// One carried-out write as an undo step of its own (edits and uploads still
// to be merged per page); false for writes that need no undoing.
bool step_of(const Json& planned, const Json& result, UndoStep* step) {
    const std::string action = journal_text(planned, "action");
    UndoStep s;
    if (action == "edit") {
        // Null edits and edits that changed nothing made no revision.
        if (result.contains("nochange")) return false;
        const long long after = journal_number(result, "newrevid");
        const long long before = journal_number(result, "oldrevid");
        if (after <= 0) return false;
        s.kind = UndoStep::Kind::RevertEdits;
        s.title = answered_title(result, planned);
        s.revid_after = after;
        // A page the wiki created has oldrevid 0; an answer without it is
        // read as an edit of an existing page whose base the plan names.
        s.revid_before = before >= 0 ? before : journal_number(planned, "base_revid");
        if (s.revid_before < 0) {
            s.kind = UndoStep::Kind::Unknown;
            s.action = action;
        }
        s.writes = 1;
        const std::string mirror = journal_text(planned, "mirror");
        if (!mirror.empty()) s.mirrors.push_back(mirror);
    } else if (action == "delete") {
        s.kind = UndoStep::Kind::Undelete;
        s.title = answered_title(result, planned);
        s.done_at = journal_text(result, "time");
    } else if (action == "undelete") {
        s.kind = UndoStep::Kind::DeleteRestored;
        s.title = answered_title(result, planned);
        s.done_at = journal_text(result, "time");
    } else if (action == "move") {
        s.kind = UndoStep::Kind::MoveBack;
        s.title = journal_text(planned, "title");
        s.target = journal_text(result, "to");
        if (s.target.empty()) s.target = journal_text(planned, "target");
        s.movetalk = field_on(planned, "movetalk");
        s.movesubpages = field_on(planned, "movesubpages");
        s.left_redirect = !field_on(planned, "noredirect");
    } else if (action == "upload" || action == "filerevert") {
        // A file revert (an undo's) makes a new version of the file, as an
        // upload does, and is taken back the same way.
        const std::string answer = journal_text(result, "result");
        if (!answer.empty() && answer != "Success") return false;
        s.kind = UndoStep::Kind::RevertUpload;
        const std::string name = journal_text(result, "filename");
        s.title = name.empty() ? journal_text(planned, "title") : "文件:" + name;
        s.file_sha1 = journal_text(planned, "file_sha1");
        s.writes = 1;
        // Without the version's SHA-1 nobody's later upload could be told
        // from it: listed, not undone.
        if (s.file_sha1.empty()) {
            s.kind = UndoStep::Kind::Unknown;
            s.action = action;
        }
    } else {
        // Purges change no content.
        return false;
    }
    *step = std::move(s);
    return true;
}

}  // namespace

std::vector<UndoStep> undo_steps(const JournalReading& journal) {
    std::map<long long, const Json*> planned;
    std::set<long long> answered;
    for (const Json& line : journal.lines) {
        const std::string kind = journal_text(line, "kind");
        const long long entry = line.value("entry", 0LL);
        if (kind == "planned") planned.emplace(entry, &line);
        // A write cut off without an answer is as one with no result line.
        if (kind == "result" && journal_text(line, "status") != "unknown") answered.insert(entry);
    }
    // The run's writes in the order they were carried out: result lines for
    // writes that ended, the planned line for one whose end is not on record.
    std::vector<UndoStep> done;
    for (const Json& line : journal.lines) {
        const std::string kind = journal_text(line, "kind");
        const long long entry = line.value("entry", 0LL);
        if (kind == "planned") {
            // A dry run's plan, or a write the gate passed over, went nowhere.
            if (answered.count(entry) || line.contains("status")) continue;
            UndoStep s;
            s.kind = UndoStep::Kind::Unknown;
            s.title = journal_text(line, "title");
            s.action = journal_text(line, "action");
            if (s.action != "purge") done.push_back(std::move(s));
            continue;
        }
        if (kind != "result" || journal_text(line, "status") != "ok") continue;
        auto p = planned.find(entry);
        if (p == planned.end()) continue;  // its planned line was lost
        UndoStep s;
        if (step_of(*p->second, line, &s)) done.push_back(std::move(s));
    }

    // Newest first. The edits (uploads) of one page merge into one step, as
    // long as no other write of that page came between them.
    std::vector<UndoStep> out;
    std::map<std::string, size_t> open_group;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        UndoStep& s = *it;
        const bool groups =
            s.kind == UndoStep::Kind::RevertEdits || s.kind == UndoStep::Kind::RevertUpload;
        const std::string key = std::to_string(static_cast<int>(s.kind)) + '\n' + s.title;
        if (groups) {
            auto g = open_group.find(key);
            if (g != open_group.end()) {
                UndoStep& group = out[g->second];
                group.revid_before = s.revid_before;
                group.writes += s.writes;
                group.mirrors.insert(group.mirrors.end(), s.mirrors.begin(), s.mirrors.end());
                continue;
            }
        }
        // Any other write of the page (or a move's target) ends its groups.
        for (auto g = open_group.begin(); g != open_group.end();) {
            const std::string title = g->first.substr(g->first.find('\n') + 1);
            if (title == s.title || (!s.target.empty() && title == s.target)) {
                g = open_group.erase(g);
            } else {
                ++g;
            }
        }
        out.push_back(std::move(s));
        if (groups) open_group[key] = out.size() - 1;
    }
    return out;
}

}  // namespace zelvo
