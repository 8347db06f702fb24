#pragma once
#include <QDialog>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "journal/run_plan.h"
#include "review/text_diff.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTableWidget;
class QTableWidgetItem;

namespace zelvo {

class ReviewDiffModel;

// The review of a dry run's plan: one row per planned write with a tick box,
// its action and title; a filter by title and by action; for the selected
// edit the side-by-side diff of the page's current text and the new one, for
// other writes a short description. The window sends nothing: "应用" accepts
// it, and the caller applies reviewed_plan().
//
// The diff of a selected edit is computed on a thread of its own (two pages
// of a megabyte take a moment) and kept for the last few selections.
class ReviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReviewDialog(RunPlan plan, QWidget* parent = nullptr);
    ~ReviewDialog() override;

    const RunPlan& plan() const { return plan_; }
    // The plan with the entries left ticked, in their order.
    RunPlan reviewed_plan() const;
    // Ticks or unticks the entry at `index` of plan().entries.
    void set_ticked(int index, bool ticked);

    // The entry whose details show (index into plan().entries), -1 for none.
    int shown_entry() const { return shown_; }
    // The diff in the view, null while it is computed or for other writes.
    std::shared_ptr<const TextDiff> shown_diff() const;

signals:
    // The diff of the selected edit is in the view.
    void diff_shown();

private:
    void fill_table();
    void fill_kinds();
    void apply_filter();
    void update_counts();
    void show_entry(int index);
    void show_description(const PlanEntry& e);
    void start_diff(int index);
    void put_diff(int index, std::shared_ptr<const TextDiff> diff);
    int entry_of_row(int row) const;

    RunPlan plan_;
    std::vector<bool> ticked_;
    int shown_ = -1;
    bool filling_ = false;
    // Diffs made, newest last; a few are kept for going back and forth.
    std::deque<std::pair<int, std::shared_ptr<const TextDiff>>> diffs_;

    QLineEdit* edit_filter_ = nullptr;
    QComboBox* combo_kind_ = nullptr;
    QTableWidget* table_entries_ = nullptr;
    QLabel* label_detail_ = nullptr;
    QStackedWidget* stack_detail_ = nullptr;
    QTableView* table_diff_ = nullptr;
    ReviewDiffModel* diff_model_ = nullptr;
    QPlainTextEdit* text_description_ = nullptr;
    QLabel* label_count_ = nullptr;
    QPushButton* btn_apply_ = nullptr;
};

}  // namespace zelvo
