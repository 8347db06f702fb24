// The edit rebuilt from the page's current text by the item's EditRebuild.
#include "wiki/api_worker.h"
#include "wiki/edit_rebuild.h"
#include "wiki/mirror_file.h"

namespace zelvo {
namespace {

// The page as a batched read found it before the merge was queued.
ApiWorker::PageRevision read_ahead(const Json& base) {
    ApiWorker::PageRevision page;
    const std::string state = base.value("read", std::string());
    if (state == "found") {
        page.state = ApiWorker::PageRevision::State::Found;
        page.text = base.value("rawtext", std::string());
        page.basetimestamp = base.value("timestamp", std::string());
        page.baserevid = base.value("revid", std::string());
    } else if (state == "missing") {
        page.state = ApiWorker::PageRevision::State::Missing;
    }
    page.starttimestamp = base.value("starttimestamp", std::string());
    return page;
}

}  // namespace

bool ApiWorker::rebuilt_edit(WorkItem& item) {
    const std::string title = item.str("title");
    const QString shown = item.qstr("title");
    // What the mirror file gets once the page says what the task wants.
    const QString whole = item.qstr("text");
    if (!item.rebuild) throw std::runtime_error("调用的方法不存在");
    // A write refused because the page changed after the read is rebuilt
    // again from the fresh text, once.
    for (int attempt = 1;; ++attempt) {
        // The read's own lines stay hidden; so does a failure that escapes
        // before the edit (the flag stays off until the next such command).
        set_notice(false);
        const PageRevision page = attempt == 1 && item.has("base")
                                      ? read_ahead(item.data.at("base"))
                                      : read_revision(title);
        const int status = page.state == PageRevision::State::Found     ? 200
                           : page.state == PageRevision::State::Missing ? 404
                                                                        : 0;
        const RebuiltEdit out = item.rebuild->rebuild(status, QString::fromStdString(page.text));
        set_notice(true);
        switch (out.action) {
            case RebuiltEdit::Action::Skip:
                return false;
            case RebuiltEdit::Action::NoChange:
                item_unchanged_ = true;
                log_message(QStringLiteral("[[%1]] 无改动。").arg(shown));
                if (!dry_run_) save_file(item.qstr("filepath"), whole);
                return true;
            case RebuiltEdit::Action::Create:
            case RebuiltEdit::Action::Edit:
                break;
        }
        between_read_and_write(title, attempt);
        // No item-level title: the edit's API errors use the form without one.
        WorkItem e;
        e.set_kind(WorkItem::RequestKind::Multipart);
        e.data["params"] = files_params({{"action", "edit"},
                                         {"token", item.str("token")},
                                         {"title", title},
                                         {"text", out.text.toStdString()},
                                         {"summary", item.str("summary")},
                                         {"bot", "1"}});
        bool conflict = false;
        if (edit_resting_on(e, page, &conflict)) {
            save_file(item.qstr("filepath"), whole);
            return true;
        }
        if (!conflict) return false;
        if (attempt >= 2) {
            log_error(QStringLiteral("[[%1]] 编辑冲突：页面在读取后已被他人修改，本次未保存。")
                          .arg(shown));
            return false;
        }
        log_message(
            QStringLiteral("[[%1]] 编辑冲突：页面在读取后已被他人修改，重新读取后再次合并。")
                .arg(shown));
    }
}

}  // namespace zelvo
