#pragma once
#include <QString>
#include <QStringList>

#include "project/project_record.h"

namespace zelvo {

// How validation asks the user something on its way. The window answers
// with message boxes; the command line answers from its options.
class ValidationQuestions {
public:
    virtual ~ValidationQuestions() = default;
    // A question with Yes and No; true for Yes.
    virtual bool ask(const QString& title, const QString& text) = 0;
    // An error shown before a question (the message box titled "错误").
    virtual void show_error(const QString& text) = 0;
};

// Answers every question with the same answer and keeps what was shown.
class FixedAnswers : public ValidationQuestions {
public:
    explicit FixedAnswers(bool yes) : yes_(yes) {}
    bool ask(const QString& title, const QString& text) override;
    void show_error(const QString& text) override { shown.append(text); }
    QStringList asked;
    QStringList shown;

private:
    bool yes_;
};

struct ValidationResult {
    bool ok = true;
    // The refusal's message for the error box; empty when ok, and when the
    // refusal was the answer No (the user has been told already).
    QString message;
    // The key of the field the refusal is about: the window brings its page
    // to the front and gives it the keyboard focus. Empty when ok.
    QString focus_key;
    // Keys that validation filled in on the way (a backup folder set to its
    // default after Yes); the window puts them back into their fields.
    QStringList changed_keys;
};

// Checks a project before it is stored or run, in the fixed order, stopping
// at the first refusal: the wiki key, the name, that an order is chosen, and
// the required settings of the order. On the way it creates missing backup
// folders and may offer the default backup folder (changing that key of the
// record when the answer is Yes). Reads the record as the controls would
// hold it. Runs on the caller's thread; touches only the disk and `record`.
ValidationResult error_check(ProjectRecord& record, ValidationQuestions& questions);

// What the orders' checks (Order::check) are made of. Each gives ok or its
// refusal, the way error_check returns it.

// A refusal with its message; `key` names the field it is about, for the
// window to show it (may be null).
ValidationResult refuse(const QString& message, const char* key = nullptr);
// The refusal for a folder that could not be made.
ValidationResult cannot_create(const QString& path, const char* key);
// A non-empty path that names something on disk.
bool path_exists(const QString& path);
// Makes one folder level (its parent must exist). True when it is there.
bool create_folder(const QString& path);
// The backup-folder rule of the workbook and text orders: the field at
// `key` is the default folder `d` (made when missing), or an existing
// folder; an empty field is refused, a missing one offers `d` instead.
ValidationResult backup_folder_rule(ProjectRecord& record, const char* key, const QString& d,
                                    ValidationQuestions& questions);
// The rule of the page-source saving, which asks also for an empty field and
// creates a missing folder without a question.
ValidationResult saving_rule(ProjectRecord& record, const char* key, const QString& d,
                             ValidationQuestions& questions);
// The workbook orders: the workbook at `path_key` is chosen and exists, a
// custom template name is filled in (when `custom_name_check`), then the
// backup-folder rule for `backup_key` beside the workbook.
ValidationResult check_workbook_order(ProjectRecord& record, const char* path_key,
                                      const char* backup_key, const QString& empty_msg,
                                      const QString& missing_msg, bool custom_name_check,
                                      ValidationQuestions& questions);
// The list file at `key` is chosen and exists.
ValidationResult check_list_file(const ProjectRecord& record, const char* key);

// The default backup folder beside a workbook (the workbook's folder joined
// with "wikitext"), and inside a source folder.
QString default_backup_folder_for_workbook(const QString& workbook_path);
QString default_backup_folder_in(const QString& folder);

}  // namespace zelvo
