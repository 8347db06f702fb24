/*
 * Takes back the writes of an earlier run, one step at a time. undo_run gets the steps from the
 * journal and gives each to an Undoer, which reads the page's present state, compares it with what
 * the run left, and only then queues the opposite write. Pages that others have changed since are
 * logged and skipped, unreadable ones are counted as failed. Each write is waited for before the
 * next step, because that step may concern the same page.
 */
#include "tasks/run_undo.h"

#include <QDateTime>

#include <optional>

#include "journal/undo_steps.h"
#include "project/project_record.h"
#include "tasks/task_context.h"
#include "wiki/zelvo_wiki.h"

namespace zelvo {
namespace {

QString S(const std::string& s) { return QString::fromStdString(s); }

// The first page record of a query answer (format version 2), or nullptr.
const Json* first_page(const Json& answer) {
    if (!answer.is_object() || !answer.contains("query")) return nullptr;
    const Json& query = answer.at("query");
    if (!query.is_object() || !query.contains("pages")) return nullptr;
    const Json& pages = query.at("pages");
    if (!pages.is_array() || pages.empty() || !pages.at(0).is_object()) return nullptr;
    return &pages.at(0);
}

// True when the key is present and neither null nor false. `"missing": true` counts, and so does
// an empty string, the older way the API marks a flag; `"missing": false` does not.
bool flag(const Json& page, const char* key) {
    return page.contains(key) && !page.at(key).is_null() && page.at(key) != false;
}

// Both times of a comparison must be on the same clock. Text without a zone is parsed as local
// time, and setTimeSpec then relabels it as UTC without shifting the digits. Text that cannot be
// parsed gives an invalid time, which the caller must test for.
QDateTime utc_time(const std::string& text) {
    QDateTime t = QDateTime::fromString(S(text), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

// What a read found of a page.
struct PageNow {
    // While this is false the other two fields say nothing: a failed read must not be taken for an
    // existing page, nor for a missing one.
    bool read = false;  // an answer came and could be understood
    bool missing = false;
    Json page;  // the page record
};

// Each step ends in one of three ways: left_alone, failed, or a queued write followed by
// write_done. The first two count the item and advance the progress here; write_done does neither.
class Undoer {
public:
    Undoer(TaskContext& ctx, QString reason)
        : ctx_(ctx), wiki_(ctx.wiki()), reason_(std::move(reason)) {}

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
            // The journal does not tell whether this write took effect, so there is no known state
            // to compare the page with, and the wiki is not even asked.
            case UndoStep::Kind::Unknown:
                return left_alone(QStringLiteral("[[%1]] 的操作结果没有记入运行记录，未撤销。")
                                      .arg(S(step.title)));
        }
    }

private:
    // One read through the facade, waited for.
    std::optional<Json> read(Json params) {
        // Format version 2 gives `pages` as an array, which first_page relies on.
        params["formatversion"] = "2";
        wiki_.query(params);
        wiki_.wait_threads();
        std::vector<Json> results = wiki_.get_result();
        if (results.empty() || !results.back().is_object()) return std::nullopt;
        return results.back();
    }

    PageNow page_now(const std::string& title, Json params) {
        params["action"] = "query";
        params["titles"] = title;
        PageNow now;
        const std::optional<Json> answer = read(std::move(params));
        if (!answer) return now;
        const Json* page = first_page(*answer);
        // A title that the wiki calls invalid leaves `read` false, so the step is reported as a
        // failure and not as a page that is gone.
        if (!page || flag(*page, "invalid")) return now;
        now.read = true;
        now.missing = flag(*page, "missing");
        now.page = *page;
        return now;
    }

    // Without a limit, a revisions query by title gives the latest revision alone, so entry 0 is
    // the current one.
    PageNow latest_revision(const std::string& title) {
        return page_now(title, {{"prop", "revisions"}, {"rvprop", "ids|timestamp"}});
    }

    // The result points into `now` and is valid only as long as that object lives.
    static const Json* latest_of(const PageNow& now) {
        if (!now.page.contains("revisions") || !now.page.at("revisions").is_array() ||
            now.page.at("revisions").empty())
            return nullptr;
        return &now.page.at("revisions").at(0);
    }

    // The write just queued, waited for (the next step may rest on it).
    void write_done() {
        wiki_.wait_threads();
        wiki_.get_result();
    }

    // For an item that is deliberately not undone: counted as skipped, where failed() below counts
    // an error. Both advance the progress by one, so skipped items do not leave the bar short.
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
    void changed_by_others(const std::string& title) {
        left_alone(QStringLiteral("[[%1]] 运行后已被他人修改，未撤销。").arg(S(title)));
    }
    void gone(const std::string& title) {
        left_alone(QStringLiteral("[[%1]] 已不存在，未撤销。").arg(S(title)));
    }
    void unreadable(const std::string& title) {
        failed(QStringLiteral("[[%1]] 读取失败，未撤销。").arg(S(title)));
    }

    void revert_edits(const UndoStep& step) {
        const PageNow now = latest_revision(step.title);
        if (!now.read) return unreadable(step.title);
        if (now.missing) return gone(step.title);
        const Json* latest = latest_of(now);
        if (!latest) return unreadable(step.title);
        // The page is touched only while the run's last revision is still the newest. With
        // `revid_before` 100 and `revid_after` 105, a latest revision of 105 goes on to restore
        // the text of 100, while 107 means a later edit and the page stays.
        if (journal_number(*latest, "revid") != step.revid_after)
            return changed_by_others(step.title);
        // A page that the run created has no earlier text to go back to, so undoing it means
        // deleting it.
        if (step.created()) {
            wiki_.delete_page(S(step.title), reason_);
            return write_done();
        }
        const std::optional<Json> answer = read({{"action", "query"},
                                                 {"prop", "revisions"},
                                                 {"revids", std::to_string(step.revid_before)},
                                                 {"rvprop", "ids|content"},
                                                 {"rvslots", "main"}});
        const Json* page = answer ? first_page(*answer) : nullptr;
        // The at() and get() calls throw when a level of the answer is absent or has another type.
        // Together with the two throws here, these cases share one failure message.
        try {
            if (!page) throw std::runtime_error("no page");
            const Json& main = page->at("revisions").at(0).at("slots").at("main");
            // A hidden or lost revision text must stop the step: an edit without the real content
            // would not bring back the old page.
            if (flag(main, "texthidden") || flag(main, "textmissing") || !main.contains("content"))
                throw std::runtime_error("hidden");
            const QString text = S(main.at("content").get<std::string>());
            // The base is the run's own revision, just seen to be the latest, and not the old one
            // whose text is being saved.
            wiki_.edit_on_revision(S(step.title), text, QString::number(step.revid_after), reason_);
            return write_done();
        } catch (const std::exception&) {
            return failed(QStringLiteral("[[%1]] 运行前的版本（%2）无法读取，未撤销。")
                              .arg(S(step.title))
                              .arg(step.revid_before));
        }
    }

    void undelete(const UndoStep& step) {
        const PageNow now = page_now(step.title, {{"prop", "info"}});
        if (!now.read) return unreadable(step.title);
        // Undeleting under an existing page would merge the old revisions into the history of
        // someone's new page.
        if (!now.missing)
            return left_alone(
                QStringLiteral("[[%1]] 运行后已被他人重新创建，未撤销。").arg(S(step.title)));
        wiki_.undelete(S(step.title), reason_);
        write_done();
    }

    void delete_restored(const UndoStep& step) {
        const PageNow now = latest_revision(step.title);
        if (!now.read) return unreadable(step.title);
        if (now.missing) return gone(step.title);
        const Json* latest = latest_of(now);
        if (!latest) return unreadable(step.title);
        // The restored revisions keep their old times: a newer one is
        // someone's edit after the run.
        const QDateTime restored = utc_time(step.done_at);
        const QDateTime last = utc_time(latest->value("timestamp", std::string()));
        // A restore done at 10:00 with a latest revision of 09:00 is deleted again; a latest
        // revision of 10:05 is not. Equal times do not count as newer. If either time cannot be
        // read, the page is kept, since a later edit cannot be ruled out.
        if (!restored.isValid() || !last.isValid() || last > restored)
            return changed_by_others(step.title);
        wiki_.delete_page(S(step.title), reason_);
        write_done();
    }

    void move_back(const UndoStep& step) {
        // Two pages are checked, first the one at the new title, which has to exist to be moved,
        // then the old title, which must be free or hold a redirect.
        const PageNow moved = page_now(step.target, {{"prop", "info"}});
        if (!moved.read) return unreadable(step.target);
        if (moved.missing) return gone(step.target);
        const PageNow old = page_now(step.title, {{"prop", "info"}});
        if (!old.read) return unreadable(step.title);
        // The redirect the move left may be moved over; a page of its own
        // there is someone else's, and stays.
        if (!old.missing && !flag(old.page, "redirect"))
            return left_alone(QStringLiteral("[[%1]] 运行后已被他人修改，未将[[%2]]移回。")
                                  .arg(S(step.title), S(step.target)));
        // The target title did not exist before the run: no redirect there.
        wiki_.move(S(step.target), S(step.title), reason_, step.movetalk, false, true, false);
        write_done();
    }

    void revert_upload(const UndoStep& step) {
        // The history comes newest first, and one entry more than the run wrote is requested. With
        // 2 writes, 3 entries are asked for: 0 and 1 are the run's uploads and 2 is the version
        // before them. If only 2 come back, there was no earlier version.
        const PageNow now = page_now(step.title, {{"prop", "imageinfo"},
                                                  {"iiprop", "sha1|timestamp|archivename"},
                                                  {"iilimit", std::to_string(step.writes + 1)}});
        if (!now.read) return unreadable(step.title);
        if (now.missing) return gone(step.title);
        const Json history =
            now.page.contains("imageinfo") ? now.page.at("imageinfo") : Json::array();
        // The page can exist without a file, for example when only its description is left; there
        // is then nothing to revert.
        if (!history.is_array() || history.empty()) return gone(step.title);
        // The content hash shows whether the newest file is still the one that the run uploaded.
        if (history.at(0).value("sha1", std::string()) != step.file_sha1)
            return changed_by_others(step.title);
        if (static_cast<int>(history.size()) <= step.writes) {
            // The run uploaded the file's first version.
            wiki_.delete_page(S(step.title), reason_);
            return write_done();
        }
        const Json& before = history.at(static_cast<size_t>(step.writes));
        const std::string archive = before.value("archivename", std::string());
        // The wiki finds an old version by its archive name, so without one the revert cannot be
        // requested.
        if (archive.empty()) return unreadable(step.title);
        QString name = S(step.title);
        // Cuts the namespace at the first colon only: "File:A:b.png" becomes "A:b.png". Without a
        // colon indexOf gives -1, and mid(0) keeps the whole name.
        name = name.mid(name.indexOf(QLatin1Char(':')) + 1);
        wiki_.filerevert(name, S(archive), reason_, before.value("sha1", std::string()));
        write_done();
    }

    TaskContext& ctx_;
    ZelvoWiki& wiki_;
    QString reason_;
};

}  // namespace

RunJournal::Json undo_header_extra(const QString& run_id) {
    return {{"kind", "undo"}, {"undoes", run_id.toStdString()}};
}

bool undo_run(TaskContext& ctx, const ProjectRecord& record, const JournalReading& journal) {
    Q_UNUSED(record);
    const QString run_id = S(journal.header.value("run_id", std::string()));
    const std::vector<UndoStep> steps = undo_steps(journal);
    // Nothing to undo counts as success, and the progress is left untouched.
    if (steps.empty()) {
        ctx.log(QStringLiteral("运行 %1 没有需要撤销的修改。").arg(run_id));
        return true;
    }
    ctx.log(QStringLiteral("撤销运行 %1：共 %2 项。").arg(run_id).arg(steps.size()));
    ctx.progress_set_max(static_cast<int>(steps.size()));
    Undoer undoer(ctx, QStringLiteral("撤销运行 %1").arg(run_id));
    for (const UndoStep& step : steps) {
        // A stop takes effect between steps, so a step that has begun is carried through. The
        // steps already done stay undone on the wiki.
        if (ctx.stopped()) return false;
        undoer.carry_out(step);
    }
    // Asked once more because a stop may arrive during the last step, after the loop's own check.
    return !ctx.stopped();
}

}  // namespace zelvo
