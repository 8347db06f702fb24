// The steps that undo a run, read from hand-made journals: which writes need
// undoing, how the edits of one page merge, and the order (newest first).
#include <gtest/gtest.h>

#include <functional>

#include "journal/run_journal.h"
#include "journal/undo_steps.h"

using namespace zelvo;
using Json = RunJournal::Json;
using Kind = UndoStep::Kind;

namespace {

// A journal's lines as a run writes them: each write a planned line and,
// unless cut off, its result.
class JournalText {
public:
    // Every journal opens with the line of a real run, so a case only has to add its writes.
    JournalText() { add({{"kind", "run"}, {"run_id", "r1"}, {"mode", "real"}}); }
    // Entries are numbered from 1 in the order of the calls. A null result leaves the write with
    // its planned and sent lines only, as when a run is cut off. Returning the object lets calls
    // be chained.
    JournalText& write(Json planned, Json result) {
        const long long entry = next_++;
        planned["kind"] = "planned";
        planned["entry"] = entry;
        add(planned);
        // Added whatever the result is, even for the dry and not_sent writes below, which are
        // still expected to need no step.
        add(Json{{"kind", "sent"}, {"entry", entry}, {"attempt", 1}});
        if (!result.is_null()) {
            result["kind"] = "result";
            result["entry"] = entry;
            add(result);
        }
        return *this;
    }
    // An old revision of 0 stands for a page that the edit created.
    JournalText& edit(const char* title, long long oldrev, long long newrev) {
        return write(
            {{"action", "edit"}, {"title", title}},
            {{"status", "ok"}, {"title", title}, {"oldrevid", oldrev}, {"newrevid", newrev}});
    }
    // Adds no newline, so that a torn last line can be written exactly as it was cut.
    JournalText& raw(const QByteArray& line) {
        bytes_ += line;
        return *this;
    }
    JournalReading reading() const { return read_journal(bytes_); }

private:
    void add(const Json& line) { bytes_ += QByteArray::fromStdString(line.dump()) + '\n'; }
    QByteArray bytes_;
    long long next_ = 1;
};

// What a test cares about of a step, in one comparable line.
std::string shown(const UndoStep& s) {
    // Indexed by the number of the kind, so the names must stay in the order of the enum; a kind
    // added or moved there has to be added or moved here.
    static const char* names[] = {"revert",    "undelete",      "delete-restored",
                                  "move-back", "revert-upload", "unknown"};
    std::string out = std::string(names[static_cast<int>(s.kind)]) + " " + s.title;
    switch (s.kind) {
        // Two edits from revision 10 to 12 read "10<-12 x2": the revision to go back to, the one
        // the run left, and the number of writes merged.
        case Kind::RevertEdits:
            out += " " + std::to_string(s.revid_before) + "<-" + std::to_string(s.revid_after) +
                   " x" + std::to_string(s.writes);
            break;
        case Kind::MoveBack:
            out += " <- " + s.target + (s.movetalk ? " talk" : "") +
                   (s.left_redirect ? " redirect" : "");
            break;
        case Kind::RevertUpload:
            out += " " + s.file_sha1 + " x" + std::to_string(s.writes);
            break;
        case Kind::Unknown:
            out += " (" + s.action + ")";
            break;
        // The two remaining kinds, undelete and delete-restored, are told by their title alone.
        default:
            break;
    }
    return out;
}

struct StepsCase {
    const char* name;
    // Fills an empty journal handed in by the loop, so no case sees the writes of another.
    std::function<void(JournalText&)> journal;
    std::vector<std::string> steps;
};

TEST(UndoSteps, FromHandMadeJournals) {
    // In the merge case 甲 goes 10 to 11, 乙 5 to 6, then 甲 11 to 12. The merged step keeps the
    // first old revision and the last new one, and takes the place of the last edit, so 甲 comes
    // before 乙.
    const std::vector<StepsCase> cases = {
        {"an edit of an existing page",
         [](JournalText& j) { j.edit("甲", 10, 11); },
         {"revert 甲 10<-11 x1"}},
        {"a page the run created",
         [](JournalText& j) { j.edit("乙", 0, 20); },
         {"revert 乙 0<-20 x1"}},
        {"two edits of one page merge, from before the first to the last",
         [](JournalText& j) { j.edit("甲", 10, 11).edit("乙", 5, 6).edit("甲", 11, 12); },
         {"revert 甲 10<-12 x2", "revert 乙 5<-6 x1"}},
        {"nochange and null edits need nothing",
         [](JournalText& j) {
             // The wiki reported no change, so there is no new revision to go back from.
             j.write({{"action", "edit"}, {"title", "丙"}},
                     {{"status", "ok"}, {"title", "丙"}, {"nochange", ""}});
             j.write({{"action", "purge"}, {"title", "丁"}}, {{"status", "ok"}});
         },
         {}},
        {"a delete, then a restore",
         [](JournalText& j) {
             j.write({{"action", "delete"}, {"title", "戊"}},
                     {{"status", "ok"}, {"title", "戊"}, {"logid", 3}});
             j.write({{"action", "undelete"}, {"title", "己"}},
                     {{"status", "ok"}, {"title", "己"}, {"time", "2024-05-01T10:00:00.000Z"}});
         },
         {"delete-restored 己", "undelete 戊"}},
        {"moves keep their talk page and redirect choices",
         [](JournalText& j) {
             // No noredirect field was sent, so the move left a redirect behind, and the step has
             // to say so along with the talk page.
             j.write({{"action", "move"},
                      {"title", "旧"},
                      {"target", "新"},
                      {"fields", {{"movetalk", "1"}}}},
                     {{"status", "ok"}, {"to", "新"}});
             j.write({{"action", "move"},
                      {"title", "甲"},
                      {"target", "乙"},
                      {"fields", {{"noredirect", "1"}}}},
                     {{"status", "ok"}, {"to", "乙"}});
         },
         {"move-back 甲 <- 乙", "move-back 旧 <- 新 talk redirect"}},
        {"uploads of a new file and of a new version",
         [](JournalText& j) {
             j.write({{"action", "upload"}, {"title", "文件:新.png"}, {"file_sha1", "aa"}},
                     {{"status", "ok"}, {"result", "Success"}, {"filename", "新.png"}});
             j.write({{"action", "upload"}, {"title", "文件:旧.png"}, {"file_sha1", "bb"}},
                     {{"status", "ok"}, {"result", "Success"}, {"filename", "旧.png"}});
             // The second upload of the same file merges with the first: the step keeps the newest
             // hash, cc, and counts 2 writes.
             j.write({{"action", "upload"}, {"title", "文件:旧.png"}, {"file_sha1", "cc"}},
                     {{"status", "ok"}, {"result", "Success"}, {"filename", "旧.png"}});
         },
         {"revert-upload 文件:旧.png cc x2", "revert-upload 文件:新.png aa x1"}},
        {"an undo's file reverts are undone like uploads; one without its SHA-1 is listed",
         [](JournalText& j) {
             j.write({{"action", "filerevert"}, {"title", "文件:甲.png"}, {"file_sha1", "dd"}},
                     {{"status", "ok"}, {"result", "Success"}});
             // Without the hash there is no telling which version the write left, so it is listed
             // as unknown instead of being undone.
             j.write({{"action", "filerevert"}, {"title", "文件:乙.png"}},
                     {{"status", "ok"}, {"result", "Success"}});
             // This one has a hash, but the revert failed, so there is nothing to undo.
             j.write({{"action", "filerevert"}, {"title", "文件:丙.png"}, {"file_sha1", "ee"}},
                     {{"status", "error"}, {"code", "filerevert-badversion"}});
         },
         {"unknown 文件:乙.png (filerevert)", "revert-upload 文件:甲.png dd x1"}},
        {"failed, refused, stopped and unsent writes are ignored",
         [](JournalText& j) {
             j.write({{"action", "edit"}, {"title", "甲"}},
                     {{"status", "error"}, {"code", "editconflict"}});
             j.write({{"action", "delete"}, {"title", "乙"}}, {{"status", "failed"}});
             j.write({{"action", "move"}, {"title", "丙"}, {"target", "丁"}},
                     {{"status", "stopped"}});
             j.write({{"action", "undelete"}, {"title", "戊"}}, {{"status", "not_sent"}});
             // No result follows, yet the dry status on the planned line keeps it from being
             // listed as unknown, unlike the cut-off write in the last case.
             j.write({{"action", "edit"}, {"title", "己"}, {"status", "dry"}}, nullptr);
         },
         {}},
        {"a move over a page the run deleted first: moved back, then restored",
         [](JournalText& j) {
             j.write({{"action", "delete"}, {"title", "新"}}, {{"status", "ok"}, {"title", "新"}});
             // Undone newest first: the page has to leave the title 新 before the deleted page can
             // be restored there.
             j.write({{"action", "move"}, {"title", "旧"}, {"target", "新"}},
                     {{"status", "ok"}, {"to", "新"}});
         },
         {"move-back 旧 <- 新 redirect", "undelete 新"}},
        {"edits on both sides of a delete do not merge",
         [](JournalText& j) {
             j.edit("甲", 10, 11);
             j.write({{"action", "delete"}, {"title", "甲"}}, {{"status", "ok"}, {"title", "甲"}});
             // The page starts anew after the delete, with old revision 0. Merging the two edits
             // into one step would lose the delete that lies between them.
             j.edit("甲", 0, 30);
         },
         {"revert 甲 0<-30 x1", "undelete 甲", "revert 甲 10<-11 x1"}},
        {"a cut-off journal: the write without a result is listed, the torn line dropped",
         [](JournalText& j) {
             j.edit("甲", 10, 11);
             j.write({{"action", "edit"}, {"title", "乙"}}, nullptr);
             // Entry 2 is the edit of 乙. Its result cannot be parsed, so whether the edit was
             // saved is not known.
             j.raw(R"({"kind":"result","entry":2,"status":"o)");
         },
         {"unknown 乙 (edit)", "revert 甲 10<-11 x1"}},
    };
    for (const StepsCase& c : cases) {
        SCOPED_TRACE(c.name);
        JournalText j;
        c.journal(j);
        std::vector<std::string> got;
        for (const UndoStep& s : undo_steps(j.reading())) got.push_back(shown(s));
        // The whole list is compared, so a missing step, an extra one or a wrong order fails
        // alike.
        EXPECT_EQ(got, c.steps);
    }
}

}  // namespace
