#pragma once
#include <QString>

namespace zelvo {

// What an edit rebuilt from a page's current text sends.
struct RebuiltEdit {
    enum class Action {
        Create,    // the page is missing: create it with `text`
        Edit,      // edit the page to `text`, resting on the revision read
        NoChange,  // the page already says what it should: no request
        Skip,      // no edit and no line (the read failed)
    };
    Action action = Action::Skip;
    QString text;
};

// Supplied by a task with the work item: turns the page as read into the
// edit to send. Called on the worker's thread, once per read (again after an
// edit conflict); shared between copies of the item, so it keeps no state.
class EditRebuild {
public:
    virtual ~EditRebuild() = default;
    // `read_status` 200: `current` is the page's source; 404: the page is
    // missing; any other value: the read failed.
    virtual RebuiltEdit rebuild(int read_status, const QString& current) const = 0;
};

}  // namespace zelvo
