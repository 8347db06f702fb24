/*
 * Lets the user go through a plan entry by entry and untick what should not be carried out. The
 * constructor takes the ticks from the plan, fills the widgets and only then connects the signals;
 * from there on a tick goes from the table item to ticked_ and the counts, and a change of the
 * current row goes to show_entry(). That shows a description or a kept diff, or starts a thread
 * whose result comes back to the window's thread and into diffs_. plan_ itself stays unchanged, so
 * an entry's index serves as its key, and reviewed_plan() copies out the ticked entries.
 */
#include "review_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include "review_diff_model.h"

namespace zelvo {

namespace {

// Counted by when a diff was made: a seventh pushes out the oldest, even if that one was looked at
// last.
constexpr int kKeptDiffs = 6;
enum EntryColumn { TickColumn, KindColumn, TitleColumn };
enum DetailPage { DiffPage, DescriptionPage };

QString q(const std::string& s) { return QString::fromStdString(s); }

// A title as the log and the wiki show it: with spaces. Plans may keep the
// underscore form of the API.
QString t(const std::string& title) { return q(title).replace(QLatin1Char('_'), QLatin1Char(' ')); }

// The title column's text, which the filter searches too, so a move is found by its old and its
// new title. Both titles go into one arg() call: a "%2" inside the first is then not taken for a
// placeholder.
QString shown_title(const PlanEntry& e) {
    if (e.kind == PlanEntry::Kind::Move && !e.target.empty())
        return QStringLiteral("%1 → %2").arg(t(e.title), t(e.target));
    return t(e.title);
}

// A value from the entry's planned object as text: strings as they are, integers in decimal, so
// 2048 gives "2048". A missing key, another type or a planned that is no object gives an empty
// string.
std::string planned_text(const PlanEntry& e, const char* key) {
    if (!e.planned.is_object() || !e.planned.contains(key)) return std::string();
    const auto& v = e.planned.at(key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return std::string();
}

// Edits with a whole new text show a diff; everything else a description.
bool has_diff(const PlanEntry& e) { return e.action == "edit" && e.has_text; }

}  // namespace

ReviewDialog::ReviewDialog(RunPlan plan, QWidget* parent)
    : QDialog(parent), plan_(std::move(plan)) {
    setObjectName(QStringLiteral("review_dialog"));
    setWindowIcon(QIcon(QStringLiteral(":/icon/res/ico.png")));
    setWindowFlags(windowFlags() | Qt::Window | Qt::WindowMinMaxButtonsHint);
    const QString name = plan_.project_name();
    setWindowTitle(name.isEmpty() ? QStringLiteral("审阅模拟运行的计划")
                                  : QStringLiteral("审阅模拟运行的计划 - %1").arg(name));
    resize(1100, 760);
    // Copied before fill_table(), which reads ticked_; from here on this list, not plan_, holds
    // the user's choice.
    for (const PlanEntry& e : plan_.entries) ticked_.push_back(e.ticked);

    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(QStringLiteral("筛选标题："), this));
    edit_filter_ = new QLineEdit(this);
    edit_filter_->setObjectName(QStringLiteral("edit_filter"));
    edit_filter_->setClearButtonEnabled(true);
    filter_row->addWidget(edit_filter_, 1);
    filter_row->addWidget(new QLabel(QStringLiteral("操作："), this));
    combo_kind_ = new QComboBox(this);
    combo_kind_->setObjectName(QStringLiteral("combo_kind"));
    filter_row->addWidget(combo_kind_);

    table_entries_ = new QTableWidget(0, 3, this);
    table_entries_->setObjectName(QStringLiteral("table_entries"));
    table_entries_->setHorizontalHeaderLabels(
        {QStringLiteral("应用"), QStringLiteral("操作"), QStringLiteral("标题")});
    table_entries_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_entries_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_entries_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_entries_->verticalHeader()->setVisible(false);
    table_entries_->horizontalHeader()->setStretchLastSection(true);

