/*
 * Builds a form for choosing pages and a table of replacement rules, and keeps that table in step
 * with a hidden line edit holding the same rules as JSON. An edit in the table runs rules() over
 * its rows and writes the text; a new text in the field is parsed and the rows are rebuilt through
 * add_row(). Both directions listen to change signals, so syncing_ is raised while one side is
 * filled and the other handler returns at once. Code that fills rows under that flag must call
 * table_changed() afterwards if the field has to follow.
 */
#include "replace_rules_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "project_file_dialogs.h"

namespace zelvo {

namespace {

// The order is that of the header labels set in the constructor, and kColumns, being last, gives
// the column count; a new column needs its place in both lists.
enum Column {
    kEnabled,
    kKind,
    kFind,
    kReplace,
    kParam,
    kRegex,
    kCase,
    kMultiline,
    kDotAll,
    kAllowEmpty,
    kColumns
};

const int kFlagColumns[] = {kEnabled, kRegex, kCase, kMultiline, kDotAll, kAllowEmpty};

QTableWidgetItem* flag_item(bool on) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

QTableWidgetItem* text_item(const std::string& text) {
    return new QTableWidgetItem(QString::fromStdString(text));
}

}  // namespace

ReplaceRulesPage::ReplaceRulesPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page_replace"));
    auto* layout = new QVBoxLayout(this);

    auto* pick = new QGroupBox(QStringLiteral("选择页面"), this);
    auto* grid = new QGridLayout(pick);
    const struct {
        const char* radio;
        const char* edit;
        const char* label;
        const char* hint;
    } modes[] = {
        {"radioButton_replace_namespace", "edit_replace_namespace", "命名空间ID", "例如：0"},
        {"radioButton_replace_category", "edit_replace_category", "分类", "分类名，不含“分类:”"},
        {"radioButton_replace_smw", "edit_replace_smw", "SMW查询", "[[分类:某分类]]"},
        {"radioButton_replace_list", "edit_replace_list", "标题列表文件",
         ".txt 或 Excel 文件（第一列）"},
        {"radioButton_replace_embeddedin", "edit_replace_embeddedin", "使用模板的页面",
         "模板名，例如：信息框"},
        {"radioButton_replace_prefix", "edit_replace_prefix", "标题前缀", "例如：模板:信息"},
    };
    // Rows follow the order of modes, and the loop picks out rows 1 and 3 by number for their
    // extra widget, so inserting a mode above them means changing those numbers.
    int row = 0;
    for (const auto& m : modes) {
        auto* radio = new QRadioButton(QString::fromUtf8(m.label), pick);
        radio->setObjectName(QString::fromLatin1(m.radio));
        auto* edit = new QLineEdit(pick);
        edit->setObjectName(QString::fromLatin1(m.edit));
        edit->setPlaceholderText(QString::fromUtf8(m.hint));
        grid->addWidget(radio, row, 0);
        grid->addWidget(edit, row, 1);
        if (row == 3) {
            auto* choose = new QPushButton(QStringLiteral("选择"), pick);
            choose->setObjectName(QStringLiteral("btn_replace_list"));
            grid->addWidget(choose, row, 2);
            connect(choose, &QPushButton::clicked, this, [this, edit] {
                const QString path = ProjectFileDialogs::choose(
                    this, {ProjectFileDialogs::Kind::OpenFile, QStringLiteral("选择标题列表文件"),
                           edit->text(), QStringLiteral("标题列表 (*.txt *.xlsx *.xls)")});
                if (!path.isEmpty()) edit->setText(path);
            });
        }
        if (row == 1) {
            auto* subcats = new QCheckBox(QStringLiteral("包含子分类"), pick);
            subcats->setObjectName(QStringLiteral("checkBox_replace_subcats"));
            grid->addWidget(subcats, row, 2);
        }
        ++row;
    }
    layout->addWidget(pick);

