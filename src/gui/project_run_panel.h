#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "tasks/run_thread.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace zelvo {

class AppSettings;
class ProjectLogPanel;

// The lower half of the project dialog while a run goes: the progress bar,
// the line under it (what the run waits for, the time left) and the log
// with its "清空日志" and "保存日志" buttons. The dialog tells it when a
// run begins and ends; the runner's reports arrive through the slots.
// Interface thread only.
class ProjectRunPanel : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QProgressBar* progress;
        QTextBrowser* log;
        QPushButton* clear_log;
        QPushButton* save_log;
    };
    ProjectRunPanel(Controls controls, AppSettings& settings, QWidget* window);

    // The time in milliseconds that the estimate of a run's time left is
    // measured by (tests); an empty function brings back the real one.
    static void set_time_source(std::function<qint64()> now_ms);

    // A run begins (the bar empties) or ends.
    void run_begins();
    void run_ends();
    bool running() const { return running_; }

    // Adds one line (time-stamped) to the log panel and standard output.
    void log(const QString& text);
    // Writes queued log lines into the panel now.
    void flush_log();
    void clear_log();
    // Asks where and saves the log; `wikikey` and `name` make the proposed
    // file name.
    void save_log(const QString& wikikey, const QString& name);
    // The log buttons' states for the log and the run.
    void update_log_buttons();

    // The state of the run as the window title shows it.
    QString state_text() const;

    void set_progress_max(int n);
    void plus_progress_max(int n);
    void plus_progress(int n);
    // The run waits for the server: `why` shows until the wait ends (empty).
    void waiting(const QString& why);
    // A batch of the runner's reports, in order.
    void take(const std::vector<RunThread::Report>& reports);

signals:
    // The bar moved: the title follows.
    void progress_changed();

private:
    void reset_progress();
    void set_progress(int n);
    void update_status();

    Controls c_;
    AppSettings& settings_;
    QWidget* window_;
    ProjectLogPanel* log_panel_ = nullptr;
    QLabel* status_ = nullptr;
    qint64 stamp_second_ = -1;
    QString stamp_;
    bool running_ = false;
    QString wait_text_;         // why the run waits now, empty when it does not
    qint64 measure_from_ = -1;  // when the run's maximum arrived (ms), -1 before
    int progress_max_number_ = 0;
    bool progress_max_is_set_ = false;
};

}  // namespace zelvo