    label_detail_ = new QLabel(this);
    label_detail_->setObjectName(QStringLiteral("label_detail"));
    label_detail_->setTextFormat(Qt::PlainText);
    stack_detail_ = new QStackedWidget(this);
    stack_detail_->setObjectName(QStringLiteral("stack_detail"));
    table_diff_ = new QTableView(this);
    table_diff_->setObjectName(QStringLiteral("table_diff"));
    diff_model_ = new ReviewDiffModel(this);
    table_diff_->setModel(diff_model_);
    table_diff_->setItemDelegate(new MarkedTextDelegate(table_diff_));
    table_diff_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_diff_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_diff_->setWordWrap(false);
    table_diff_->verticalHeader()->setVisible(false);
    // Fixed row heights: the view never measures the rows of a long page.
    table_diff_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* diff_header = table_diff_->horizontalHeader();
    diff_header->setSectionResizeMode(ReviewDiffModel::LeftLine, QHeaderView::Fixed);
    diff_header->setSectionResizeMode(ReviewDiffModel::RightLine, QHeaderView::Fixed);
    diff_header->setSectionResizeMode(ReviewDiffModel::LeftText, QHeaderView::Stretch);
    diff_header->setSectionResizeMode(ReviewDiffModel::RightText, QHeaderView::Stretch);
    table_diff_->setColumnWidth(ReviewDiffModel::LeftLine, 56);
    table_diff_->setColumnWidth(ReviewDiffModel::RightLine, 56);
    text_description_ = new QPlainTextEdit(this);
    text_description_->setObjectName(QStringLiteral("text_description"));
    text_description_->setReadOnly(true);
    // Inserted in ascending order, so each widget lands at the index its enumerator names.
    stack_detail_->insertWidget(DiffPage, table_diff_);
    stack_detail_->insertWidget(DescriptionPage, text_description_);

    auto* detail = new QWidget(this);
    auto* detail_layout = new QVBoxLayout(detail);
    detail_layout->setContentsMargins(0, 0, 0, 0);
    detail_layout->addWidget(label_detail_);
    detail_layout->addWidget(stack_detail_, 1);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(table_entries_);
    splitter->addWidget(detail);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);

    label_count_ = new QLabel(this);
    label_count_->setObjectName(QStringLiteral("label_count"));
    auto* tick_all = new QPushButton(QStringLiteral("全选"), this);
    tick_all->setObjectName(QStringLiteral("btn_tick_all"));
    auto* untick_all = new QPushButton(QStringLiteral("全不选"), this);
    untick_all->setObjectName(QStringLiteral("btn_untick_all"));
    btn_apply_ = new QPushButton(QStringLiteral("应用"), this);
    btn_apply_->setObjectName(QStringLiteral("btn_apply"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btn_cancel"));
    // Enter in the filter must not apply the plan.
    btn_apply_->setAutoDefault(false);
    cancel->setAutoDefault(false);
    auto* button_row = new QHBoxLayout;
    button_row->addWidget(label_count_);
    button_row->addStretch(1);
    button_row->addWidget(tick_all);
    button_row->addWidget(untick_all);
    button_row->addWidget(btn_apply_);
    button_row->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filter_row);
    layout->addWidget(splitter, 1);
    layout->addLayout(button_row);

    // Before the connections, so filling doesn't run the handlers. show_entry(-1) gives the
    // details a defined start, which stays when the plan is empty.
    fill_kinds();
    fill_table();
    update_counts();
    show_entry(-1);

    connect(edit_filter_, &QLineEdit::textChanged, this, [this] { apply_filter(); });
    connect(combo_kind_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { apply_filter(); });
    // Ticks arrive here from clicks and from set_ticked() alike, so ticked_ follows the table in
    // one place.
    connect(table_entries_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != TickColumn) return;
        const int index = entry_of_row(item->row());
        if (index < 0) return;
        ticked_[static_cast<std::size_t>(index)] = item->checkState() == Qt::Checked;
        update_counts();
    });
    // The lambda takes only the signal's first value, the new row; -1 for no row goes through
    // entry_of_row() and clears the details.
    connect(table_entries_, &QTableWidget::currentCellChanged, this,
            [this](int row) { show_entry(entry_of_row(row)); });
    // The buttons act on the rows the filter shows.
    const auto tick_shown = [this](bool on) {
        for (int row = 0; row < table_entries_->rowCount(); ++row)
            if (!table_entries_->isRowHidden(row)) set_ticked(entry_of_row(row), on);
    };
    connect(tick_all, &QPushButton::clicked, this, [tick_shown] { tick_shown(true); });
    connect(untick_all, &QPushButton::clicked, this, [tick_shown] { tick_shown(false); });
    connect(btn_apply_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // After the connections, so this selection reaches show_entry() and shows the first entry.
    if (!plan_.entries.empty()) table_entries_->selectRow(0);
}