    auto* rules = new QGroupBox(QStringLiteral("替换规则（按顺序执行）"), this);
    auto* box = new QVBoxLayout(rules);
    table_ = new QTableWidget(0, kColumns, rules);
    table_->setObjectName(QStringLiteral("table_replace_rules"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("启用"), QStringLiteral("类型"), QStringLiteral("查找 / 名称"),
         QStringLiteral("替换为 / 新值"), QStringLiteral("参数"), QStringLiteral("正则"),
         QStringLiteral("区分大小写"), QStringLiteral("多行"), QStringLiteral("点号匹配换行"),
         QStringLiteral("允许清空")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->horizontalHeader()->setSectionResizeMode(kFind, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(kReplace, QHeaderView::Stretch);
    table_->setMinimumHeight(220);
    box->addWidget(table_);
    auto* buttons = new QHBoxLayout;
    const struct {
        const char* name;
        const char* text;
    } actions[] = {{"btn_replace_rule_add", "添加"},
                   {"btn_replace_rule_remove", "删除"},
                   {"btn_replace_rule_up", "上移"},
                   {"btn_replace_rule_down", "下移"}};
    for (const auto& a : actions) {
        auto* b = new QPushButton(QString::fromUtf8(a.text), rules);
        b->setObjectName(QString::fromLatin1(a.name));
        buttons->addWidget(b);
        const std::string name = a.name;
        connect(b, &QPushButton::clicked, this, [this, name] {
            if (name == "btn_replace_rule_add") {
                // add_row() mutes the change signals, so the field is written by the explicit
                // table_changed().
                add_row(replace::Rule());
                table_->selectRow(table_->rowCount() - 1);
                table_changed();
            } else if (name == "btn_replace_rule_remove") {
                const int r = table_->currentRow();
                if (r < 0) return;
                table_->removeRow(r);
                table_changed();
            } else {
                move_row(name == "btn_replace_rule_up" ? -1 : 1);
            }
        });
    }
    buttons->addStretch();
    box->addLayout(buttons);
    auto* note = new QLabel(
        QStringLiteral("跳过条件对读取到的页面判断；其余规则依次作用于页面文本。"
                       "正则替换可用 $1、${名称} 引用分组。规则没有改动的页面不提交（无改动）。"),
        rules);
    note->setWordWrap(true);
    box->addWidget(note);
    layout->addWidget(rules, 1);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("edit_replace_rules"));
    field_->setVisible(false);
    connect(field_, &QLineEdit::textChanged, this, [this] { field_changed(); });
    // itemChanged covers typed text and ticks; the kind combo boxes are cell widgets, not items,
    // and report through their own connection in add_row().
    connect(table_, &QTableWidget::itemChanged, this, [this] { table_changed(); });
}

// Reads each row back into a Rule. Text and option cells count only where the row's kind uses
// them; otherwise the rule keeps the values of a fresh Rule, whatever the greyed cell still shows.
std::vector<replace::Rule> ReplaceRulesPage::rules() const {
    std::vector<replace::Rule> out;
    const std::vector<replace::RuleKind>& kinds = replace::rule_kinds();
    for (int r = 0; r < table_->rowCount(); ++r) {
        replace::Rule rule;
        auto* combo = qobject_cast<QComboBox*>(table_->cellWidget(r, kKind));
        const int k = combo ? combo->currentIndex() : 0;
        rule.kind = kinds.at(static_cast<std::size_t>(std::max(0, k)));
        auto text = [this, r](int col) {
            const QTableWidgetItem* item = table_->item(r, col);
            return item ? item->text().toStdString() : std::string();
        };
        auto on = [this, r](int col) {
            const QTableWidgetItem* item = table_->item(r, col);
            return item && item->checkState() == Qt::Checked;
        };
        const replace::RuleFields f = replace::rule_kind_fields(rule.kind);
        rule.enabled = on(kEnabled);
        if (!f.find.isEmpty()) rule.find = text(kFind);
        if (!f.replace.isEmpty()) rule.replace = text(kReplace);
        if (!f.param.isEmpty()) rule.param = text(kParam);
        if (f.options) {
            rule.regex = on(kRegex);
            rule.case_sensitive = on(kCase);
            // A multiline or dot_all tick counts only together with regex: with regex off both are
            // stored as false, though their ticks remain in the table.
            rule.multiline = rule.regex && on(kMultiline);
            rule.dot_all = rule.regex && on(kDotAll);
        }
        // Read for every kind; show_kind() doesn't grey this column either.
        rule.allow_empty = on(kAllowEmpty);
        out.push_back(std::move(rule));
    }
    return out;
}

// Replaces the whole table and writes the field once at the end instead of after each row. Unlike
// add_row() it leaves syncing_ false, not at its former value.
void ReplaceRulesPage::set_rules(const std::vector<replace::Rule>& rules) {
    syncing_ = true;
    table_->setRowCount(0);
    for (const replace::Rule& r : rules) add_row(r);
    syncing_ = false;
    table_changed();
}

// Appends a row with its combo box and cells. Callers such as set_rules() may already hold
// syncing_, so the old value is restored at the end rather than false: the caller's mute outlasts
// this call.
void ReplaceRulesPage::add_row(const replace::Rule& rule) {
    const bool was = syncing_;
    syncing_ = true;
    const int row = table_->rowCount();
    table_->insertRow(row);
    auto* combo = new QComboBox(table_);
    for (replace::RuleKind k : replace::rule_kinds()) combo->addItem(replace::rule_kind_name(k));
    const auto& kinds = replace::rule_kinds();
    // Set before the connection below, so this first choice doesn't run the handler.
    combo->setCurrentIndex(
        static_cast<int>(std::find(kinds.begin(), kinds.end(), rule.kind) - kinds.begin()));
    table_->setCellWidget(row, kKind, combo);
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, combo] {
        // The row is looked up when the signal comes, since removing rows shifts the numbers: a
        // box added as row 3 sits in row 2 once row 0 is gone.
        for (int r = 0; r < table_->rowCount(); ++r)
            if (table_->cellWidget(r, kKind) == combo) show_kind(r);
        table_changed();
    });
    table_->setItem(row, kEnabled, flag_item(rule.enabled));
    table_->setItem(row, kFind, text_item(rule.find));
    table_->setItem(row, kReplace, text_item(rule.replace));
    table_->setItem(row, kParam, text_item(rule.param));
    table_->setItem(row, kRegex, flag_item(rule.regex));
    table_->setItem(row, kCase, flag_item(rule.case_sensitive));
    table_->setItem(row, kMultiline, flag_item(rule.multiline));
    table_->setItem(row, kDotAll, flag_item(rule.dot_all));
    table_->setItem(row, kAllowEmpty, flag_item(rule.allow_empty));
    show_kind(row);
    syncing_ = was;
}

