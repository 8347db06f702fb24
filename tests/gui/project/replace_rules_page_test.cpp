// The page "替换" of the project dialog on the offscreen platform: a stored
// rule list shows in the table, and adding, changing, moving, disabling and
// removing rules there is what Apply stores; a bad rule is refused naming it.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_settings.h"
#include "message_box.h"
#include "project/project_list.h"
#include "project/project_record.h"
#include "project_dialog.h"
#include "replace/replace_rule.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {

// Edits the replace-rules table of a real project dialog and compares what reaches the project
// list with the rules expected. A test stores a record, opens the dialog on the returned id, finds
// the controls by object name and clicks them. Apply reaches the callback from open(), which
// stores the record under the same temporary settings, so stored() and a reopened dialog see the
// result. Message texts gather in shown_, which tells an accepted Apply from a refused one.
template <typename T>
T* c(const QWidget& d, const char* name) {
    // findChild() gives null for a wrong type as well as a wrong name. qFatal() ends the whole
    // program, so callers may use the result without a check.
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
}

// Fields not set here keep the defaults of ReplaceRule, so comparing with such a rule also checks
// the defaults of a row added in the table.
replace::Rule rule(replace::RuleKind kind, std::string find, std::string with = {}) {
    replace::Rule r;
    r.kind = kind;
    r.find = std::move(find);
    r.replace = std::move(with);
    return r;
}

}  // namespace

class ReplaceRulesPageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp_;
    // Open dialogs refer to these settings, so a test must drop its dialogs before init() replaces
    // them.
    std::unique_ptr<AppSettings> settings_;
    QStringList shown_;

    std::unique_ptr<ProjectDialog> open(double id) {
        return std::make_unique<ProjectDialog>(*settings_, id, [this](ProjectRecord& r) {
            ProjectList(settings_->params()).store(r.json());
            return true;
        });
    }
    // The lookup is dereferenced unchecked, so id must be one that store() returned.
    Json stored(double id) { return *ProjectList(settings_->params()).record(id); }