ReviewDialog::~ReviewDialog() = default;

// Offers just the kinds that occur in the plan, in the enum's order, with -1 as the data for all.
// Two moves and a deletion give three items. A kind placed outside Create to Other in the enum
// would not be offered.
void ReviewDialog::fill_kinds() {
    combo_kind_->addItem(QStringLiteral("全部"), -1);
    for (int k = int(PlanEntry::Kind::Create); k <= int(PlanEntry::Kind::Other); ++k) {
        for (const PlanEntry& e : plan_.entries) {
            if (int(e.kind) != k) continue;
            combo_kind_->addItem(e.kind_text(), k);
            break;
        }
    }
}

// One row per entry, in the plan's order and without sorting; set_ticked() depends on that.
// filling_ keeps the new items' changes from being taken for clicks.
void ReviewDialog::fill_table() {
    filling_ = true;
    table_entries_->setRowCount(static_cast<int>(plan_.entries.size()));
    for (int row = 0; row < table_entries_->rowCount(); ++row) {
        const PlanEntry& e = plan_.entries[static_cast<std::size_t>(row)];
        auto* tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        tick->setCheckState(ticked_[static_cast<std::size_t>(row)] ? Qt::Checked : Qt::Unchecked);
        tick->setData(Qt::UserRole, row);
        table_entries_->setItem(row, TickColumn, tick);
        table_entries_->setItem(row, KindColumn, new QTableWidgetItem(e.kind_text()));
        table_entries_->setItem(row, TitleColumn, new QTableWidgetItem(shown_title(e)));
    }
    table_entries_->resizeColumnToContents(TickColumn);
    table_entries_->resizeColumnToContents(KindColumn);
    filling_ = false;
}

