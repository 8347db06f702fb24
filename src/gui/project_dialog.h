#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/app_settings.h"
#include "journal/run_plan.h"
#include "journal/write_gate.h"
#include "project/project_record.h"
#include "review_dialog.h"
#include "tasks/project_run.h"
#include "tasks/run_request.h"
#include "tasks/run_thread.h"

namespace Ui {
class projectDialog;
}

namespace zelvo {

class ProjectForm;
class ProjectOrderPages;
class ProjectPickers;
class ProjectRunHistory;
class ProjectRunPanel;

// The window in which one project is edited, validated and run. Several can
// be open at once, one per project; each is a separate top-level window that
// does not block the main window. The dialog moves values between its
// controls and the project record and wires its parts: the order pages and
// their enabling rules, the pickers, the run panel (progress and log) and
// the run history. The record's rules, the validation and the decision of
// each run live in the core. Interface thread only.
class ProjectDialog : public QDialog {
    Q_OBJECT
public:
    // Stores the record (the main window's update_data): gives a new record
    // its id, puts it into the settings and writes the settings file.
    using UpdateData = std::function<bool(ProjectRecord& record)>;

    // Builds the runner of a run; `order_once` is the one-shot task name, or
    // empty for the record's order. The record to run is dialog.project().
    // The dialog switches the runner to batched delivery before starting it.
    using RunnerFactory =
        std::function<std::unique_ptr<RunThread>(ProjectDialog& dialog, const QString& order_once)>;

    // `project_id` names a project stored under alldata; none (or an id that
    // has no record) opens a new project. `update_data` stores the record at
    // each Apply and Run.
    ProjectDialog(AppSettings& settings, std::optional<double> project_id, UpdateData update_data,
                  QWidget* parent = nullptr);
    // Stops a run still in progress and waits for it.
    ~ProjectDialog() override;

    // A run is in progress.
    bool is_running() const;
    // Asks a run in progress to stop and waits until its thread has ended
    // (commands already taken by workers finish first). Nothing to do
    // without a run.
    Q_INVOKABLE void stop_and_wait();

    // The record as last loaded or applied (the one a run reads).
    const ProjectRecord& project() const { return project_; }
    AppSettings& settings() { return settings_; }

    // The runners of every dialog; tests and benchmarks put a scripted runner
    // here. Without one, runs carry out the record's task on its wiki.
    static void set_runner_factory(RunnerFactory factory);
    // The time in milliseconds that the estimate of a run's time left is
    // measured by (tests); an empty function brings back the real one.
    static void set_time_source(std::function<qint64()> now_ms);

    // ---- operations behind the buttons, public for the main window and tests
    bool button_apply();
    void button_save();
    void button_close();
    void button_run();
    // The same run as button_run, as a dry run: it reads as usual and sends
    // nothing; when it ends with planned writes, the review window opens.
    void button_dry_run();
    void button_stop();
    void button_clear_log();
    void button_save_log();
    void button_excel_create_template();
    void change_order(const QString& name);
    void setup_load_analysis();
    void setup_load_save();
    // Adds one line (time-stamped) to the log panel and standard output.
    void log(const QString& text);
    // Writes queued log lines into the panel now.
    void flush_log();

    // Ends the run in the dialog (the runner's end code).
    void on_run_end(int code);

    // The review window of the last dry run, null when none is open.
    ReviewDialog* review_dialog() const { return review_; }

    // Sends the writes the user left ticked in the review window ("应用").
    virtual void apply_reviewed_plan(const RunPlan& plan);

    // The wiki dropped the sign-in during a run: the sign-in dialog for the
    // signed-in account (name fixed). The new sign-in's cookies, or null
    // when the user closed it without signing in.
    CookieJarPtr renew_sign_in();

public slots:
    // The run waits for the server: `why` shows in the progress area until
    // the wait ends (an empty `why`).
    void runner_waiting(const QString& why, int seconds);

    // Runner signals. The end first takes every report still queued, so the
    // end line is always the run's last.
    void runner_end(int code);
    void runner_log(const QString& text) { log(text); }
    // Batched delivery: takes the runner's queued reports, in order.
    void runner_reports();
    void set_progress_max(int n);
    void plus_progress_max(int n);
    void plus_progress(int n);

    // Closing by the frame, Escape or "取消(&C)". During a run it asks
    // whether to stop the run; No keeps the dialog open.
    void reject() override;

private:
    void connect_form();
    void init_dialog();

    // Run. The core decides a request; an accepted one starts here: with
    // Apply first unless it runs the stored record. True when it runs.
    void run_request(const RunRequest& request);
    bool start_run(const RunStart& start);
    void run_main(const RunStart& start);
    void button_run_history();
    void button_resume();
    // After a dry run: its plan in the review window, when it planned writes.
    void review_dry_run();
    void update_gui();
    void update_title();
    void update_run_buttons();

    std::unique_ptr<Ui::projectDialog> ui_;
    AppSettings& settings_;
    UpdateData update_data_;
    ProjectRun project_run_;
    ProjectRecord project_;
    ProjectOrderPages* pages_ = nullptr;
    std::unique_ptr<ProjectForm> form_;
    ProjectPickers* pickers_ = nullptr;
    ProjectRunPanel* panel_ = nullptr;
    ProjectRunHistory* history_ = nullptr;

    std::unique_ptr<RunThread> run_thread_;
    QPointer<ReviewDialog> review_;
    bool closing_ = false;  // the window closes: a run that ends now is not reviewed
};

}  // namespace zelvo
