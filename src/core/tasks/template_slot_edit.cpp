/*
 * Carries the task's calls into an edit that is worked out from the page text read at sending
 * time. queue_template_slot_edit wraps the slot map and the whole text in a shared, const
 * TemplateSlotEdit; the wiki client gets it, and rebuild turns a read status and text into the
 * action to take.
 */
#include "tasks/template_slot_edit.h"

#include "wiki/wiki_client.h"

namespace zelvo {

TemplateSlotEdit::TemplateSlotEdit(const Json& slot_map, QString task_text)
    : slots_(wikitext::slot_map_from_json(slot_map)), task_text_(std::move(task_text)) {}

RebuiltEdit TemplateSlotEdit::rebuild(int read_status, const QString& current) const {
    const wikitext::SlotMergeOutcome out =
        wikitext::merge_template_slots(read_status, current, slots_, task_text_);
    RebuiltEdit edit;
    edit.text = out.text;
    // The text is copied above whatever the action is, so a caller has to look at the action
    // before using it.
    switch (out.action) {
        case wikitext::SlotMergeAction::Create:
            edit.action = RebuiltEdit::Action::Create;
            break;
        case wikitext::SlotMergeAction::Edit:
            edit.action = RebuiltEdit::Action::Edit;
            break;
        case wikitext::SlotMergeAction::NoChange:
            edit.action = RebuiltEdit::Action::NoChange;
            break;
        case wikitext::SlotMergeAction::Skip:
            edit.action = RebuiltEdit::Action::Skip;
            break;
    }
    return edit;
}

void queue_template_slot_edit(WikiClient& wiki, const QString& title, const QString& text,
                              const Json& slot_map, const QString& filepath, const QString& summary,
                              const Json& base) {
    wiki.rebuilt_edit(title, text, std::make_shared<const TemplateSlotEdit>(slot_map, text),
                      filepath, summary, base);
}

}  // namespace zelvo
