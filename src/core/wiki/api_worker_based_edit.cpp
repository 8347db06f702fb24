// Edits that rest on a read of the page: the read gives the revision's
// timestamp and the wiki's clock, the edit sends them back, so the wiki
// refuses (or merges) a write over a change made in between instead of
// silently undoing it.
#include <stdexcept>

#include "text/qt_text.h"
#include "wiki/api_worker.h"

namespace zelvo {
namespace {

Json pair(const std::string& value) { return Json::array({nullptr, value}); }

std::string code_of(const Json& error) {
    return error.is_object() && error.contains("code") ? field_text(error.at("code"))
                                                       : std::string();
}

// The first page record of a query answer: a list (format version 2) or a
// mapping keyed by page id.
const Json& first_page(const Json& answer) {
    const Json& pages = answer.at("query").at("pages");
    if ((!pages.is_array() && !pages.is_object()) || pages.empty())
        throw std::runtime_error("没有页面记录");
    return pages.begin().value();
}

// The source of the main slot, in either answer format.
std::string revision_text(const Json& rev) {
    if (rev.contains("slots")) {
        const Json& main = rev.at("slots").at("main");
        if (main.contains("texthidden") || main.contains("textmissing"))
            throw std::runtime_error("版本内容不可读");
        if (main.contains("content")) return field_text(main.at("content"));
        return field_text(main.at("*"));
    }
    if (rev.contains("texthidden") || rev.contains("textmissing"))
        throw std::runtime_error("版本内容不可读");
    return field_text(rev.at("*"));
}

}  // namespace

ApiWorker::PageRevision ApiWorker::read_revision(const std::string& title) {
    PageRevision out = fetch_revision(title);
    // Only a page that was found is handed to the task.
    if (out.state != PageRevision::State::Found) return out;
    result_queue_->put(Json{{"title", title}, {"rawtext", out.text}});
    return out;
}

ApiWorker::PageRevision ApiWorker::fetch_revision(const std::string& title) {
    PageRevision out;
    WorkItem read;
    read.set_kind(WorkItem::RequestKind::Get);
    read.data["title"] = title;
    read.data["params"] = {{"action", "query"},   {"prop", "revisions"},
                           {"titles", title},     {"rvprop", "ids|content|timestamp"},
                           {"rvslots", "main"},   {"curtimestamp", "1"},
                           {"formatversion", "2"}};
    if (!call_api(read)) return out;
    try {
        const Json& answer = *result_;
        const Json& page = first_page(answer);
        const std::string now =
            answer.contains("curtimestamp") ? field_text(answer.at("curtimestamp")) : "";
        if (page.contains("invalid")) {
            throw std::runtime_error(page.contains("invalidreason")
                                         ? field_text(page.at("invalidreason"))
                                         : std::string("标题无效"));
        }
        if (page.contains("missing")) {
            out.state = PageRevision::State::Missing;
            out.starttimestamp = now;
            return out;
        }
        const Json& rev = page.at("revisions").at(0);
        out.text = revision_text(rev);
        out.basetimestamp = field_text(rev.at("timestamp"));
        if (rev.contains("revid")) out.baserevid = field_text(rev.at("revid"));
        out.starttimestamp = now;
        out.state = PageRevision::State::Found;
    } catch (const std::exception& e) {
        // Never edit from a read that cannot be trusted.
        log_error(QStringLiteral("[[%1]] 源代码读取出错：%2。")
                      .arg(to_qstring(title), QString::fromUtf8(e.what())));
        return PageRevision();
    }
    return out;
}

bool ApiWorker::edit_resting_on(WorkItem& item, const PageRevision& read, bool* conflict) {
    *conflict = false;
    Json& params = item.params();
    if (read.state == PageRevision::State::Found) {
        // The revision id names the base exactly. The wiki's timestamps are
        // whole seconds, and with basetimestamp it forgives a "conflict with
        // oneself" when nobody else saved *after* that second, so another
        // account's edit saved within the same second as the base would be
        // overwritten in silence. With baserevid alone every newer revision
        // is a conflict; the timestamp serves only when no id came back.
        if (!read.baserevid.empty()) {
            params["baserevid"] = pair(read.baserevid);
        } else {
            params["basetimestamp"] = pair(read.basetimestamp);
        }
        params["nocreate"] = pair("1");
    } else {
        params["createonly"] = pair("1");
    }
    if (!read.starttimestamp.empty()) params["starttimestamp"] = pair(read.starttimestamp);
    // A page changed since the read, or created since a read that found
    // none, is read again by the caller; every other error is reported.
    const bool creating = read.state != PageRevision::State::Found;
    item.onerror = [conflict, creating](WorkItem&, const Json& error) {
        const std::string code = code_of(error);
        *conflict = code == "editconflict" || (creating && code == "articleexists");
        return *conflict;
    };
    resting_read_ = &read;
    const bool saved = edit(item);
    resting_read_ = nullptr;
    item.onerror = nullptr;
    return saved && !*conflict;
}

void ApiWorker::between_read_and_write(const std::string& title, int attempt) {
    if (between_read_and_write_) between_read_and_write_(title, attempt);
}

}  // namespace zelvo
