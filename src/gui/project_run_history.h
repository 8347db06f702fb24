#pragma once
#include <QObject>
#include <QString>

#include <functional>

#include "app/app_settings.h"
#include "project/project_record.h"
#include "tasks/run_request.h"

class QWidget;

namespace zelvo {

// What the project dialog offers of a project's past runs: "继续上次运行"
// for its unfinished run, and the run history with its journals, results
// workbooks, retry of failures and undo. The core decides each request;
// this renders its refusals and hands an accepted start to the dialog.
// Interface thread only.
class ProjectRunHistory : public QObject {
    Q_OBJECT
public:
    // Starts an accepted run; true when it is running.
    using StartRun = std::function<bool(const RunStart& start)>;
    // Opens a path with the desktop (or says why not); adds a line to the log.
    using OpenPath = std::function<void(const QString& path)>;
    using Log = std::function<void(const QString& line)>;

    // `project` is the dialog's record.
    ProjectRunHistory(QWidget& window, AppSettings& settings, const ProjectRecord& project,
                      StartRun start_run, OpenPath open_path, Log log);

    // The run id of the project's last run when it did not end; empty
    // otherwise (kept for the resume button).
    const QString& unfinished_run() const { return unfinished_run_; }
    // Looks the project's last run up again.
    void refresh_unfinished_run();

    // "继续上次运行": false when nothing was started (the buttons may
    // need an update).
    bool resume();
    // "运行历史": the window of past runs; a run it asks for starts once it
    // is closed.
    void show_history();

private:
    void retry_failed_of(const QString& journal_path);
    void undo_run_of(const QString& run_id);
    void open_results_of(const QString& journal_path);
    // Shows the refusal of a request (message box) and the decision's notes
    // (log); true when it was refused.
    bool refused(const RunDecision& decision, const QString& title);

    QWidget& window_;
    AppSettings& settings_;
    const ProjectRecord& project_;
    StartRun start_run_;
    OpenPath open_path_;
    Log log_;
    QString unfinished_run_;
};

// The refusal of a run request as the windows word it.
QString refusal_text(const RunRefusal& refusal);

}  // namespace zelvo