// Gives -1 for a row outside the table or without a tick item, which show_entry() treats as no
// entry and set_ticked() ignores.
int ReviewDialog::entry_of_row(int row) const {
    if (row < 0 || row >= table_entries_->rowCount()) return -1;
    const QTableWidgetItem* item = table_entries_->item(row, TickColumn);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

// Hides rows rather than removing them, so ticks stay as they were: an entry ticked and then
// hidden still counts and is still part of reviewed_plan().
void ReviewDialog::apply_filter() {
    const QString words = edit_filter_->text().trimmed();
    const int kind = combo_kind_->currentData().toInt();
    for (int row = 0; row < table_entries_->rowCount(); ++row) {
        const PlanEntry& e = plan_.entries[static_cast<std::size_t>(entry_of_row(row))];
        const bool kind_fits = kind < 0 || int(e.kind) == kind;
        const bool title_fits =
            words.isEmpty() || shown_title(e).contains(words, Qt::CaseInsensitive);
        table_entries_->setRowHidden(row, !(kind_fits && title_fits));
    }
    // The details never show an entry the filter hides: the first shown row
    // takes its place, or nothing when no row is left.
    const int current = table_entries_->currentRow();
    // A current row that still shows is left alone, so typing in the filter doesn't restart its
    // diff.
    if (current < 0 || !table_entries_->isRowHidden(current)) return;
    for (int row = 0; row < table_entries_->rowCount(); ++row) {
        if (table_entries_->isRowHidden(row)) continue;
        table_entries_->selectRow(row);
        return;
    }
    table_entries_->clearSelection();
    table_entries_->setCurrentCell(-1, -1);
    show_entry(-1);
}

// Changes only the item; its itemChanged signal then updates ticked_ and the counts. An index out
// of range is ignored, so -1 from entry_of_row() may be passed.
void ReviewDialog::set_ticked(int index, bool ticked) {
    if (index < 0 || index >= table_entries_->rowCount()) return;
    // Rows are never sorted: row and entry are the same number.
    table_entries_->item(index, TickColumn)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

// Counts hidden rows as well. With 5 entries and 2 ticked the label shows 5 and 2; at 0 ticked the
// apply button is disabled.
void ReviewDialog::update_counts() {
    const auto ticked = std::count(ticked_.begin(), ticked_.end(), true);
    label_count_->setText(
        QStringLiteral("共 %1 项，已勾选 %2 项").arg(plan_.entries.size()).arg(ticked));
    btn_apply_->setEnabled(ticked > 0);
}

// Builds a new plan and leaves plan_ as it is. Ticks of true, false, true give entries 0 and 2,
// which become 0 and 1 in the result.
RunPlan ReviewDialog::reviewed_plan() const {
    RunPlan out;
    out.header = plan_.header;
    out.bad = plan_.bad;
    for (std::size_t i = 0; i < plan_.entries.size(); ++i) {
        if (!ticked_[i]) continue;
        out.entries.push_back(plan_.entries[i]);
        // The copy still has the tick the plan came with, which may be false for an entry the user
        // ticked here.
        out.entries.back().ticked = true;
    }
    return out;
}

// On the diff page the model holds null until put_diff() runs, so callers can wait for
// diff_shown().
std::shared_ptr<const TextDiff> ReviewDialog::shown_diff() const {
    if (stack_detail_->currentIndex() != DiffPage) return nullptr;
    return diff_model_->diff();
}

// Tries in turn the hint for no entry, the description, a kept diff and a new comparison; only the
// last returns before the content is there.
void ReviewDialog::show_entry(int index) {
    // Set first: a thread that ends later compares its index with shown_ and must not put its diff
    // over another entry.
    shown_ = index;
    // Removes the former entry's diff at once, so it doesn't stand under the new title.
    diff_model_->set_diff(nullptr);
    if (index < 0 || index >= static_cast<int>(plan_.entries.size())) {
        label_detail_->setText(QStringLiteral("选择一项以查看它的内容。"));
        text_description_->clear();
        stack_detail_->setCurrentIndex(DescriptionPage);
        return;
    }
    const PlanEntry& e = plan_.entries[static_cast<std::size_t>(index)];
    if (!has_diff(e)) {
        show_description(e);
        return;
    }
    stack_detail_->setCurrentIndex(DiffPage);
    for (const auto& [entry, diff] : diffs_) {
        // The index is enough of a key because plan_ doesn't change after construction.
        if (entry == index) {
            put_diff(index, diff);
            return;
        }
    }
    label_detail_->setText(QStringLiteral("正在比较 [[%1]] 的当前内容与新内容…").arg(t(e.title)));
    start_diff(index);
}

// Fills the text page for writes without a diff. Kinds without a case of their own come out as the
// action's name and the title.
void ReviewDialog::show_description(const PlanEntry& e) {
    const QString title = t(e.title);
    QStringList lines;
    switch (e.kind) {
        case PlanEntry::Kind::Move:
            lines << QStringLiteral("[[%1]] 移动到[[%2]]").arg(title, t(e.target));
            break;
        case PlanEntry::Kind::Upload: {
            lines << QStringLiteral("上传文件 %1").arg(q(planned_text(e, "file_path")));
            lines << QStringLiteral("SHA-1：%1").arg(q(planned_text(e, "file_sha1")));
            const std::string length = planned_text(e, "file_length");
            if (!length.empty()) lines << QStringLiteral("大小：%1 字节").arg(q(length));
            lines << QStringLiteral("文件页：[[%1]]").arg(title);
            break;
        }
        case PlanEntry::Kind::Delete:
            lines << QStringLiteral("删除页面[[%1]]").arg(title);
            break;
        case PlanEntry::Kind::Restore:
            lines << QStringLiteral("恢复页面[[%1]]").arg(title);
            break;
        case PlanEntry::Kind::Purge:
            lines << QStringLiteral("刷新页面[[%1]]").arg(title);
            break;
        default:
            lines << QStringLiteral("%1 [[%2]]").arg(q(e.action), title);
            break;
    }
    if (!e.summary.empty()) lines << QStringLiteral("摘要：%1").arg(q(e.summary));
    label_detail_->setText(QStringLiteral("%1 [[%2]]").arg(e.kind_text(), title));
    text_description_->setPlainText(lines.join(QLatin1Char('\n')));
    stack_detail_->setCurrentIndex(DescriptionPage);
}

// Compares the texts on a new thread and returns at once. The thread's function and the finished
// handler share the Job, so it lives until both are gone; the result is written before the thread
// finishes and read only after.
void ReviewDialog::start_diff(int index) {
    const PlanEntry& e = plan_.entries[static_cast<std::size_t>(index)];
    // The thread works on its own copies: the window may close before it ends.
    struct Job {
        std::string old_text;
        std::string new_text;
        std::shared_ptr<const TextDiff> diff;
    };
    auto job = std::make_shared<Job>();
    job->old_text = e.current_text;
    job->new_text = e.text;
    QThread* thread = QThread::create([job] {
        job->diff = std::make_shared<const TextDiff>(diff_texts(job->old_text, job->new_text));
    });
    // The thread has no parent and closing the window doesn't stop it; it deletes itself when
    // done.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With this as context the handler runs in the window's thread, so diffs_ and the widgets need
    // no lock, and it is dropped if the window is destroyed first.
    connect(thread, &QThread::finished, this, [this, job, index] {
        diffs_.emplace_back(index, job->diff);
        if (diffs_.size() > kKeptDiffs) diffs_.pop_front();
        // The user may have gone on to another entry meanwhile.
        if (shown_ == index) put_diff(index, job->diff);
    });
    thread->start();
}

// Puts a finished diff, new or kept, into the view. show_entry() calls it directly for a kept one,
// so diff_shown() can come before that call returns.
void ReviewDialog::put_diff(int index, std::shared_ptr<const TextDiff> diff) {
    const PlanEntry& e = plan_.entries[static_cast<std::size_t>(index)];
    QString what;
    // A missing page and an unknown current text come first: line counts against a text that isn't
    // there would read like changes to an existing page.
    if (e.page_missing)
        what = QStringLiteral("页面尚不存在，将新建");
    else if (!e.current_known)
        what = QStringLiteral("计划中没有页面的当前内容，只列出新内容");
    else if (diff->identical())
        what = QStringLiteral("内容没有变化");
    else
        what = QStringLiteral("改动 %1 行，删除 %2 行，新增 %3 行")
                   .arg(diff->changed)
                   .arg(diff->removed)
                   .arg(diff->added);
    label_detail_->setText(QStringLiteral("%1 [[%2]]：%3").arg(e.kind_text(), t(e.title), what));
    diff_model_->set_diff(std::move(diff));
    emit diff_shown();
}

}  // namespace zelvo