private slots:
    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        settings_ = std::make_unique<AppSettings>(AppSettings::load(tmp_->path()));
        shown_.clear();
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s.text;
            return QMessageBox::Ok;
        });
    }

    void tableEditsRoundTripThroughTheRecord() {
        replace::Rule regex = rule(replace::RuleKind::Replace, "(\\d+)年", "$1 年");
        regex.regex = true;
        const std::vector<replace::Rule> start{regex, rule(replace::RuleKind::SkipBots, "")};
        ProjectRecord r = new_project_record();
        r.set_text(record_key::kWikikey, QStringLiteral("WWW"));
        r.set_text(record_key::kName, QStringLiteral("替换项目"));
        r.set_text(record_key::kOrder, QStringLiteral("批量替换"));
        // Mode 5 is the one the page shows as the prefix radio button, with the mode text in the
        // edit beside it.
        r.set_integer(record_key::kReplaceMode, 5);
        r.set_text(record_key::kReplaceModeText, QStringLiteral("模板:信息"));
        r.set_text(record_key::kReplaceRules,
                   QString::fromStdString(replace::rules_to_json(start)));
        const double id = ProjectList(settings_->params()).store(r.json());

        auto d = open(id);
        auto* tabs = c<QTabWidget>(*d, "tab_set");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
        QVERIFY(titles.contains(QStringLiteral("替换")));
        QVERIFY(c<QRadioButton>(*d, "radioButton_replace_prefix")->isChecked());
        QCOMPARE(c<QLineEdit>(*d, "edit_replace_prefix")->text(), QStringLiteral("模板:信息"));
        // Columns used here: 0 enabled, 1 kind, 2 text to find, 3 replacement, 5 regular
        // expression.
        auto* table = c<QTableWidget>(*d, "table_replace_rules");
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("(\\d+)年"));
        QCOMPARE(table->item(0, 5)->checkState(), Qt::Checked);

        // A new rule: rename a category.
        c<QPushButton>(*d, "btn_replace_rule_add")->click();
        QCOMPARE(table->rowCount(), 3);
        // The kind cell holds a combo box widget, not an item, so it is fetched with cellWidget().
        auto* kind = qobject_cast<QComboBox*>(table->cellWidget(2, 1));
        QVERIFY(kind);
        kind->setCurrentText(QStringLiteral("重命名分类"));
        table->item(2, 2)->setText(QStringLiteral("旧类"));
        table->item(2, 3)->setText(QStringLiteral("新类"));
        // Moved to the top, the first rule disabled, the {{bots}} rule removed.
        table->selectRow(2);
        // The selection must follow the moved row for the second click to work: regex, bots,
        // rename becomes regex, rename, bots and then rename, regex, bots. That leaves the regex
        // rule in row 1 and bots in row 2.
        c<QPushButton>(*d, "btn_replace_rule_up")->click();
        c<QPushButton>(*d, "btn_replace_rule_up")->click();
        table->item(1, 0)->setCheckState(Qt::Unchecked);
        table->selectRow(2);
        c<QPushButton>(*d, "btn_replace_rule_remove")->click();
        c<QPushButton>(*d, "btn_apply")->click();
        QVERIFY2(shown_.isEmpty(), qPrintable(shown_.join(QLatin1Char('\n'))));

        const Json saved = stored(id);
        // The record keeps the rules as a string of JSON, so they are parsed a second time here.
        const auto back = replace::rules_from_json(saved.value("replace_rules", std::string()));
        QVERIFY(back);
        replace::Rule off = regex;
        off.enabled = false;
        const std::vector<replace::Rule> want{
            rule(replace::RuleKind::CategoryRename, "旧类", "新类"), off};
        QVERIFY(*back == want);
        QCOMPARE(saved.value("replace_mode", -1), 5);

        // Opened again, the table shows what was stored.
        d.reset();
        // The first dialog is gone by now, so the rows can come only from the stored record.
        auto again = open(id);
        auto* t2 = c<QTableWidget>(*again, "table_replace_rules");
        QCOMPARE(t2->rowCount(), 2);
        QCOMPARE(t2->item(0, 3)->text(), QStringLiteral("新类"));
        QCOMPARE(t2->item(1, 0)->checkState(), Qt::Unchecked);
    }

    void aBadRuleIsRefusedByNumber() {
        ProjectRecord r = new_project_record();
        r.set_text(record_key::kWikikey, QStringLiteral("WWW"));
        r.set_text(record_key::kName, QStringLiteral("替换项目"));
        r.set_text(record_key::kOrder, QStringLiteral("批量替换"));
        r.set_integer(record_key::kReplaceMode, 1);
        r.set_text(record_key::kReplaceModeText, QStringLiteral("某分类"));
        const double id = ProjectList(settings_->params()).store(r.json());
        auto d = open(id);
        auto* table = c<QTableWidget>(*d, "table_replace_rules");
        c<QPushButton>(*d, "btn_replace_rule_add")->click();
        // The unclosed bracket is an error only as a regular expression, hence the tick in column
        // 5 below.
        table->item(0, 2)->setText(QStringLiteral("(未闭合"));
        table->item(0, 5)->setCheckState(Qt::Checked);
        c<QPushButton>(*d, "btn_apply")->click();
        QCOMPARE(shown_.size(), 1);
        // Rows count from 0 but the message counts from 1, so row 0 is rule 1. Only the start is
        // compared, which leaves the wording of the regex error open.
        QVERIFY2(shown_.first().startsWith(
                     QStringLiteral("第 1 条规则（查找替换）：正则表达式无法使用：")),
                 qPrintable(shown_.first()));
    }
};

QTEST_MAIN(ReplaceRulesPageTest)
#include "replace_rules_page_test.moc"
