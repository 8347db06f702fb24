/*
 * Wires the project form's path fields to the buttons that choose a path or open it. connect_all
 * is the table of which button serves which field, with controls looked up by object name. A click
 * on a picker runs pick, which asks for a path, remembers its folder as a later starting point,
 * fills the field and, for some fields, proposes a backup folder. The remembered folder goes into
 * the dialog's record and, for a project already stored, straight into the settings too.
 */
#include "project_pickers.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "app/console_log.h"
#include "app/stored_keys.h"
#include "message_box.h"
#include "project/project_list.h"
#include "project/project_validation.h"
#include "project_file_dialogs.h"

namespace zelvo {

namespace {

const QString& workbook_filter() {
    static const QString f = QStringLiteral("Excel 工作薄(*.xlsx *.xls)");
    return f;
}
// The first entry joins all the types, so workbooks and text files show together without switching
// filters.
const QString& list_filter() {
    static const QString f = QStringLiteral(
        "所有支持类型(*.xlsx *.xls *.txt);;Excel 工作薄(*.xlsx *.xls);;文本文件(*.txt)");
    return f;
}

}  // namespace

// The form is the parent and deletes this object with itself. Settings and project are held by
// reference and must outlive it.
ProjectPickers::ProjectPickers(QWidget& form, AppSettings& settings, ProjectRecord& project)
    : QObject(&form), form_(form), settings_(settings), project_(project) {}

// Matches both type and name anywhere under the form: asking for a QPushButton does not find a
// QToolButton of that name. Renaming a control in the form therefore means changing connect_all
// too; a build with assertions stops here and reports the name.
template <typename T>
T* ProjectPickers::w(const char* name) const {
    T* widget = form_.findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT_X(widget, "ProjectPickers", name);
    return widget;
}

// Has to run before ProjectOrderPages::build, which measures page widths that depend on the field
// widths set here. A backup field named in one row, such as edit_wikitext_dir_2 for
// edit_excel_path, also has a picker row of its own.
void ProjectPickers::connect_all() {
    using K = ProjectFileDialogs::Kind;
    const QString pick_workbook = QStringLiteral("选择要上传的Excel文件");
    const QString pick_backup = QStringLiteral("选择Wikitext保存的目录");
    const QString pick_read = QStringLiteral("选择要读取的Excel文件");
    const QString pick_save = QStringLiteral("选择要保存的文件");
    const int folder = int(K::Folder), open = int(K::OpenFile), save = int(K::SaveFile);
    connect_picker("btn_template_path", "edit_template_file_path", open, pick_workbook,
                   workbook_filter(), "edit_wikitext_dir", BackupRule::Workbook);
    connect_picker("btn_wikitext_dir", "edit_wikitext_dir", folder, pick_backup, QString());
    connect_picker("btn_excel_path_json", "edit_excel_path_json", open, pick_workbook,
                   workbook_filter(), "edit_wikitext_dir_excel_json", BackupRule::Workbook);
    connect_picker("btn_excel_wikitext_dir_json", "edit_wikitext_dir_excel_json", folder,
                   pick_backup, QString());
    connect_picker("btn_excel_path", "edit_excel_path", open, pick_workbook, workbook_filter(),
                   "edit_wikitext_dir_2", BackupRule::Workbook);
    connect_picker("btn_wikitext_dir_2", "edit_wikitext_dir_2", folder, pick_backup, QString());
    connect_picker("pushButton_text_dir", "lineEdit_text_dir", folder,
                   QStringLiteral("选择需要上传Lua所在的目录"), QString(),
                   "lineEdit_text_wikitext_dir", BackupRule::Folder);
    connect_picker("pushButton_text_wikitext_dir", "lineEdit_text_wikitext_dir", folder,
                   pick_backup, QString());
    connect_picker("button_upload_dir", "edit_upload_dir", folder,
                   QStringLiteral("选择需要上传图片的目录"), QString());
    connect_picker("btn_del_path", "edit_del_path", open, pick_read, list_filter());
    connect_picker("btn_move_path", "edit_move_path", open, pick_read, workbook_filter());
    connect_picker("btn_redirect_excel_path", "edit_redirect_path", save,
                   QStringLiteral("选择保存的Excel文件"), workbook_filter());
    connect_picker("btn_load_excel_file", "edit_load_excel_file", open, pick_read, list_filter());
    connect_picker("btn_load_save_title_list", "edit_load_save_title_list", save, pick_save,
                   QStringLiteral("ANSI 文本文件(*.txt)"));
    connect_picker("btn_load_save_template", "edit_load_save_template", save, pick_save,
                   QStringLiteral("Excel 工作薄(*.xlsx)"));
    connect_picker("btn_load_save_template_compare", "edit_load_save_template_compare", folder,
                   pick_backup, QString());
    connect_picker("pushButton_load_save_dir", "lineEdit_load_save_dir", folder,
                   QStringLiteral("选择读取到的源代码文本保存的目录"), QString(),
                   "lineEdit_load_save_wikitext_dir", BackupRule::Folder);
    connect_picker("pushButton_load_save_wikitext_dir", "lineEdit_load_save_wikitext_dir", folder,
                   pick_backup, QString());

    connect_opener("btn_open_template_path", "edit_template_file_path");
    connect_opener("btn_open_folder_wikitext", "edit_wikitext_dir");
    connect_opener("btn_open_excel_path_json", "edit_excel_path_json");
    connect_opener("btn_open_folder_excel_wikitext_json", "edit_wikitext_dir_excel_json");
    connect_opener("btn_open_excel_file", "edit_excel_path");
    connect_opener("btn_open_folder_wikitext_2", "edit_wikitext_dir_2");
    connect_opener("pushButton_text_open_folder", "lineEdit_text_dir");
    connect_opener("pushButton_text_wikitext_open_folder", "lineEdit_text_wikitext_dir");
    connect_opener("btn_open_folder_upload", "edit_upload_dir");
    connect_opener("btn_del_file", "edit_del_path");
    connect_opener("btn_path_file", "edit_move_path");
    connect_opener("btn_open_redirect_excel_file", "edit_redirect_path");
    connect_opener("btn_open_load_excel_file", "edit_load_excel_file");
    connect_opener("btn_open_load_save_title_list", "edit_load_save_title_list");
    connect_opener("btn_open_load_save_template", "edit_load_save_template");
    connect_opener("btn_open_load_save_template_compare", "edit_load_save_template_compare");
    connect_opener("pushButton_load_save_open_folder", "lineEdit_load_save_dir");
    connect_opener("pushButton_load_save_wikitext_open_folder", "lineEdit_load_save_wikitext_dir");
}

void ProjectPickers::connect_picker(const char* button, const char* field, int kind,
                                    const QString& title, const QString& filter,
                                    const char* backup_field, BackupRule rule) {
    QLineEdit* edit = w<QLineEdit>(field);
    QLineEdit* backup = backup_field ? w<QLineEdit>(backup_field) : nullptr;
    auto* picker = w<QPushButton>(button);
    // The handler keeps the looked-up pointers and its own copies of title and filter, so it does
    // not depend on the arguments once this call returns.
    connect(picker, &QPushButton::clicked, this,
            [=] { pick(edit, kind, title, filter, backup, rule); });
    pickers_[edit] = picker;
    setup_path_field(edit);
}

namespace {
// Wide enough for a folder and a file name of everyday length.
constexpr int kPathFieldWidth = 240;
}  // namespace

// Gives null for a field that never went through connect_picker.
QWidget* ProjectPickers::picker_of(QWidget* field) const {
    const auto it = pickers_.find(field);
    return it == pickers_.end() ? nullptr : it->second;
}

void ProjectPickers::setup_path_field(QLineEdit* field) {
    field->setMinimumWidth(kPathFieldWidth);
    const auto show_path = [field](const QString& text) {
        field->setToolTip(QDir::toNativeSeparators(text));
        // The file name is the part that tells paths apart: keep the end in view.
        field->setCursorPosition(text.size());
    };
    // textChanged fires for typed text and for setText alike, so a path filled in by pick
    // refreshes the tooltip too.
    connect(field, &QLineEdit::textChanged, field, show_path);
    // The signal reports only changes, so text already in the field is handled once by hand.
    show_path(field->text());
}

void ProjectPickers::connect_opener(const char* button, const char* field) {
    QLineEdit* edit = w<QLineEdit>(field);
    // The text is read at the click, so the button opens what the field shows then.
    connect(w<QPushButton>(button), &QPushButton::clicked, this, [=] { open_path(edit->text()); });
}

void ProjectPickers::pick(QLineEdit* field, int kind, const QString& title, const QString& filter,
                          QLineEdit* backup, BackupRule rule) {
    const auto k = static_cast<ProjectFileDialogs::Kind>(kind);
    const QString start = field->text().isEmpty() ? get_default_path() : field->text();
    const QString chosen = ProjectFileDialogs::choose(&form_, {k, title, start, filter});
    // Nothing was chosen: the field, the last folder and the backup field all stay as they are.
    if (chosen.isEmpty()) return;
    set_default_path(chosen, k != ProjectFileDialogs::Kind::Folder);
    field->setText(chosen);
    // The backup folder is only a proposal: one already entered is kept, even when another
    // workbook is picked later.
    if (!backup || !backup->text().isEmpty()) return;
    if (rule == BackupRule::Workbook) {
        // A workbook name without an extension has no folder part to go by.
        static const QRegularExpression has_folder(QStringLiteral("^(.*)/.*?\\.[^\\.]*"));
        // "D:/data/book.xlsx" matches, with "D:/data" before the slash, and gets a proposal;
        // "D:/data/book" has no dot after a slash and leaves the backup field empty.
        if (has_folder.match(chosen).hasMatch())
            backup->setText(default_backup_folder_for_workbook(chosen));
    } else if (rule == BackupRule::Folder) {
        backup->setText(default_backup_folder_in(chosen));
    }
}

// The remembered folder may have gone since it was stored, so it is checked at each use; the
// process's working directory stands in for a missing or empty one.
QString ProjectPickers::get_default_path() const {
    const QString last = project_.text(record_key::kLastDir);
    if (!last.isEmpty() && QFileInfo::exists(last)) return last;
    return QDir::currentPath();
}

// A folder is stored as given, a file path is cut to its folder. When that fails, the earlier
// folder stays and pick still fills the field.
void ProjectPickers::set_default_path(const QString& path, bool is_file) {
    if (!is_file) {
        project_.set_text(record_key::kLastDir, path);
        store_last_dir();
        return;
    }
    // For "D:/data/list.xlsx" the greedy group runs to the last slash, so captured(1) is
    // "D:/data".
    static const QRegularExpression folder_part(QStringLiteral("^(.*)/.*?\\.[^\\.]*"));
    const QRegularExpressionMatch m = folder_part.match(path);
    if (!m.hasMatch()) {
        write_stdout_line(QStringLiteral("设置上次目录出错：%1")
                              .arg(QStringLiteral("路径中没有目录部分：") + path));
        return;
    }
    project_.set_text(record_key::kLastDir, m.captured(1));
    store_last_dir();
}

// Copies the folder from project_, so set_default_path has to update that record first.
void ProjectPickers::store_last_dir() {
    // project_ is the dialog's own copy; the folder must also reach the
    // record the main window keeps, or it is lost with the dialog. Only the
    // folder goes there: other changes wait for Apply. A project never
    // applied has no stored record yet.
    const auto id = project_.id();
    if (!id) return;
    auto& params = settings_.params();
    const auto all = params.find(settings_key::kAlldata);
    // Each level is checked before going down; a missing one, or one that is no object, ends the
    // call with the settings unchanged and unwritten.
    if (all == params.end() || !all->is_object()) return;
    const auto stored = all->find(project_id_key(*id).toStdString());
    if (stored == all->end() || !stored->is_object()) return;
    (*stored)[record_key::kLastDir] = project_.text(record_key::kLastDir).toStdString();
    // Written at once, so the folder does not wait for Apply.
    settings_.write();
}

void ProjectPickers::open_path(const QString& path) {
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        // Without a handler the user can still open it by hand from here.
        if (!ProjectFileDialogs::open_with_desktop(path))
            MessageBox::warning(&form_, QStringLiteral("提示"),
                                QStringLiteral("系统没有可以打开它的程序，请手动打开：\n%1")
                                    .arg(QDir::toNativeSeparators(path)));
        // Returns even when no program could open the path, so the message below shows only for an
        // empty field or a target that does not exist.
        return;
    }
    MessageBox::critical(&form_, QStringLiteral("错误"),
                         QStringLiteral("指定的目标不存在，请检查！"));
}

}  // namespace zelvo
