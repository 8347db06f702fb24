#include "project/project_validation.h"

#include <QDir>
#include <QFileInfo>

#include "app/stored_keys.h"
#include "project/order_table.h"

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

QString join_wikitext(const QString& folder) {
    QString f = folder;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (f.isEmpty()) return QStringLiteral("wikitext");
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return f + QStringLiteral("wikitext");
}

bool exists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// Makes one folder level (its parent must exist). True when it is there.
bool create_folder(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    return QDir().mkdir(path) && QFileInfo(path).isDir();
}

// `key` names the field the refusal is about, for the window to show it.
ValidationResult refuse(const QString& message, const char* key = nullptr) {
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

// The backup-folder rule of the workbook and text orders.
ValidationResult backup_folder_rule(ProjectRecord& record, const char* key, const QString& d,
                                    ValidationQuestions& questions) {
    const QString p = record.text(key);
    if (p == d) {
        if (!create_folder(d)) return cannot_create(d, key);
        return {};
    }
    if (p.isEmpty()) return refuse(QStringLiteral("Wikitext存放目录未选择，请检查。"), key);
    if (!exists(p)) {
        if (!questions.ask(QStringLiteral("错误"), default_folder_question()))
            return refuse(QString(), key);
        record.set_text(key, d);
        ValidationResult r;
        r.changed_keys.append(QString::fromLatin1(key));
        if (!create_folder(d)) {
            ValidationResult c = cannot_create(d, key);
            c.changed_keys = r.changed_keys;
            return c;
        }
        return r;
    }
    return {};
}

// The rule of the page-source saving, which asks also for an empty field and
// creates a missing folder without a question.
ValidationResult saving_rule(ProjectRecord& record, const char* key, const QString& d,
                             ValidationQuestions& questions) {
    const QString p = record.text(key);
    if (p == d) {
        if (!create_folder(d)) return cannot_create(d, key);
        return {};
    }
    if (p.isEmpty()) {
        questions.show_error(QStringLiteral("Wikitext存放目录未选择，请检查。"));
        if (!questions.ask(QStringLiteral("错误"), default_folder_question()))
            return refuse(QString(), key);
        record.set_text(key, d);
        ValidationResult r;
        r.changed_keys.append(QString::fromLatin1(key));
        if (!create_folder(d)) {
            ValidationResult c = cannot_create(d, key);
            c.changed_keys = r.changed_keys;
            return c;
        }
        return r;
    }
    if (!exists(p) && !create_folder(p)) return cannot_create(p, key);
    return {};
}

QString namespace_lines() {
    return QStringLiteral("\n0:条目\n6:文件\n8:Mediawiki\n10:模板\n828:模块");
}

ValidationResult check_workbook_order(ProjectRecord& record, const char* path_key,
                                      const char* backup_key, const QString& empty_msg,
                                      const QString& missing_msg, bool custom_name_check,
                                      ValidationQuestions& questions) {
    const QString path = record.text(path_key);
    if (path.isEmpty()) return refuse(empty_msg, path_key);
    if (!exists(path)) return refuse(missing_msg, path_key);
    if (custom_name_check && record.integer(record_key::kTemplateNameMode) == 2 &&
        record.text(record_key::kTemplateName).isEmpty())
        return refuse(QStringLiteral("自定义模板名称未填写，请检查。"), record_key::kTemplateName);
    return backup_folder_rule(record, backup_key, default_backup_folder_for_workbook(path),
                              questions);
}

ValidationResult check_read_order(ProjectRecord& record, ValidationQuestions& questions) {
    const long long mode = record.integer(record_key::kLoadMode);
    const QString text = record.text(record_key::kLoadModeText);
    switch (mode) {
        case 1:
            if (text.isEmpty())
                return refuse(QStringLiteral("分类未填写，请检查。"), record_key::kLoadModeText);
            break;
        case 2:
            if (text.isEmpty())
                return refuse(QStringLiteral("SMW查询语句未填写，请检查。"),
                              record_key::kLoadModeText);
            break;
        case 3:
            if (text.isEmpty())
                return refuse(QStringLiteral("读取列表用的文件未选择，请检查。"),
                              record_key::kLoadModeText);
            if (!exists(text))
                return refuse(QStringLiteral("读取列表用的文件不存在，请检查。"),
                              record_key::kLoadModeText);
            break;
        default:
            if (text.isEmpty())
                return refuse(QStringLiteral("命名空间未填写，请填写命名空间的代码。常用：") +
                                  namespace_lines(),
                              record_key::kLoadModeText);
            if (!parse_whole_number(text))
                return refuse(
                    QStringLiteral("命名空间必须是数字，请检查。常用：") + namespace_lines(),
                    record_key::kLoadModeText);
            break;
    }
    const bool title_list = record.flag(record_key::kLoadSaveTitleList);
    const bool analysis = record.flag(record_key::kLoadAnalysis);
    const bool purge = record.flag(record_key::kLoadPurge);
    const bool save = record.flag(record_key::kSwitch4);
    if (!title_list && !analysis && !purge && !save)
        return refuse(QStringLiteral("请至少选择一个操作进行。"), record_key::kLoadSaveTitleList);
    if (title_list && record.text(record_key::kLoadSaveTitleListPath).isEmpty())
        return refuse(QStringLiteral("保存条目列表的目标文件未指定，请检查。"),
                      record_key::kLoadSaveTitleListPath);
    if (analysis) {
        if (record.text(record_key::kLoadTemplate).isEmpty())
            return refuse(QStringLiteral("保存模板解析结果的目标文件未指定，请检查。"),
                          record_key::kLoadTemplate);
        if (record.flag(record_key::kLoadTemplateCompare)) {
            const QString cmp = record.text(record_key::kLoadTemplateComparePath);
            if (cmp.isEmpty())
                return refuse(QStringLiteral("作为对比用的Wikitext目录未选择，请检查。"),
                              record_key::kLoadTemplateComparePath);
            if (!exists(cmp))
                return refuse(QStringLiteral("作为对比用的Wikitext目录不存在，请检查。"),
                              record_key::kLoadTemplateComparePath);
        }
    }
    if (save) {
        const QString dir = record.text(record_key::kSwitch4Edit1);
        if (dir.isEmpty())
            return refuse(QStringLiteral("读取后保存文本文件的目录未选择，请检查。"),
                          record_key::kSwitch4Edit1);
        if (!exists(dir) && !create_folder(dir))
            return cannot_create(dir, record_key::kSwitch4Edit1);
        return saving_rule(record, record_key::kSwitch4Edit2, default_backup_folder_in(dir),
                           questions);
    }
    return {};
}

}  // namespace

