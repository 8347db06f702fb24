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
#include "tasks/run_thread.h"

class QAbstractButton;
class QCloseEvent;
class QLabel;
class QLineEdit;

namespace Ui {
class projectDialog;
}

namespace zelvo {

class ProjectLogPanel;

// The window in which one project is edited, validated and run. Several can
// be open at once, one per project; each is a separate top-level window that
// does not block the main window. The dialog only moves values between its
// controls and the project record; the record's rules, the validation and
// the run live in the core. Interface thread only.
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
    bool is_running() const { return running_; }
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
    void fill_order_list();
    ProjectRecord controls_to_record() const;
    // Brings the field of a record key to the front (its page) and gives it
    // the keyboard focus; a disabled path field's picker takes it instead.
    void show_field(const ProjectRecord& record, const QString& key);
    // The field's "选择..." button, null when it has none.
    QWidget* picker_of(QWidget* field) const;
    // Path fields: the whole path as tooltip, its end in view, room to show it.
    void setup_path_field(QLineEdit* field);
    // The pages scroll when the screen is too low for the tallest of them.
    void make_pages_scroll();
    // The line under the progress bar: the current wait and the time left.
    void update_run_status();

    void set_text(QLineEdit* edit, const char* key);
    void set_checked(QAbstractButton* box, const char* key);

    // Enabling rules; apply_enabling_rules sets every control's state from
    // the switches the pages show.
    void apply_enabling_rules();
    void load_mode_switch(int mode);
    void check_text_subdir(bool on);
    void check_load_purge(bool on);
    void check_load_save_title_list(bool on);
    void check_load_save_template_compare(bool on);
    void check_load_analysis(bool on);
    void check_load_save(bool on);
    void template_name_mode_switch(int mode);

    // Run. What a run does beyond the project's order: a one-shot task, a
    // dry run, the kind of run its journal names, a gate on its writes, a
    // task of its own. `stored` runs the record as stored, without Apply
    // (applying a plan or undoing a run needs none of the order's files).
    struct RunSetup {
        QString order_once;
        bool dry_run = false;
        RunJournal::Json header_extra;
        std::shared_ptr<WriteGate> gate;
        TaskRunner::OwnTask task;
        bool stored = false;
    };
    void run_init(const QString& order_once = QString(), bool dry_run = false);
    void run_init(RunSetup setup);
    // The run history of the project and what it offers.
    void button_run_history();
    void button_resume();
    void retry_failed_of(const QString& journal_path);
    void undo_run_of(const QString& run_id);
    void open_results_of(const QString& journal_path);
    // The journal at `path` when it is one of this project's runs; otherwise
    // says why (read failure, another project or wiki) and gives nothing.
    std::optional<JournalReading> read_own_journal(const QString& path);
    // The project's last run did not end (kept for the resume button).
    void refresh_unfinished_run();
    // After a dry run: its plan in the review window, when it planned writes.
    void review_dry_run();
    void run_main(const RunSetup& setup);
    void update_gui();
    void update_title();
    void update_run_buttons();
    void update_log_buttons();
    void init_progress();
    void set_progress(int n);

    // Pickers and openers.
    enum class BackupRule { None, Workbook, Folder };
    void connect_picker(const char* button, const char* field, int kind, const QString& title,
                        const QString& filter, const char* backup_field = nullptr,
                        BackupRule rule = BackupRule::None);
    void connect_opener(const char* button, const char* field);
    void pick(QLineEdit* field, int kind, const QString& title, const QString& filter,
              QLineEdit* backup, BackupRule rule);
    QString get_default_path() const;
    void set_default_path(const QString& path, bool is_file);
    // Puts the remembered folder into the main window's stored record of this
    // project too, and writes the settings file.
    void store_last_dir();
    void open_path(const QString& path);

    template <typename T>
    T* w(const char* name) const;

    std::unique_ptr<Ui::projectDialog> ui_;
    AppSettings& settings_;
    UpdateData update_data_;
    ProjectRun project_run_;
    ProjectRecord project_;
    std::map<QString, QWidget*> tab_save_;
    ProjectLogPanel* log_panel_ = nullptr;
    qint64 stamp_second_ = -1;
    QString stamp_;

    bool running_ = false;
    QString wait_text_;         // why the run waits now, empty when it does not
    qint64 measure_from_ = -1;  // when the run's maximum arrived (ms), -1 before
    QLabel* run_status_ = nullptr;
    std::map<QWidget*, QWidget*> pickers_;  // path field → its "选择..." button
    int progress_max_number_ = 0;
    bool progress_max_is_set_ = false;
    std::unique_ptr<RunThread> run_thread_;
    QPointer<ReviewDialog> review_;
    // The run id of the project's last run when it did not end; empty otherwise.
    QString unfinished_run_;
    bool closing_ = false;  // the window closes: a run that ends now is not reviewed
};

}  // namespace zelvo
