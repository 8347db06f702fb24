#pragma once
#include <QString>

#include "project/project_record.h"

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace Ui {
class projectDialog;
}

namespace zelvo {

class ProjectOrderPages;
class ProjectPickers;

// The fields of the project form and the record: loads a record into the
// controls, reads the controls back into a record, and brings a refused
// key's field into view. The keys of the orders go through the form
// bindings. Interface thread only.
class ProjectForm {
public:
    ProjectForm(Ui::projectDialog& ui, QWidget& form, ProjectOrderPages& pages,
                ProjectPickers& pickers);

    // Shows `record` (kept by the caller while the form lives).
    void load(const ProjectRecord& record);
    // The record the controls show, with the id of `base`.
    ProjectRecord read(const ProjectRecord& base) const;
    // Brings the field of a record key to the front (its page) and gives it
    // the keyboard focus; a disabled path field's picker takes it instead.
    void show_field(const ProjectRecord& record, const QString& key);

private:
    void fill_order_list();
    void set_text(QLineEdit* edit, const char* key);
    void set_checked(QAbstractButton* box, const char* key);

    Ui::projectDialog& ui_;
    QWidget& form_;
    ProjectOrderPages& pages_;
    ProjectPickers& pickers_;
    const ProjectRecord* project_ = nullptr;
};

}  // namespace zelvo