// Cells the row's kind does not use are greyed out.
void ReplaceRulesPage::show_kind(int row) {
    // Needs the row's combo box to be in place. Changing flags or tooltips also raises
    // itemChanged, hence syncing_ here. A greyed cell keeps its text and tick, so going back to
    // the old kind brings them into use again until the table is rebuilt.
    auto* combo = qobject_cast<QComboBox*>(table_->cellWidget(row, kKind));
    if (!combo) return;
    const bool was = syncing_;
    syncing_ = true;
    const replace::RuleFields f = replace::rule_kind_fields(
        replace::rule_kinds().at(static_cast<std::size_t>(combo->currentIndex())));
    auto use = [this, row](int col, bool on, const QString& tip) {
        QTableWidgetItem* item = table_->item(row, col);
        if (!item) return;
        Qt::ItemFlags flags = item->flags();
        flags.setFlag(Qt::ItemIsEnabled, on);
        item->setFlags(flags);
        item->setToolTip(tip);
    };
    use(kFind, !f.find.isEmpty(), f.find);
    use(kReplace, !f.replace.isEmpty(), f.replace);
    use(kParam, !f.param.isEmpty(), f.param);
    for (int col : {kRegex, kCase, kMultiline, kDotAll}) use(col, f.options, QString());
    syncing_ = was;
}

// Swaps the current row with its neighbour by rebuilding the table from the rule list, because the
// combo boxes are cell widgets and don't travel with items. With 3 rows, row 2 and by = -1 give to
// = 1; by = 1 gives 3, which is refused. Contents of cells the kind doesn't use are not carried
// over.
void ReplaceRulesPage::move_row(int by) {
    const int r = table_->currentRow();
    const int to = r + by;
    if (r < 0 || to < 0 || to >= table_->rowCount()) return;
    std::vector<replace::Rule> list = rules();
    std::swap(list[static_cast<std::size_t>(r)], list[static_cast<std::size_t>(to)]);
    set_rules(list);
    // The rebuild dropped the selection; choosing the new place lets repeated clicks carry the
    // rule further.
    table_->selectRow(to);
}

// Table to field. Nothing is written when the rules come out as the same text, for instance after
// a change in a cell the kind doesn't use.
void ReplaceRulesPage::table_changed() {
    if (syncing_) return;
    const QString json = QString::fromStdString(replace::rules_to_json(rules()));
    if (field_->text() == json) return;
    // Keeps field_changed() from rebuilding the table, which would drop the selection in the
    // middle of an edit.
    syncing_ = true;
    field_->setText(json);
    syncing_ = false;
}

// Field to table. The text isn't written back, so one that can't be read stays in the field until
// the next table edit replaces it.
void ReplaceRulesPage::field_changed() {
    if (syncing_) return;
    // A stored list that cannot be read shows empty; the checks before a
    // run say why.
    auto list = replace::rules_from_json(field_->text().toStdString());
    syncing_ = true;
    table_->setRowCount(0);
    if (list)
        for (const replace::Rule& r : *list) add_row(r);
    syncing_ = false;
}

}  // namespace zelvo
