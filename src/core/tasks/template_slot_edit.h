#pragma once
// The template task's merge edit: the task's call texts put in place of the
// k-th top-level call of each template on the page as it is when the edit is
// made (wikitext::merge_template_slots), sent as an edit rebuilt from the
// page's current text.
#include <QString>

#include "wiki/edit_rebuild.h"
#include "wiki/work_item.h"
#include "wikitext/template_slot_merge.h"

namespace zelvo {

class WikiClient;

class TemplateSlotEdit : public EditRebuild {
public:
    // `slot_map` as the task builds it ({template: {"slot": call text}});
    // `task_text` is the page's whole text as the task has it.
    TemplateSlotEdit(const Json& slot_map, QString task_text);
    // 200: the merge into `current`; 404: the task's whole text; any other
    // status: no edit.
    RebuiltEdit rebuild(int read_status, const QString& current) const override;

private:
    wikitext::SlotMap slots_;
    QString task_text_;
};

// Queues the merge edit of `title`: `text` is the task's whole text (the
// mirror `filepath` gets it), `base` the page as read ahead (see
// WikiClient::rebuilt_edit).
void queue_template_slot_edit(WikiClient& wiki, const QString& title, const QString& text,
                              const Json& slot_map, const QString& filepath = QString(),
                              const QString& summary = QString(), const Json& base = Json());

}  // namespace zelvo
