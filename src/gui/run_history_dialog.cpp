/*
 * Shows a list of runs in a read-only table and turns button clicks into signals about the
 * selected run. The constructor fills the table in the order of rows_, so a table row number is
 * also the index into rows_, and selected() relies on that to get from the selection back to the
 * run. A selection change calls update_buttons(), which enables the buttons the run allows; the
 * click handlers then emit the run's journal path or, for undo, its id.
 */
#include "run_history_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zelvo {

RunHistoryDialog::RunHistoryDialog(std::vector<RunHistoryRow> rows, const QString& project_name,
                                   QWidget* parent)
    : QDialog(parent), rows_(std::move(rows)) {
    setObjectName(QStringLiteral("runHistoryDialog"));
    setWindowTitle(project_name.isEmpty() ? QStringLiteral("运行历史")
                                          : QStringLiteral("运行历史 - %1").arg(project_name));
    resize(760, 420);

    // Counted from rows_, since the parameter `rows` has been moved from by now.
    table_ = new QTableWidget(static_cast<int>(rows_.size()), 4, this);
    table_->setObjectName(QStringLiteral("runHistoryTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("类型"),
                                       QStringLiteral("状态"), QStringLiteral("统计")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Row i must stay rows_[i]: sorting the table would make selected() return another run than
    // the one highlighted.
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        const RunHistoryRow& r = rows_[static_cast<size_t>(i)];
        const QString cells[] = {r.started, r.kind, r.state, r.counts};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(r.run_id);
            table_->setItem(i, c, item);
        }
    }
    table_->resizeColumnsToContents();

    journal_button_ = new QPushButton(QStringLiteral("打开运行记录"), this);
    journal_button_->setObjectName(QStringLiteral("openJournalButton"));
    results_button_ = new QPushButton(QStringLiteral("打开结果表"), this);
    results_button_->setObjectName(QStringLiteral("openResultsButton"));
    retry_button_ = new QPushButton(QStringLiteral("只重试失败"), this);
    retry_button_->setObjectName(QStringLiteral("retryFailedButton"));
    undo_button_ = new QPushButton(QStringLiteral("撤销此运行"), this);
    undo_button_->setObjectName(QStringLiteral("undoRunButton"));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    close->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(journal_button_);
    buttons->addWidget(results_button_);
    buttons->addStretch(1);
    buttons->addWidget(retry_button_);
    buttons->addWidget(undo_button_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);

    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &RunHistoryDialog::update_buttons);
    connect(journal_button_, &QPushButton::clicked, this, [this] {
        if (const RunHistoryRow* r = selected()) emit open_journal_requested(r->journal_path);
    });
    connect(results_button_, &QPushButton::clicked, this, [this] {
        if (const RunHistoryRow* r = selected()) emit open_results_requested(r->journal_path);
    });
    connect(retry_button_, &QPushButton::clicked, this, [this] {
        if (const RunHistoryRow* r = selected()) emit retry_requested(r->journal_path);
    });
    connect(undo_button_, &QPushButton::clicked, this, [this] {
        if (const RunHistoryRow* r = selected()) emit undo_requested(r->run_id);
    });
    // The selection signal is already connected, so this call updates the buttons. The direct call
    // below also covers an empty list, where no selection change comes and the buttons must be
    // disabled.
    if (!rows_.empty()) table_->selectRow(0);
    update_buttons();
}

// Null when nothing is selected. The pointer leads into rows_, so it must not be kept beyond the
// dialog's life.
const RunHistoryRow* RunHistoryDialog::selected() const {
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    if (items.isEmpty()) return nullptr;
    // Whole rows are selected, one at a time, so the items share one row and the first is enough.
    const int row = items.first()->row();
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<size_t>(row)];
}

void RunHistoryDialog::update_buttons() {
    const RunHistoryRow* r = selected();
    journal_button_->setEnabled(r != nullptr);
    results_button_->setEnabled(r != nullptr);
    // A run without failures has nothing to retry; the test of r comes first because it is null
    // when nothing is selected.
    retry_button_->setEnabled(r && r->has_failures);
    undo_button_->setEnabled(r && r->can_undo);
}

}  // namespace zelvo
