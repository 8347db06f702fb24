// The template-slot merge edit.
#include "wikitext/template_slot_merge.h"

#include "wiki/wiki_poster.h"

namespace zelvo {

bool WikiPoster::edit_tonly(WorkItem& item) {
    // The read's own lines stay hidden; so does a failure that escapes
    // before the edit (the flag stays off until the next such command).
    set_notice(false);
    WorkItem read;
    read.data["title"] = item.str("title");
    const bool found = raw(read);
    const QString source =
        found && result_ && result_->is_string() ? QString::fromStdString(result_->get<std::string>()) : QString();
    const QString whole = item.qstr("text");
    const wikitext::SlotMergeOutcome out = wikitext::merge_template_slots(
        static_cast<int>(last_read_status_), source, wikitext::slot_map_from_json(item.data.at("data")), whole);
    set_notice(true);
    switch (out.action) {
        case wikitext::SlotMergeAction::Skip:
            return false;
        case wikitext::SlotMergeAction::NoChange:
            item_unchanged_ = true;
            _log(QStringLiteral("[[%1]] 无改动。").arg(item.qstr("title")));
            save_file(item.qstr("filepath"), whole);
            return true;
        case wikitext::SlotMergeAction::Create:
        case wikitext::SlotMergeAction::Edit:
            break;
    }
    // No item-level title: the edit's API errors use the form without one.
    WorkItem e;
    e.data["type"] = "files";
    e.data["params"] = files_params({{"action", "edit"},
                                     {"token", item.str("token")},
                                     {"title", item.str("title")},
                                     {"text", out.text.toStdString()},
                                     {"summary", item.str("summary")},
                                     {"bot", "1"}});
    if (!edit(e)) return false;
    save_file(item.qstr("filepath"), whole);
    return true;
}

}  // namespace zelvo
