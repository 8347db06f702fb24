/*
 * Settles which writes of a resumed run go to the wiki again. latest_real_run picks a project's
 * newest real journal, find_unfinished_run tells whether it can be resumed, and prepare_resume
 * makes an index and a gate of it. before_write then counts a write, looks it up in the index and,
 * where an earlier run sent it without an answer, asks the wiki through landed and edit_landed.
 * Write counts, batched page states and the user name are shared between workers, under three
 * separate mutexes. When the wiki cannot tell, the write is sent, not skipped.
 */
#include "journal/resume_gate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "project/project_record.h"

namespace zelvo {
namespace {

using Json = RunJournal::Json;

// The first line of a journal, read alone: the header of every journal is
// looked at, and most of them are long.
Json header_of(const QString& path) {
    // A file that cannot be opened gives a null value, which latest_real_run drops as no object,
    // so one unreadable journal does not stop the search.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Json();
    return read_journal(file.readLine(kJournalLineBound + 1)).header;
}

// False for a header without a numeric id under "project". Ids are compared as doubles, so 7 and
// 7.0 match.
bool same_project(const Json& header, double project_id) {
    const auto project = header.find("project");
    if (project == header.end() || !project->is_object()) return false;
    const auto id = project->find("id");
    return id != project->end() && id->is_number() && id->get<double>() == project_id;
}

// Format version 2 writes flags as booleans, version 1 as a key with an empty text; a key that is
// there counts as set unless it is the boolean false.
bool flag(const Json& page, const char* key) {
    const auto it = page.find(key);
    return it != page.end() && !(it->is_boolean() && !it->get<bool>());
}

// The page as the wiki has it now: nullopt when it could not tell; then
// whether it exists and whether it is a redirect.
struct PageNow {
    bool exists = false;
    bool redirect = false;
    Json page;
};
// Entries of extra replace the basic ones of the same name. A failed question, an error answer and
// an invalid title all end as nullopt, which landed and edit_landed take as "not shown to have
// landed".
std::optional<PageNow> page_now(const WriteGate::Ask& ask, const std::string& title,
                                const Json& extra = Json::object()) {
    Json query = {{"action", "query"}, {"titles", title}, {"formatversion", "2"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) query[it.key()] = it.value();
    const std::optional<Json> answer = ask(query);
    const Json* page = only_page(answer);
    if (!page || flag(*page, "invalid")) return std::nullopt;
    PageNow now;
    now.exists = !flag(*page, "missing");
    now.redirect = flag(*page, "redirect");
    now.page = *page;
    return now;
}

// A wiki time (seconds) at or after a run's start (milliseconds).
bool at_or_after(const std::string& wiki_time, const std::string& started) {
    QDateTime at = QDateTime::fromString(QString::fromStdString(wiki_time), Qt::ISODate);
    QDateTime start = QDateTime::fromString(QString::fromStdString(started), Qt::ISODateWithMs);
    if (!at.isValid() || !start.isValid()) return false;
    // The wiki keeps whole seconds: a revision in the start's second counts.
    start = start.addMSecs(-start.time().msec());
    // For a start of 10:00:05.700 the comparison is with 10:00:05.000, so a revision stamped
    // 10:00:05 counts and one stamped 10:00:04 does not.
    return at >= start;
}

// A run's start (milliseconds) as the wiki's timestamps give it, rounded
// down: the wiki keeps whole seconds.
std::string whole_seconds(const std::string& started) {
    const QDateTime at = QDateTime::fromString(QString::fromStdString(started), Qt::ISODateWithMs);
    if (!at.isValid()) return started;
    // The format leaves the milliseconds out: 10:00:05.700 UTC becomes 10:00:05Z. As the end of
    // the revision query this keeps a revision of that same second in the answer.
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
}

// state_of reads the status "done_before" as done, so a resume of this run in its turn skips the
// write without another lookup.
Json skip_fields(const ResumeEntry& earlier) {
    return Json{
        {"status", "done_before"}, {"from_run", earlier.run_id}, {"from_entry", earlier.entry}};
}

QString done_line(const Json& plan) {
    return QStringLiteral("[[%1]] 上次运行已完成，跳过。")
        .arg(QString::fromStdString(journal_text(plan, "title")));
}

}  // namespace

// Looks at the first line of the journals and reads only the chosen one in full. When the newest
// match has no run_id or cannot be read the answer is nullopt; no older run is taken in its place.
std::optional<UnfinishedRun> latest_real_run(const QString& base_folder, double project_id) {
    const QDir dir(RunJournal::folder(base_folder));
    UnfinishedRun latest;
    std::string latest_started;
    // Names begin with the start time, so the last of equal starts is newest.
    for (const QString& name :
         dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        Json header = header_of(path);
        if (!header.is_object() || journal_text(header, "mode") != "real" ||
            !same_project(header, project_id))
            continue;
        const std::string started = journal_text(header, "started");
        // Start times are compared as text, which orders them only while the headers share one
        // time format. The test for an empty path lets the first match in, even one without a
        // start.
        if (!latest.path.isEmpty() && started < latest_started) continue;
        latest_started = started;
        latest.path = path;
        latest.run_id = QString::fromStdString(journal_text(header, "run_id"));
        latest.header = std::move(header);
    }
    if (latest.path.isEmpty() || latest.run_id.isEmpty()) return std::nullopt;
    Result<JournalReading> reading = read_journal_file(latest.path);
    if (!reading) return std::nullopt;
    // The search goes from the back and stops at the last end line. A code that is missing or no
    // integer becomes 0, which is not 1, so the run counts as unfinished; without an end line
    // end_code stays empty, with the same outcome.
    for (auto it = reading->lines.rbegin(); it != reading->lines.rend(); ++it) {
        if (journal_text(*it, "kind") != "end") continue;
        const auto code = it->find("code");
        latest.end_code = code != it->end() && code->is_number_integer() ? code->get<int>() : 0;
        break;
    }
    return latest;
}

std::optional<UnfinishedRun> find_unfinished_run(const QString& base_folder, double project_id) {
    std::optional<UnfinishedRun> latest = latest_real_run(base_folder, project_id);
    if (!latest) return std::nullopt;
    const std::string kind = journal_text(latest->header, "run_kind");
    // A header without a run_kind passes, as does "resume". Any other kind gives none, and the
    // search does not go back to an older run of the order.
    if (!kind.empty() && kind != "resume") return std::nullopt;
    if (latest->end_code && *latest->end_code == 1) return std::nullopt;
    return latest;
}

QString unfinished_task_line(const QString& base_folder, double project_id) {
    const std::optional<UnfinishedRun> latest = latest_real_run(base_folder, project_id);
    if (!latest || (latest->end_code && *latest->end_code == 1)) return QString();
    const std::string kind = journal_text(latest->header, "run_kind");
    if (kind == "undo") {
        // An undo taken up again passes over what is undone already.
        const QString undoes = QString::fromStdString(journal_text(latest->header, "undoes"));
        // Both values go into one arg call, which fills every %1 and %2 in a single pass; with
        // chained calls a percent sign in the first value could be taken for a placeholder.
        return QStringLiteral(
                   "上次运行（%1）是撤销运行 %2，没有完成。继续撤销：zelvowiki_cli undo %2 --yes")
            .arg(latest->run_id, undoes);
    }
    if (kind == "apply") {
        const QString plan = QString::fromStdString(journal_text(latest->header, "plan_run_id"));
        return QStringLiteral(
                   "上次运行（%1）是计划 %2 的应用，没有完成。继续应用：zelvowiki_cli apply "
                   "计划文件 --resume")
            .arg(latest->run_id, plan);
    }
    return QString();
}

bool has_unfinished_run(const QString& base_folder, const ProjectRecord& record) {
    const std::optional<double> id = record.id();
    // A record without an id can match no journal, so the folder is not searched for it.
    return id && find_unfinished_run(base_folder, *id).has_value();
}

ResumeGate::ResumeGate(ResumeIndex index) : index_(std::move(index)) {}

WriteGate::Decision ResumeGate::before_write(const Json& plan, const Ask& ask) {
    // With an empty ReadStates, state_read_before returns at once and each unanswered edit reads
    // its page by itself.
    return before_write(plan, ask, ReadStates());
}

std::optional<Json> ResumeGate::state_read_before(const std::string& title, bool first,
                                                  const ReadStates& states) {
    if (!states) return std::nullopt;
    // The lock is held through the batch read: workers that arrive meanwhile wait and find the map
    // filled, instead of reading the same pages again.
    std::lock_guard<std::mutex> lock(states_mutex_);
    if (!states_read_) {
        // Set before the read is tried, so a failed batch is not repeated; the edits then read
        // their own pages.
        states_read_ = true;
        const std::vector<std::string> titles = index_.unanswered_edit_titles();
        // For a single title a batch saves nothing over the query edit_landed makes.
        if (titles.size() > 1) {
            const std::optional<std::vector<Json>> read = states(titles);
            for (const Json& r : read ? *read : std::vector<Json>()) {
                // Only a page reported as found or missing is kept. After any other outcome, or
                // when the record's title is not spelt like the plan's, the lookup below finds
                // nothing and the edit reads its page itself.
                const std::string how = journal_text(r, "read");
                if ((how == "found" || how == "missing") && r.contains("page"))
                    states_[journal_text(r, "title")] = r.at("page");
            }
        }
    }
    const auto it = states_.find(title);
    if (it == states_.end()) return std::nullopt;
    // Taken out of the map whether or not it is used, so one state serves at most one write.
    Json page = std::move(it->second);
    states_.erase(it);
    // A write of this run may have changed the page since the read.
    if (!first) return std::nullopt;
    return page;
}

WriteGate::Decision ResumeGate::before_write(const Json& plan, const Ask& ask,
                                             const ReadStates& states) {
    const std::string key = ResumeIndex::write_key(plan);
    const std::string title = journal_text(plan, "title");
    int occurrence = 0;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every write has to be counted, also one that will be sent, because its place is half of
        // the index key: the second of two equal writes gets 2 and finds the earlier run's second,
        // not its first again. The lock ends with this block, before the wiki is asked, so a slow
        // answer does not hold up other workers' counting.
        occurrence = ++seen_[key];
        first = met_pages_.insert(title).second;
        // After a move to B, an edit of B finds first false and does not rely on a state of B read
        // before the move.
        const std::string target = journal_text(plan, "target");
        if (!target.empty()) met_pages_.insert(target);
    }
    Decision decision;
    const ResumeEntry* earlier = index_.find(key, occurrence);
    // The untouched decision means sending: for a write no earlier run reached, one that never
    // went out and one the wiki refused.
    if (!earlier || earlier->state == ResumeEntry::State::SendAgain) return decision;
    if (earlier->state == ResumeEntry::State::Done) {
        decision.verdict = Decision::Verdict::Skip;
        decision.log_line = done_line(plan);
        decision.journal_result = skip_fields(*earlier);
        // An answer taken from a "done_before" line still holds its own from_run and from_entry.
        // They replace the ones just set, so the record goes on naming the run that sent the
        // write, not the one that merely skipped it.
        for (auto it = earlier->answer.begin(); it != earlier->answer.end(); ++it)
            decision.journal_result[it.key()] = it.value();
        return decision;
    }
    std::optional<Json> state;
    // Reached only for an unanswered write, so a resume without unanswered edits makes no batch
    // read.
    if (journal_text(plan, "action") == "edit") state = state_read_before(title, first, states);
    std::optional<Json> found = landed(plan, *earlier, ask, state ? &*state : nullptr);
    if (!found) {
        // Nothing shows that the write landed, so it is sent. "checked" records that a lookup was
        // tried, also when the wiki could not tell.
        decision.if_done_already = skip_fields(*earlier);
        decision.if_done_already["checked"] = true;
        return decision;
    }
    // Has to come before the skip below: a conflict is a found object too and would otherwise be
    // put down as done.
    if (found->value("conflict", false)) {
        decision.verdict = Decision::Verdict::Conflict;
        decision.log_line = QStringLiteral(
                                "[[%1]] 上次运行发出的修改没有生效，页面在那次读取后已被修改，"
                                "为免覆盖这些修改，未发送（冲突）。")
                                .arg(QString::fromStdString(journal_text(plan, "title")));
        // state_of reads "error" as SendAgain, which does not displace the earlier run's
        // SentUnanswered in the index, so a further resume checks this page on the wiki again.
        decision.journal_result = {{"status", "error"},
                                   {"code", "editconflict"},
                                   {"info", "上次运行的修改没有生效，页面在那次读取后已被修改。"},
                                   {"from_run", earlier->run_id},
                                   {"from_entry", earlier->entry},
                                   {"checked", true},
                                   {"attempts", 0}};
        return decision;
    }
    decision.verdict = Decision::Verdict::Skip;
    decision.log_line = done_line(plan);
    decision.journal_result = skip_fields(*earlier);
    decision.journal_result["checked"] = true;
    for (auto it = found->begin(); it != found->end(); ++it)
        decision.journal_result[it.key()] = it.value();
    return decision;
}

// Judges a write by the state it should have led to. An empty object means it landed with no id to
// report, nullopt that this is not shown; before_write skips on the first and sends on the second.
std::optional<Json> ResumeGate::landed(const Json& plan, const ResumeEntry& earlier, const Ask& ask,
                                       const Json* state) {
    const std::string action = journal_text(plan, "action");
    const std::string title = journal_text(plan, "title");
    if (action == "edit") return edit_landed(plan, earlier, ask, state);
    if (action == "upload" || action == "filerevert") {
        const auto now = page_now(ask, title, {{"prop", "imageinfo"}, {"iiprop", "sha1"}});
        if (!now || !now->page.contains("imageinfo") || !now->page["imageinfo"].is_array() ||
            now->page["imageinfo"].empty())
            return std::nullopt;
        const std::string sha1 = journal_text(now->page["imageinfo"].front(), "sha1");
        // The empty hash is turned away first, or a missing one on both sides would pass as a
        // match.
        if (sha1.empty() || sha1 != journal_text(plan, "file_sha1")) return std::nullopt;
        return Json::object();
    }
    if (action == "delete" || action == "undelete") {
        const auto now = page_now(ask, title);
        // For a delete the right side is false, so a page that still exists means not landed; for
        // an undelete it is true, and a missing page means the same.
        if (!now || now->exists != (action == "undelete")) return std::nullopt;
        return Json::object();
    }
    if (action == "move") {
        const auto target = page_now(ask, journal_text(plan, "target"));
        if (!target || !target->exists) return std::nullopt;
        // The target alone proves little, since it may have existed before; the old title must
        // also be gone or be a redirect, as a move can leave one behind. prop=info is needed
        // because the wiki reports the redirect flag there.
        const auto source = page_now(ask, title, {{"prop", "info"}});
        if (!source || (source->exists && !source->redirect)) return std::nullopt;
        return Json::object();
    }
    // A purge (and anything else) is simply sent again.
    return std::nullopt;
}

std::optional<Json> ResumeGate::edit_landed(const Json& plan, const ResumeEntry& earlier,
                                            const Ask& ask, const Json* state) {
    // A blank edit is sent again; an added text or a section has no SHA-1
    // of the whole page to compare.
    const std::string sha1 = stored_text_sha1(plan);
    if (sha1.empty() || plan.value("fields", Json::object()).contains("section"))
        return std::nullopt;
    const std::string user = user_name(ask);
    // Without the name, another user's revision with the same text could pass for this write, so
    // the edit is sent.
    if (user.empty()) return std::nullopt;
    const Json fields = earlier.plan.value("fields", Json::object());
    // Taken from the plan that went out, not from this run's plan, which may rest on a newer read
    // and so hide a change made in between.
    const long long base = journal_number(earlier.plan, "base_revid");
    if (state) {
        // The newest revision, read with the other pages', settles two
        // cases: it is the write itself; or it is older than the earlier
        // run, which then wrote nothing here. Else the revisions since are read.
        const Json* newest = nullptr;
        if (state->contains("revisions") && state->at("revisions").is_array() &&
            !state->at("revisions").empty())
            newest = &state->at("revisions").front();
        const bool exists = !flag(*state, "missing");
        // The time counts as well: the same user may have saved this very text before the earlier
        // run, and that revision is not the write.
        if (newest && journal_text(*newest, "sha1") == sha1 &&
            journal_text(*newest, "user") == user &&
            at_or_after(journal_text(*newest, "timestamp"), earlier.started)) {
            Json found = Json::object();
            if (newest->contains("revid")) found["revid"] = newest->at("revid");
            return found;
        }
        // A newest revision after the start that is not ours settles nothing, since ours may lie
        // beneath it; nor does an existing page listed without revisions. Both go on to the query
        // below.
        const bool before_run =
            !exists ||
            (newest && !at_or_after(journal_text(*newest, "timestamp"), earlier.started));
        if (before_run) {
            bool changed = false;
            if (base > 0) {
                // With base 500, a newest revision 500 leaves changed false and the edit is sent,
                // while 512 or a missing page is a conflict. -1 stands for an unknown id and does
                // not count as a change.
                const long long at = newest ? journal_number(*newest, "revid") : -1;
                changed = !exists || (at > 0 && at != base);
            } else if (journal_text(fields, "createonly") == "1") {
                // The earlier write was to create the page, so a page that exists now stands in
                // its way.
                changed = exists;
            }
            if (changed) return Json{{"conflict", true}};
            return std::nullopt;
        }
    }
    // Every revision since the earlier run started, newest first: the write
    // landed when one of them is ours with its text, whatever came after.
    const auto now = page_now(ask, journal_text(plan, "title"),
                              {{"prop", "revisions"},
                               {"rvprop", "ids|sha1|user|timestamp"},
                               {"rvlimit", "max"},
                               {"rvend", whole_seconds(earlier.started)}});
    // The wiki lists revisions from the newest backwards, which makes rvend the older limit.
    // Without an answer neither a skip nor a conflict is claimed.
    if (!now) return std::nullopt;
    const Json revisions = now->page.contains("revisions") && now->page["revisions"].is_array()
                               ? now->page["revisions"]
                               : Json::array();
    // With 512 by another user above our 510, the loop passes over 512 and reports 510.
    for (const Json& revision : revisions) {
        if (journal_text(revision, "sha1") != sha1 || journal_text(revision, "user") != user ||
            !at_or_after(journal_text(revision, "timestamp"), earlier.started))
            continue;
        Json found = Json::object();
        if (revision.contains("revid")) found["revid"] = revision["revid"];
        return found;
    }
    // Not landed. Changed since the read the earlier write rested on (or
    // made since a read that found no page): sending it now would overwrite
    // that change.
    bool changed = false;
    // An empty list says only that nothing was saved since the start; lastrevid then has to tell
    // whether the base is still the newest revision.
    if (base > 0) {
        // The newest revision, even when it is older than the run.
        const auto latest = revisions.empty()
                                ? page_now(ask, journal_text(plan, "title"), {{"prop", "info"}})
                                : std::optional<PageNow>();
        const long long newest = !revisions.empty() ? journal_number(revisions.front(), "revid")
                                 : latest && latest->exists
                                     ? journal_number(latest->page, "lastrevid")
                                     : -1;
        // Base 500 under a newest revision 512 is a conflict, as is a page that is gone. An id
        // that could not be read, -1, is not.
        changed = !now->exists || (newest > 0 && newest != base);
    } else if (journal_text(fields, "createonly") == "1") {
        changed = now->exists;
    }
    if (changed) return Json{{"conflict", true}};
    return std::nullopt;
}

std::string ResumeGate::user_name(const Ask& ask) {
    std::lock_guard<std::mutex> lock(user_mutex_);
    if (user_) return *user_;
    const std::optional<Json> answer =
        ask(Json{{"action", "query"}, {"meta", "userinfo"}, {"formatversion", "2"}});
    if (!answer || !answer->is_object()) return std::string();
    const std::string name = journal_text(
        answer->value("query", Json::object()).value("userinfo", Json::object()), "name");
    // Only a real name is kept. After a failed question the caller gets an empty text and the next
    // unanswered edit asks again.
    if (!name.empty()) user_ = name;
    return name;
}

Result<ResumeSetup> prepare_resume(const QString& base_folder, const UnfinishedRun& run) {
    Result<ResumeIndex> index = ResumeIndex::from_run(base_folder, run.run_id);
    if (!index) return Failure{index.error()};
    ResumeSetup setup;
    setup.order_once = QString::fromStdString(run.header.value("order_once", std::string()));
    setup.header_extra = {{"kind", "resume"}, {"resumes", run.run_id.toStdString()}};
    // The notes are copied before the index is moved into the gate on the next line; afterwards it
    // would have none to give.
    setup.notes = index->problems();
    setup.gate = std::make_shared<ResumeGate>(std::move(*index));
    setup.start_line =
        QStringLiteral("继续上次未完成的运行（运行记录 %1）：上次已完成的修改不再发送。")
            .arg(run.run_id);
    return setup;
}

}  // namespace zelvo