QString default_backup_folder_for_workbook(const QString& workbook_path) {
    QString p = workbook_path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return join_wikitext(slash < 0 ? QString() : p.left(slash));
}

QString default_backup_folder_in(const QString& folder) { return join_wikitext(folder); }

ValidationResult error_check(ProjectRecord& record, ValidationQuestions& questions) {
    if (record.wikikey().isEmpty())
        return refuse(QStringLiteral("Wiki Key不能为空，请修改！"), record_key::kWikikey);
    if (record.name().isEmpty())
        return refuse(QStringLiteral("项目名称不能为空，请修改！"), record_key::kName);
    // A limit of 0 once meant none: a request that never answers would hang the run.
    if (record.integer(record_key::kTimeout, 30) <= 0)
        return refuse(QStringLiteral("超时时间必须是大于0的秒数，请修改！"), record_key::kTimeout);
    const QString action = order_action(record.order());
    if (action.isEmpty())
        return refuse(QStringLiteral("请选择一个任务指令，并配置好相关必要参数。"),
                      record_key::kOrder);

    if (action == QLatin1String("wiki_template"))
        return check_workbook_order(
            record, record_key::kTemplateExcelPath, record_key::kTemplateWikitextDir,
            QStringLiteral("模板Excel文件未选择，请检查。"),
            QStringLiteral("模板Excel文件不存在，请检查。"), true, questions);
    if (action == QLatin1String("wiki_json"))
        return check_workbook_order(record, record_key::kTemplateExcelPath,
                                    record_key::kTemplateWikitextDir,
                                    QStringLiteral("Excel文件未选择，请检查。"),
                                    QStringLiteral("Excel文件不存在，请检查。"), false, questions);
    if (action == QLatin1String("wiki_simple"))
        return check_workbook_order(
            record, record_key::kExcelPath, record_key::kTemplateWikitextDir,
            QStringLiteral("模板Excel文件未选择，请检查。"),
            QStringLiteral("模板Excel文件不存在，请检查。"), false, questions);
    if (action == QLatin1String("wiki_text")) {
        const QString dir = record.text(record_key::kUploadDir);
        if (dir.isEmpty())
            return refuse(QStringLiteral("需要更新的文本存储目录未填写，请检查。"),
                          record_key::kUploadDir);
        if (!exists(dir))
            return refuse(QStringLiteral("需要更新的文本存储目录不存在，请检查。"),
                          record_key::kUploadDir);
        return backup_folder_rule(record, record_key::kWikitextPath, default_backup_folder_in(dir),
                                  questions);
    }
    if (action == QLatin1String("wiki_upload")) {
        const QString dir = record.text(record_key::kUploadDir);
        if (dir.isEmpty())
            return refuse(QStringLiteral("上传图片的目录未填写，请检查。"), record_key::kUploadDir);
        if (!exists(dir))
            return refuse(QStringLiteral("上传图片的目录不存在，请检查。"), record_key::kUploadDir);
        return {};
    }
    if (action == QLatin1String("wiki_del") || action == QLatin1String("wiki_move")) {
        const char* key =
            action == QLatin1String("wiki_del") ? record_key::kDelPath : record_key::kMovePath;
        const QString path = record.text(key);
        if (path.isEmpty()) return refuse(QStringLiteral("文件列表文件未选择，请检查。"), key);
        if (!exists(path)) return refuse(QStringLiteral("文件列表文件不存在，请检查。"), key);
        return {};
    }
    if (action == QLatin1String("wiki_redirect")) {
        if (record.text(record_key::kRedirectPath).isEmpty())
            return refuse(QStringLiteral("保存读取数据的Excel文件未指定，请检查。"),
                          record_key::kRedirectPath);
        return {};
    }
    if (action == QLatin1String("wiki_read")) return check_read_order(record, questions);
    return {};
}

}  // namespace zelvo
