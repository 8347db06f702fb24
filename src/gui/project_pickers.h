#pragma once
#include <QObject>
#include <QString>

#include <map>

#include "app/app_settings.h"
#include "project/project_record.h"

class QLineEdit;
class QWidget;

namespace zelvo {

// The "选择..." and "打开" buttons of the project form: a picker fills its
// path field (and, when empty, the field of the backup folder that goes
// with it) and remembers the folder it was picked in; an opener hands the
// field's path to the desktop. The remembered folder is the record's
// last_dir, which also goes to the main window's stored record at once.
// Interface thread only.
class ProjectPickers : public QObject {
    Q_OBJECT
public:
    // What an empty backup field is filled with once its path is picked.
    enum class BackupRule { None, Workbook, Folder };

    // `form` holds the buttons and fields (by object name); `project` is the
    // dialog's record, whose last_dir the pickers keep.
    ProjectPickers(QWidget& form, AppSettings& settings, ProjectRecord& project);

    // Connects every picker and opener of the form.
    void connect_all();

    // The field's "选择..." button, null when it has none.
    QWidget* picker_of(QWidget* field) const;
    // Opens `path` with the desktop, or says why not.
    void open_path(const QString& path);

private:
    void connect_picker(const char* button, const char* field, int kind, const QString& title,
                        const QString& filter, const char* backup_field = nullptr,
                        BackupRule rule = BackupRule::None);
    void connect_opener(const char* button, const char* field);
    void pick(QLineEdit* field, int kind, const QString& title, const QString& filter,
              QLineEdit* backup, BackupRule rule);
    // Path fields: the whole path as tooltip, its end in view, room to show it.
    void setup_path_field(QLineEdit* field);
    QString get_default_path() const;
    void set_default_path(const QString& path, bool is_file);
    // Puts the remembered folder into the main window's stored record of this
    // project too, and writes the settings file.
    void store_last_dir();

    template <typename T>
    T* w(const char* name) const;

    QWidget& form_;
    AppSettings& settings_;
    ProjectRecord& project_;
    std::map<QWidget*, QWidget*> pickers_;  // path field → its "选择..." button
};

}  // namespace zelvo
