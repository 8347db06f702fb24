#pragma once
#include <QDialog>
#include <QString>

#include <vector>

class QTableWidget;
class QPushButton;

namespace zelvo {

// One run of a project as the history lists it.
struct RunHistoryRow {
    QString run_id;
    QString journal_path;
    QString started;  // as shown: local time, like the log
    QString kind;     // 运行/模拟运行/应用计划/继续运行/重试失败/撤销
    QString state;    // 完成/中止/未结束
    QString counts;   // the items' outcomes (empty while the run has not ended)
    bool can_undo = false;
    bool has_failures = false;
};

// The runs of one project, newest first: time, kind, state and counts, with
// the journal and the results workbook a click away, and the run to undo or
// whose failures to retry. It sends nothing itself: the project dialog runs
// what the user asks for. Interface thread only.
class RunHistoryDialog : public QDialog {
    Q_OBJECT
public:
    // `project_name` goes into the window title.
    RunHistoryDialog(std::vector<RunHistoryRow> rows, const QString& project_name,
                     QWidget* parent = nullptr);

    const RunHistoryRow* selected() const;

signals:
    void open_journal_requested(const QString& journal_path);
    void open_results_requested(const QString& journal_path);
    void undo_requested(const QString& run_id);
    void retry_requested(const QString& journal_path);

private:
    void update_buttons();

    std::vector<RunHistoryRow> rows_;
    QTableWidget* table_ = nullptr;
    QPushButton* journal_button_ = nullptr;
    QPushButton* results_button_ = nullptr;
    QPushButton* undo_button_ = nullptr;
    QPushButton* retry_button_ = nullptr;
};

}  // namespace zelvo
