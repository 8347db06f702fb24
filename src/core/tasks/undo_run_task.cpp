#include "tasks/undo_run_task.h"

#include <QDateTime>
#include <QFile>

#include <map>
#include <optional>
#include <set>

#include "journal/undo_steps.h"
#include "project/project_record.h"
#include "tasks/mirror_paths.h"
#include "tasks/task_context.h"
#include "tasks/undo_landed.h"
#include "text/qt_text.h"
#include "wiki/wiki_client.h"

namespace zelvo {
namespace {

// The first page record of a query answer (format version 2), or nullptr.
const Json* first_page(const Json& answer) {
    if (!answer.is_object() || !answer.contains("query")) return nullptr;
    const Json& query = answer.at("query");
    if (!query.is_object() || !query.contains("pages")) return nullptr;
    const Json& pages = query.at("pages");
    if (!pages.is_array() || pages.empty() || !pages.at(0).is_object()) return nullptr;
    return &pages.at(0);
}

bool flag(const Json& page, const char* key) {
    return page.contains(key) && !page.at(key).is_null() && page.at(key) != false;
}

QDateTime utc_time(const std::string& text) {
    QDateTime t = QDateTime::fromString(to_qstring(text), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

// What a read found of a page.
struct PageNow {
    bool read = false;  // an answer came and could be understood
    bool missing = false;
    Json page;  // the page record
};

class Undoer {
public:
    Undoer(TaskContext& ctx, const ProjectRecord& record, QString reason)
        : ctx_(ctx), wiki_(ctx.wiki()), record_(record), reason_(std::move(reason)) {}

    // The account the undo writes as: its own earlier writes are not
    // someone else's.
    void set_user(std::string user) { user_ = std::move(user); }
    // The wiki dropped the sign-in: the undo stops as a run does.
    bool halted() const { return wiki_.sign_in_expired(); }

    // One read through the facade, waited for.
    std::optional<Json> read(Json params) {
        params["formatversion"] = "2";
        wiki_.query(params);
        wiki_.wait_threads();
        std::vector<Json> results = wiki_.get_result();
        if (results.empty() || !results.back().is_object()) return std::nullopt;
        return results.back();
    }

    // Reads what the steps [from, to) rest on in batches: each page's state
    // and newest revision, then the texts the edits go back to.
    void prefetch(const std::vector<UndoStep>& steps, size_t from, size_t to) {
        state_.clear();
        contents_.clear();
        std::vector<std::string> titles;
        for (size_t i = from; i < to; ++i) {
            if (steps[i].kind == UndoStep::Kind::Unknown) continue;
            titles.push_back(steps[i].title);
            if (!steps[i].target.empty()) titles.push_back(steps[i].target);
        }
        if (titles.empty()) return;
        // Through the batched reader: its continuation, smaller batches and
        // the wiki's forms of the titles mapped back to the steps' own. A
        // page it could not tell about is read on its own by its step.
        wiki_.read_page_states(titles, "info|revisions", kStateRevision);
        wiki_.wait_threads();
        std::vector<Json> results = wiki_.get_result();
        if (results.empty() || !results.back().is_array()) return;
        for (Json& r : results.back()) {
            const std::string read = journal_text(r, "read");
            if ((read != "found" && read != "missing") || !r.contains("page")) continue;
            PageNow now;
            now.read = true;
            now.missing = read == "missing";
            now.page = std::move(r["page"]);
            state_[journal_text(r, "title")] = std::move(now);
        }
        // The texts of the revisions before the run, for pages still at
        // the run's last revision.
        std::string revids;
        for (size_t i = from; i < to; ++i) {
            const UndoStep& step = steps[i];
            if (step.kind != UndoStep::Kind::RevertEdits || step.created()) continue;
            const auto it = state_.find(step.title);
            const Json* latest = it == state_.end() ? nullptr : latest_of(it->second);
            if (!latest || journal_number(*latest, "revid") != step.revid_after) continue;
            revids += (revids.empty() ? "" : "|") + std::to_string(step.revid_before);
        }
        if (revids.empty()) return;
        const std::optional<Json> texts = read({{"action", "query"},
                                                {"prop", "revisions"},
                                                {"revids", revids},
                                                {"rvprop", "ids|sha1|content"},
                                                {"rvslots", "main"}});
        if (!texts || !texts->contains("query")) return;
        for (const Json& page : texts->at("query").value("pages", Json::array()))
            for (const Json& r : page.value("revisions", Json::array()))
                contents_[journal_number(r, "revid")] = r;
    }

    // The writes of the batch are carried out by the workers: waited for
    // before the next batch, whose reads may rest on them.
    void finish_batch() {
        wiki_.wait_threads();
        wiki_.get_result();
    }

    void carry_out(const UndoStep& step) {
        switch (step.kind) {
            case UndoStep::Kind::RevertEdits:
                return revert_edits(step);
            case UndoStep::Kind::Undelete:
                return undelete(step);
            case UndoStep::Kind::DeleteRestored:
                return delete_restored(step);
            case UndoStep::Kind::MoveBack:
                return move_back(step);
            case UndoStep::Kind::RevertUpload:
                return revert_upload(step);
            case UndoStep::Kind::Unknown:
                return left_alone(QStringLiteral("[[%1]] 的操作结果没有记入运行记录，未撤销。")
                                      .arg(to_qstring(step.title)));
        }
    }

private:
    PageNow page_now(const std::string& title, Json params) {
        params["action"] = "query";
        params["titles"] = title;
        PageNow now;
        const std::optional<Json> answer = read(std::move(params));
        if (!answer) return now;
        const Json* page = first_page(*answer);
        if (!page || flag(*page, "invalid")) return now;
        now.read = true;
        now.missing = flag(*page, "missing");
        now.page = *page;
        return now;
    }

    static const Json* latest_of(const PageNow& now) {
        if (!now.page.contains("revisions") || !now.page.at("revisions").is_array() ||
            now.page.at("revisions").empty())
            return nullptr;
        return &now.page.at("revisions").at(0);
    }

    // The write just queued goes out through the workers, with the
    // project's pause; the batch waits for them at its end.
    void write_done() {}

    static constexpr const char* kStateRevision = "ids|user|sha1|timestamp";
    // The page's state and newest revision, from the batch or read now.
    PageNow state_of(const std::string& title) {
        const auto it = state_.find(title);
        if (it != state_.end()) return it->second;
        return page_now(title, {{"prop", "info|revisions"}, {"rvprop", kStateRevision}});
    }

    void left_alone(const QString& line) {
        ctx_.log(line);
        ctx_.count(ItemOutcome::Skipped);
        ctx_.progress_plus();
    }
    void failed(const QString& line) {
        ctx_.log(QStringLiteral("[错误] ") + line);
        ctx_.count(ItemOutcome::Failed);
        ctx_.progress_plus();
    }
    void as_before(const std::string& title) {
        ctx_.log(QStringLiteral("[[%1]] 已是运行前的内容，无需撤销。").arg(to_qstring(title)));
        ctx_.count(ItemOutcome::Unchanged);
        ctx_.progress_plus();
    }
    void changed_by_others(const std::string& title) {
        left_alone(QStringLiteral("[[%1]] 运行后已被他人修改，未撤销。").arg(to_qstring(title)));
    }
    void gone(const std::string& title) {
        left_alone(QStringLiteral("[[%1]] 已不存在，未撤销。").arg(to_qstring(title)));
    }
    void unreadable(const std::string& title) {
        // Reads fail once the sign-in is gone: not this page's failure.
        if (halted()) return;
        failed(QStringLiteral("[[%1]] 读取失败，未撤销。").arg(to_qstring(title)));
    }
    bool ours(const Json& revision) const {
        return !user_.empty() && journal_text(revision, "user") == user_;
    }
    // The copies of the run's text in mirror files go: the next run then
    // compares with nothing and sends what the page needs.
    void drop_mirrors(const UndoStep& step) {
        if (wiki_.dry_run()) return;
        for (const std::string& path : step.mirrors)
            if (is_project_mirror(record_, to_qstring(path))) QFile::remove(to_qstring(path));
    }

    void revert_edits(const UndoStep& step) {
        const PageNow state = state_of(step.title);
        if (!state.read) return unreadable(step.title);
        if (state.missing) return gone(step.title);
        const Json* newest = latest_of(state);
        // Most pages are still at the run's last revision; the others'
        // revisions down to it are read one page at a time.
        const bool untouched = newest && journal_number(*newest, "revid") == step.revid_after;
        const PageNow now =
            untouched ? state
                      : page_now(step.title, {{"prop", "revisions"},
                                              {"rvprop", "ids|user|sha1"},
                                              {"rvlimit", "50"},
                                              {"rvendid", std::to_string(step.revid_after)}});
        if (!now.read) return unreadable(step.title);
        if (now.missing) return gone(step.title);
        const Json revisions = now.page.value("revisions", Json::array());
        if (!revisions.is_array() || revisions.empty()) return unreadable(step.title);
        const Json& latest = revisions.front();
        const Json& last_of_run = revisions.back();
        // Revisions since the run's own, all made by this account: a later
        // run of this program and its undo, or an earlier undo of this run.
        bool ours_since = journal_number(last_of_run, "revid") == step.revid_after;
        for (size_t i = 0; ours_since && i + 1 < revisions.size(); ++i)
            ours_since = ours(revisions.at(i));
        // The write rests on the newest revision when it holds the run's text.
        std::optional<long long> rest_on;
        if (ours_since && journal_text(latest, "sha1") == journal_text(last_of_run, "sha1"))
            rest_on = journal_number(latest, "revid");
        if (step.created()) {
            if (!rest_on) return changed_by_others(step.title);
            drop_mirrors(step);
            wiki_.delete_page(to_qstring(step.title), reason_);
            return write_done();
        }
        std::optional<Json> answer;
        const Json* before_revision = nullptr;
        const auto known = contents_.find(step.revid_before);
        if (known != contents_.end()) {
            before_revision = &known->second;
        } else {
            answer = read({{"action", "query"},
                           {"prop", "revisions"},
                           {"revids", std::to_string(step.revid_before)},
                           {"rvprop", "ids|sha1|content"},
                           {"rvslots", "main"}});
            const Json* page = answer ? first_page(*answer) : nullptr;
            if (page && page->contains("revisions") && page->at("revisions").is_array() &&
                !page->at("revisions").empty())
                before_revision = &page->at("revisions").at(0);
        }
        try {
            if (!before_revision) throw std::runtime_error("no page");
            const Json& before = *before_revision;
            if (ours_since && !rest_on &&
                journal_text(latest, "sha1") == journal_text(before, "sha1")) {
                drop_mirrors(step);
                return as_before(step.title);
            }
            if (!rest_on) return changed_by_others(step.title);
            const Json& main = before.at("slots").at("main");
            if (flag(main, "texthidden") || flag(main, "textmissing") || !main.contains("content"))
                throw std::runtime_error("hidden");
            const QString text = to_qstring(main.at("content").get<std::string>());
            drop_mirrors(step);
            wiki_.edit_on_revision(to_qstring(step.title), text, QString::number(*rest_on),
                                   reason_);
            return write_done();
        } catch (const std::exception&) {
            if (halted()) return;
            return failed(QStringLiteral("[[%1]] 运行前的版本（%2）无法读取，未撤销。")
                              .arg(to_qstring(step.title))
                              .arg(step.revid_before));
        }
    }

    void undelete(const UndoStep& step) {
        const PageNow now = state_of(step.title);
        if (!now.read) return unreadable(step.title);
        if (!now.missing) {
            // Restored already (by an earlier undo of this run, cut off
            // part way): the restored revisions keep their times, all from
            // before the delete; a page made anew has a newer one.
            const Json* latest = latest_of(now);
            QDateTime deleted = utc_time(step.done_at);
            const QDateTime last =
                latest ? utc_time(latest->value("timestamp", std::string())) : QDateTime();
            if (deleted.isValid() && last.isValid() &&
                last < deleted.addMSecs(-deleted.time().msec()))
                return as_before(step.title);
            return left_alone(QStringLiteral("[[%1]] 运行后已被他人重新创建，未撤销。")
                                  .arg(to_qstring(step.title)));
        }
        wiki_.undelete(to_qstring(step.title), reason_);
        write_done();
    }

    void delete_restored(const UndoStep& step) {
        const PageNow now = state_of(step.title);
        if (!now.read) return unreadable(step.title);
        if (now.missing) return gone(step.title);
        const Json* latest = latest_of(now);
        if (!latest) return unreadable(step.title);
        // The restored revisions keep their old times: a newer one is
        // someone's edit after the run. The wiki keeps whole seconds, so a
        // revision of the restore's own second is counted as newer.
        const QDateTime restored = utc_time(step.done_at);
        const QDateTime last = utc_time(latest->value("timestamp", std::string()));
        if (!restored.isValid() || !last.isValid() ||
            last >= restored.addMSecs(-restored.time().msec()))
            return changed_by_others(step.title);
        wiki_.delete_page(to_qstring(step.title), reason_);
        write_done();
    }

    void move_back(const UndoStep& step) {
        const PageNow moved = state_of(step.target);
        if (!moved.read) return unreadable(step.target);
        if (moved.missing) return gone(step.target);
        // The move's own revision is the newest one there, by this account;
        // an edit since stays where it was made.
        const Json* latest = latest_of(moved);
        if (!latest) return unreadable(step.target);
        if (!user_.empty() && !ours(*latest)) return changed_by_others(step.target);
        const PageNow old = state_of(step.title);
        if (!old.read) return unreadable(step.title);
        // The redirect the move left may be moved over; a page of its own
        // there is someone else's, and stays.
        if (!old.missing && !flag(old.page, "redirect"))
            return left_alone(QStringLiteral("[[%1]] 运行后已被他人修改，未将[[%2]]移回。")
                                  .arg(to_qstring(step.title), to_qstring(step.target)));
        // The target title did not exist before the run: no redirect there
        // (nor at its sub-pages, which go back with it).
        wiki_.move(to_qstring(step.target), to_qstring(step.title), reason_, step.movetalk,
                   step.movesubpages, true, false);
        write_done();
    }

    // Whether an earlier undo of the run (cut off part way) put the file's
    // version from before the run back: above the run's versions only this
    // account's, the newest of them that version again.
    bool reverted_already(const Json& history, const UndoStep& step) const {
        size_t k = 0;
        while (k < history.size() && history.at(k).value("sha1", std::string()) != step.file_sha1) {
            if (!ours(history.at(k))) return false;
            ++k;
        }
        const size_t before = k + static_cast<size_t>(step.writes);
        return k > 0 && before < history.size() &&
               history.at(before).value("sha1", std::string()) ==
                   history.at(0).value("sha1", std::string());
    }

    void revert_upload(const UndoStep& step) {
        // The run's versions, the one before them, and the reverts of
        // earlier undos of the run above them.
        const PageNow now = page_now(step.title, {{"prop", "imageinfo"},
                                                  {"iiprop", "sha1|timestamp|archivename|user"},
                                                  {"iilimit", std::to_string(step.writes + 8)}});
        if (!now.read) return unreadable(step.title);
        if (now.missing) return gone(step.title);
        const Json history =
            now.page.contains("imageinfo") ? now.page.at("imageinfo") : Json::array();
        if (!history.is_array() || history.empty()) return gone(step.title);
        if (history.at(0).value("sha1", std::string()) != step.file_sha1) {
            if (reverted_already(history, step)) return as_before(step.title);
            return changed_by_others(step.title);
        }
        if (static_cast<int>(history.size()) <= step.writes) {
            // The run uploaded the file's first version.
            wiki_.delete_page(to_qstring(step.title), reason_);
            return write_done();
        }
        const Json& before = history.at(static_cast<size_t>(step.writes));
        const std::string archive = before.value("archivename", std::string());
        if (archive.empty()) return unreadable(step.title);
        QString name = to_qstring(step.title);
        name = name.mid(name.indexOf(QLatin1Char(':')) + 1);
        wiki_.filerevert(name, to_qstring(archive), reason_, before.value("sha1", std::string()));
        write_done();
    }

    TaskContext& ctx_;
    WikiClient& wiki_;
    const ProjectRecord& record_;
    QString reason_;
    std::string user_;
    // What the batch under way read: pages by the title asked, and the
    // revisions the edits go back to by id.
    std::map<std::string, PageNow> state_;
    std::map<long long, Json> contents_;
};

}  // namespace

RunJournal::Json undo_header_extra(const QString& run_id) {
    return {{"kind", "undo"}, {"undoes", run_id.toStdString()}};
}

bool undo_run(TaskContext& ctx, const ProjectRecord& record, const JournalReading& journal,
              const std::vector<JournalReading>& later) {
    const QString run_id = to_qstring(journal.header.value("run_id", std::string()));
    Undoer undoer(ctx, record, QStringLiteral("撤销运行 %1").arg(run_id));
    const UndoRead read = [&undoer](const Json& query) { return undoer.read(query); };
    const std::string user = signed_in_user(read);
    if (undoer.halted()) return false;
    undoer.set_user(user);
    // Writes whose answer the run did not get are looked up on the wiki.
    const LandedWrites landed = with_landed_writes(journal, later, user, read);
    if (undoer.halted()) return false;
    if (landed.checked > 0)
        ctx.log(
            QStringLiteral("运行 %1 有 %2 项修改没有记下结果，已在维基上查对：其中 %3 项已生效。")
                .arg(run_id)
                .arg(landed.checked)
                .arg(landed.landed));
    const std::vector<UndoStep> steps = undo_steps(landed.journal);
    if (steps.empty()) {
        ctx.log(QStringLiteral("运行 %1 没有需要撤销的修改。").arg(run_id));
        return true;
    }
    ctx.log(QStringLiteral("撤销运行 %1：共 %2 项。").arg(run_id).arg(steps.size()));
    ctx.progress_set_max(static_cast<int>(steps.size()));
    // Batches of steps on pages apart from each other: read together, then
    // written by the project's workers at once. A step on a page of the
    // batch under way starts the next batch, so it rests on what went before.
    const size_t batch = 50;
    for (size_t from = 0; from < steps.size();) {
        std::set<std::string> pages;
        size_t to = from;
        for (; to < steps.size() && to - from < batch; ++to) {
            const UndoStep& s = steps[to];
            if (pages.count(s.title) || (!s.target.empty() && pages.count(s.target))) break;
            pages.insert(s.title);
            if (!s.target.empty()) pages.insert(s.target);
        }
        if (ctx.stopped() || undoer.halted()) return false;
        undoer.prefetch(steps, from, to);
        for (size_t i = from; i < to; ++i) {
            if (ctx.stopped() || undoer.halted()) break;
            undoer.carry_out(steps[i]);
        }
        undoer.finish_batch();
        from = to;
    }
    return !ctx.stopped() && !undoer.halted();
}

}  // namespace zelvo
