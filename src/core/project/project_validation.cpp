/*
 * Decides whether a project may be stored or run, and prepares its backup folder on the way.
 * error_check tests the common fields, then hands over to the check of the chosen order, which can
 * be put together from the smaller rules here. Each rule returns a ValidationResult, and the first
 * refusal ends the chain. The folder rules have side effects: they can create a folder on disk
 * and, after a Yes from ValidationQuestions, write the default path into the record and report
 * that key in changed_keys.
 */
#include "project/project_validation.h"

#include <QDir>
#include <QFileInfo>

#include "app/stored_keys.h"
#include "orders/order.h"
#include "orders/order_registry.h"

namespace zelvo {

bool FixedAnswers::ask(const QString& title, const QString& text) {
    Q_UNUSED(title);
    asked.append(text);
    return yes_;
}

namespace {

const QString& default_folder_question() {
    static const QString q = QStringLiteral("Wikitext存放目录不存在，是否使用默认目录？");
    return q;
}

// Backslashes become slashes, so "C:\docs" gives "C:/docs/wikitext"; "C:/docs/" gets no second
// slash, and an empty folder gives the relative "wikitext".
QString join_wikitext(const QString& folder) {
    QString f = folder;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (f.isEmpty()) return QStringLiteral("wikitext");
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return f + QStringLiteral("wikitext");
}

}  // namespace

bool path_exists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool create_folder(const QString& path) {
    // mkdir reports failure for a folder that is already there, so this test comes first and
    // repeated calls succeed.
    if (QFileInfo(path).isDir()) return true;
    return QDir().mkdir(path) && QFileInfo(path).isDir();
}

ValidationResult refuse(const QString& message, const char* key) {
    ValidationResult r;
    r.ok = false;
    r.message = message;
    if (key) r.focus_key = QString::fromLatin1(key);
    return r;
}

ValidationResult cannot_create(const QString& path, const char* key) {
    return refuse(
        QStringLiteral("无法创建目录：%1，请检查上级目录是否存在以及是否有写入权限。").arg(path),
        key);
}

// Asks to use the default folder `d` instead; on yes it is stored under
// `key` and made.
ValidationResult offer_default_folder(ProjectRecord& record, const char* key, const QString& d,
                                      ValidationQuestions& questions) {
    // On No the record and the disk stay as they were.
    if (!questions.ask(QStringLiteral("错误"), default_folder_question()))
        return refuse(QString(), key);
    record.set_text(key, d);
    ValidationResult r;
    r.changed_keys.append(QString::fromLatin1(key));
    if (!create_folder(d)) {
        ValidationResult c = cannot_create(d, key);
        // The record already holds the default path although the folder could not be made, so the
        // refusal must still report the key as changed.
        c.changed_keys = r.changed_keys;
        return c;
    }
    return r;
}

ValidationResult backup_folder_rule(ProjectRecord& record, const char* key, const QString& d,
                                    ValidationQuestions& questions) {
    const QString p = record.text(key);
    // Compared as plain text: a path equal to `d` but written with backslashes does not match and
    // goes through the tests below instead.
    if (p == d) {
        if (!create_folder(d)) return cannot_create(d, key);
        return {};
    }
    if (p.isEmpty()) return refuse(QStringLiteral("Wikitext存放目录未选择，请检查。"), key);
    if (!path_exists(p)) return offer_default_folder(record, key, d, questions);
    return {};
}

ValidationResult saving_rule(ProjectRecord& record, const char* key, const QString& d,
                             ValidationQuestions& questions) {
    const QString p = record.text(key);
    if (p == d) {
        if (!create_folder(d)) return cannot_create(d, key);
        return {};
    }
    if (p.isEmpty()) {
        // The user first learns that the field is empty, then gets the question about the default
        // folder.
        questions.show_error(QStringLiteral("Wikitext存放目录未选择，请检查。"));
        return offer_default_folder(record, key, d, questions);
    }
    if (!path_exists(p) && !create_folder(p)) return cannot_create(p, key);
    return {};
}

ValidationResult check_workbook_order(ProjectRecord& record, const char* path_key,
                                      const char* backup_key, const QString& empty_msg,
                                      const QString& missing_msg, bool custom_name_check,
                                      ValidationQuestions& questions) {
    const QString path = record.text(path_key);
    if (path.isEmpty()) return refuse(empty_msg, path_key);
    if (!path_exists(path)) return refuse(missing_msg, path_key);
    // An absent mode reads as 0, so the name is demanded only when the record really holds 2.
    if (custom_name_check && record.integer(record_key::kTemplateNameMode) == 2 &&
        record.text(record_key::kTemplateName).isEmpty())
        return refuse(QStringLiteral("自定义模板名称未填写，请检查。"), record_key::kTemplateName);
    // Comes last because the default depends on a workbook path known to exist, and because this
    // rule may create a folder: an earlier refusal leaves the disk untouched.
    return backup_folder_rule(record, backup_key, default_backup_folder_for_workbook(path),
                              questions);
}

ValidationResult check_list_file(const ProjectRecord& record, const char* key) {
    const QString path = record.text(key);
    if (path.isEmpty()) return refuse(QStringLiteral("文件列表文件未选择，请检查。"), key);
    if (!path_exists(path)) return refuse(QStringLiteral("文件列表文件不存在，请检查。"), key);
    return {};
}

// "D:/w/list.xlsx" gives "D:/w/wikitext"; a bare file name gives "wikitext", relative to the
// current directory.
QString default_backup_folder_for_workbook(const QString& workbook_path) {
    QString p = workbook_path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return join_wikitext(slash < 0 ? QString() : p.left(slash));
}

QString default_backup_folder_in(const QString& folder) { return join_wikitext(folder); }

// A time-out that is absent or unreadable counts as 30 and passes, which matches the 30 that
// rebuild_record stores for it; 0 and negative numbers are refused.
ValidationResult error_check(ProjectRecord& record, ValidationQuestions& questions) {
    if (record.wikikey().isEmpty())
        return refuse(QStringLiteral("Wiki Key不能为空，请修改！"), record_key::kWikikey);
    if (record.name().isEmpty())
        return refuse(QStringLiteral("项目名称不能为空，请修改！"), record_key::kName);
    // A limit of 0 once meant none: a request that never answers would hang the run.
    if (record.integer(record_key::kTimeout, 30) <= 0)
        return refuse(QStringLiteral("超时时间必须是大于0的秒数，请修改！"), record_key::kTimeout);
    const Order* order = order_named(record.order());
    if (!order)
        return refuse(QStringLiteral("请选择一个任务指令，并配置好相关必要参数。"),
                      record_key::kOrder);
    return order->check(record, questions);
}

}  // namespace zelvo
