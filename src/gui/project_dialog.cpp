/*
 * Edits one project record in a window and runs its order on a worker thread. The fields become a
 * record in button_apply, which checks it, keeps it in project_ and hands it to the main window.
 * Runs, dry runs, resumes and reviewed plans all come together in start_run, which applies or
 * takes the stored record and lets run_main build and start the RunThread. The thread reports back
 * through queued signals to the panel, and runner_end closes the run and unlocks the form. A
 * thread must have ended before its RunThread is replaced or destroyed, so closing goes through
 * stop_and_wait.
 */
#include "project_dialog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPalette>
#include <QShortcut>
#include <QThread>

#include "app/stored_keys.h"
#include "login_dialog.h"
#include "message_box.h"
#include "orders/order_registry.h"
#include "project/project_list.h"
#include "project_form.h"
#include "project_form_bindings.h"
#include "project_order_pages.h"
#include "project_pickers.h"
#include "project_run_history.h"
#include "project_run_panel.h"
#include "ui_project_dialog.h"

namespace zelvo {

namespace {

// While this is empty, run_main builds a RunThread itself; a function set here supplies the runner
// in its place.
ProjectDialog::RunnerFactory& runner_factory() {
    static ProjectDialog::RunnerFactory f;
    return f;
}

const QString& title_error() {
    static const QString t = QStringLiteral("错误");
    return t;
}
const QString& title_confirm() {
    static const QString t = QStringLiteral("确认");
    return t;
}

// Answers validation's questions with message boxes over the dialog.
class BoxQuestions : public ValidationQuestions {
public:
    explicit BoxQuestions(QWidget* parent) : parent_(parent) {}
    bool ask(const QString& title, const QString& text) override {
        return MessageBox::question(parent_, title, text) == QMessageBox::Yes;
    }
    void show_error(const QString& text) override {
        MessageBox::critical(parent_, title_error(), text);
    }

private:
    QWidget* parent_;
};

}  // namespace

// ---------------------------------------------------------------- building

ProjectDialog::ProjectDialog(AppSettings& settings, std::optional<double> project_id,
                             UpdateData update_data, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::projectDialog>()),
      settings_(settings),
      update_data_(std::move(update_data)),
      project_run_([this](const QString& line) { log(line); }) {
    ui_->setupUi(this);
    // The pages made in code join the form's before anything binds to it.
    ProjectOrderPages::add_code_pages(*ui_);
    // The same base folder that decide_run is given.
    project_run_.set_journal_folder(settings_.base_folder());
    setWindowIcon(QIcon(QStringLiteral(":/icon/res/ico.png")));
    // A project dialog is a window of its own beside the main window.
    setWindowFlags(windowFlags() | Qt::Window | Qt::WindowMinMaxButtonsHint);

    // A hint in a disabled field (a path during a run) is drawn like disabled
    // text, not like content.
    QPalette hints = palette();
    hints.setColor(QPalette::Disabled, QPalette::PlaceholderText,
                   hints.color(QPalette::Disabled, QPalette::Text));
    setPalette(hints);
    ui_->edit_template_name->setMinimumWidth(160);

    // An id without a record in the list gives null and opens as a new project, just as no id
    // does.
    const ProjectRecord::Json* stored =
        project_id ? ProjectList(settings_.params()).record(*project_id) : nullptr;
    project_ = stored ? open_project_record(*stored) : new_project_record();

    // project_run_ already holds a callback to log(), and log() and is_running() both go through
    // panel_. The panel is therefore made before the parts below, which may log or ask for the run
    // state.
    panel_ = new ProjectRunPanel(
        {ui_->progress_run, ui_->text_log, ui_->btn_clear_log, ui_->btn_save_log}, settings_, this);
    connect(panel_, &ProjectRunPanel::progress_changed, this, [this] { update_title(); });
    pages_ = new ProjectOrderPages(*ui_, *this);
    pickers_ = new ProjectPickers(*this, settings_, project_);
    // The form takes references to the pages and the pickers, so both have to exist by now.
    form_ = std::make_unique<ProjectForm>(*ui_, *this, *pages_, *pickers_);
    history_ = new ProjectRunHistory(
        *this, settings_, project_, [this](const RunStart& start) { return start_run(start); },
        [this](const QString& path) { pickers_->open_path(path); },
        [this](const QString& line) { log(line); });

    // Signals are connected before init_dialog fills the fields, so a load that changes the order
    // combo already runs change_order and shows the matching page.
    connect_form();
    pickers_->connect_all();
    pages_->build();
    init_dialog();
    // update_run_buttons reads the unfinished run from history_, so the refresh comes first; the
    // update_gui inside init_dialog ran before this value was looked up.
    history_->refresh_unfinished_run();
    update_run_buttons();
}

// Runs while the widgets and members still exist, which the end code delivered by stop_and_wait
// needs. closing_ is set first so that a dry run ending here opens no review window.
ProjectDialog::~ProjectDialog() {
    closing_ = true;
    stop_and_wait();
}

void ProjectDialog::set_runner_factory(RunnerFactory factory) {
    runner_factory() = std::move(factory);
}

void ProjectDialog::set_time_source(std::function<qint64()> now) {
    ProjectRunPanel::set_time_source(std::move(now));
}

// The panel's state counts, not the thread's: it changes in run_begins and run_ends. After the end
// code has been handled this is false although the thread may still be winding down, which is why
// run_main waits for it.
bool ProjectDialog::is_running() const { return panel_->running(); }

void ProjectDialog::connect_form() {
    Ui::projectDialog& u = *ui_;
    connect(u.btn_apply, &QPushButton::clicked, this, [this] { button_apply(); });
    connect(u.btn_save, &QPushButton::clicked, this, [this] { button_save(); });
    connect(u.btn_close, &QPushButton::clicked, this, [this] { button_close(); });
    connect(u.edit_wikikey, &QLineEdit::textChanged, this, [this] { update_gui(); });
    connect(u.edit_name, &QLineEdit::textChanged, this, [this] { update_gui(); });
    // The overload is named because Qt 5 has a second currentIndexChanged that carries a string.
    connect(u.combo_order, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { change_order(ui_->combo_order->itemText(index)); });
    connect(u.pushButton_excel_create_template, &QPushButton::clicked, this,
            [this] { button_excel_create_template(); });
    connect(u.btn_run, &QPushButton::clicked, this, [this] { button_run(); });
    connect(u.btn_dry_run, &QPushButton::clicked, this, [this] { button_dry_run(); });
    connect(u.btn_resume, &QPushButton::clicked, this, [this] { button_resume(); });
    connect(u.btn_run_history, &QPushButton::clicked, this, [this] { button_run_history(); });
    connect(u.btn_stop, &QPushButton::clicked, this, [this] { button_stop(); });
    connect(u.btn_clear_log, &QPushButton::clicked, this, [this] { button_clear_log(); });
    connect(u.btn_save_log, &QPushButton::clicked, this, [this] { button_save_log(); });
}

// ---------------------------------------------------------------- loading

void ProjectDialog::init_dialog() {
    form_->load(project_);
    update_gui();
    // The main Return key and the Enter key of the number pad have different codes, so each gets
    // its own shortcut.
    for (int key : {int(Qt::CTRL | Qt::Key_Return), int(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // update_run_buttons disables Save during a run, and the shortcut has to respect that,
            // since it does not pass through the button.
            if (ui_->btn_save->isEnabled()) button_save();
        });
    }
}

// ---------------------------------------------------------------- pages

void ProjectDialog::change_order(const QString& name) {
    pages_->show_order(name);
    update_gui();
}

void ProjectDialog::setup_load_analysis() { pages_->show_page(QStringLiteral("解析")); }

void ProjectDialog::setup_load_save() { pages_->show_page(QStringLiteral("保存")); }

// ---------------------------------------------------------------- record

bool ProjectDialog::button_apply() {
    if (is_running()) return false;
    // The fields are read into a separate record. In this method project_ is assigned only in the
    // callback given to apply, so a record that is refused before the callback leaves project_ as
    // it was.
    ProjectRecord working = form_->read(project_);
    BoxQuestions questions(this);
    // The main window's update_data keeps the record and writes the file.
    const ApplyResult result =
        project_run_.apply(working, questions, [this](ProjectRecord& record) -> Result<void> {
            // project_ itself is handed to update_data_, because the main window draws an id into
            // a record that has none. The id thus stays in project_, and copying it back gives the
            // caller's record the same id.
            project_ = record;
            if (update_data_) update_data_(project_);
            record = project_;
            return {};
        });
    // Done before the result is looked at, so that values changed by the check show in the fields
    // even when the record is refused.
    for (const QString& key : result.check.changed_keys) show_order_key(*this, working, key);
    if (!result.ok) {
        form_->show_field(working, result.check.focus_key);
        // Without a message there is no box, but the focus has still moved to the field in
        // question.
        if (!result.check.message.isEmpty())
            MessageBox::critical(this, title_error(), result.check.message);
        return false;
    }
    // The record took 30 for a time-out that is no whole number; so does the field.
    if (!parse_whole_number(ui_->lineEdit_timeout->text()))
        ui_->lineEdit_timeout->setText(QStringLiteral("30"));
    return true;
}

void ProjectDialog::button_save() {
    // After a refused Apply the window stays open with the input still in it.
    if (button_apply()) close();
}

void ProjectDialog::button_close() { close(); }

// QDialog's close event calls reject() on a visible dialog, so close() from Save and Close arrives
// here too. Returning without QDialog::reject() keeps the window open. The main window stops the
// run before it calls close(), so its own closing does not raise this question.
void ProjectDialog::reject() {
    // Destroying a runner that is still going would end the program, so a
    // close during a run (frame button, Escape) asks first.
    if (is_running()) {
        if (MessageBox::question(this, title_confirm(),
                                 QStringLiteral("任务正在运行中，是否停止运行并关闭窗口？")) !=
            QMessageBox::Yes)
            return;
        // Must be set before the wait: stop_and_wait delivers the end code at once, and
        // review_dry_run checks this flag then.
        closing_ = true;
        stop_and_wait();
    }
    QDialog::reject();
}

// ---------------------------------------------------------------- run

void ProjectDialog::button_run() { run_request(RunRequest::order()); }

void ProjectDialog::button_dry_run() { run_request(RunRequest::order(QString(), true)); }

void ProjectDialog::button_excel_create_template() {
    if (MessageBox::question(this, title_confirm(),
                             QStringLiteral("是否要自动生成保存SMW属性用的模板？")) !=
        QMessageBox::Yes)
        return;
    run_request(RunRequest::order(create_template_action()));
}

void ProjectDialog::run_request(const RunRequest& request) {
    if (is_running()) return;
    // Decided on project_, the record of the last Apply, not on unsaved input in the fields; those
    // are applied later, in start_run. Notes are logged even when the request is refused.
    const RunDecision decision = decide_run(request, project_, settings_.base_folder());
    for (const QString& note : decision.notes) log(note);
    if (!decision) {
        MessageBox::warning(this, title_error(), refusal_text(decision.refusal));
        return;
    }
    start_run(*decision.start);
}

// The common entry of all runs. A start marked as stored uses project_ as it stands; any other
// applies the form first, so the run works with what the fields show, and a refused Apply starts
// nothing.
bool ProjectDialog::start_run(const RunStart& start) {
    if (is_running()) return false;
    if (start.stored) {
        project_run_.use_stored(project_);
    } else if (!button_apply()) {
        return false;
    }
    // An earlier close may have left this set, which would suppress the review of a new dry run.
    closing_ = false;
    // Cleared before the run begins, so that the lines logged by start() below are kept.
    if (project_.flag(record_key::kAutoClearLog)) button_clear_log();
    panel_->run_begins();
    start.start(project_run_, [this](const QString& line) { log(line); });
    // Comes after run_begins, because the buttons and fields are locked according to the panel's
    // state.
    update_gui();
    run_main(start);
    return true;
}

void ProjectDialog::run_main(const RunStart& start) {
    const QString& order_once = start.order_once;
    // The previous runner has sent its end code; let its thread finish.
    if (run_thread_) run_thread_->wait();
    // The assignment destroys the previous RunThread, hence the wait above.
    run_thread_ = runner_factory()
                      ? runner_factory()(*this, order_once)
                      : std::make_unique<RunThread>(project_, settings_.cookie_jar(), order_once);
    RunThread* t = run_thread_.get();
    // A runner may have no TaskRunner, and then there is nothing to attach. Attaching happens
    // before start(), while the core is not yet working.
    if (TaskRunner* core = t->runner()) start.attach(project_run_, *core);
    // Ten workers can log thousands of lines a second: one notification per
    // batch keeps the event loop free for the window.
    t->set_batched(true);
    // Queued, so that the slots run in the interface thread, where widgets may be touched.
    // stop_and_wait relies on this too: it delivers these calls by hand once the thread has ended.
    connect(t, &RunThread::reports_ready, this, &ProjectDialog::runner_reports,
            Qt::QueuedConnection);
    connect(t, &RunThread::signal_end, this, &ProjectDialog::runner_end, Qt::QueuedConnection);
    connect(t, &RunThread::signal_log, this, &ProjectDialog::runner_log, Qt::QueuedConnection);
    connect(t, &RunThread::wait_signal, this, &ProjectDialog::runner_waiting, Qt::QueuedConnection);
    connect(t, &RunThread::progress_max_signal, this, &ProjectDialog::set_progress_max,
            Qt::QueuedConnection);
    connect(t, &RunThread::progress_plus_max_signal, this, &ProjectDialog::plus_progress_max,
            Qt::QueuedConnection);
    connect(t, &RunThread::progress_plus_signal, this, &ProjectDialog::plus_progress,
            Qt::QueuedConnection);
    t->set_renewer(this, [this] { return renew_sign_in(); });
    // Started last, so that the connections, the batch mode and the renewer are in place before
    // the first report can be sent.
    t->start();
}

void ProjectDialog::runner_reports() {
    if (run_thread_) panel_->take(run_thread_->take_reports());
}

void ProjectDialog::runner_end(int code) {
    // Takes the reports still in the batch first, so the last log lines and progress steps reach
    // the panel before the run is closed.
    runner_reports();
    on_run_end(code);
}

void ProjectDialog::runner_waiting(const QString& why, int seconds) {
    Q_UNUSED(seconds);
    panel_->waiting(why);
}

void ProjectDialog::set_progress_max(int n) { panel_->set_progress_max(n); }
void ProjectDialog::plus_progress_max(int n) { panel_->plus_progress_max(n); }
void ProjectDialog::plus_progress(int n) { panel_->plus_progress(n); }

void ProjectDialog::button_stop() {
    // Greyed at once against a second click. Nothing is waited for here; the window leaves its
    // running state later, when runner_end arrives.
    ui_->btn_stop->setEnabled(false);
    project_run_.stop();
    if (run_thread_) run_thread_->stop();
}

// The main window finds this method by its name and empty parameter list through the meta-object
// and calls it before closing the dialog. Renaming it or adding a parameter would make that lookup
// fail silently, and the run would no longer be stopped there. Without a thread it returns at
// once, and calling it again after the end is harmless.
void ProjectDialog::stop_and_wait() {
    if (!run_thread_) return;
    run_thread_->stop_and_wait();
    // Deliver what the runner sent before it ended, its end code included,
    // so that the dialog leaves its running state now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

CookieJarPtr ProjectDialog::renew_sign_in() {
    // The lines the run logged so far, the expiry line included, come first.
    runner_reports();
    // After a logout the user entry is an empty object, and a missing entry reads as null; both
    // give an empty name instead of an exception from get.
    const auto& user = settings_.params()[settings_key::kUserinfo];
    const QString name = user.is_object() && user.contains("name") && user["name"].is_string()
                             ? QString::fromStdString(user["name"].get<std::string>())
                             : QString();
    LoginDialog dialog(this);
    dialog.set_renewal(name);
    dialog.exec();
    // A result without "status" counts as not signed in, and the runner gets a null jar. On
    // success the new jar is only returned to the runner; this method does not put it into
    // settings_.
    if (!dialog.result().value("status", false)) return nullptr;
    log(QStringLiteral("已重新登录，继续运行。"));
    return dialog.result_cookies();
}

// The order matters: run_ends clears the running state that update_gui reads, end() takes over the
// counts that the tooltip shows, and the unfinished run is looked up again before the Resume
// button is set from it. The review comes last, when the form is already unlocked.
void ProjectDialog::on_run_end(int code) {
    panel_->run_ends();
    project_run_.end(code, run_thread_ ? run_thread_->counts() : RunCounts{});
    if (run_thread_)
        ui_->progress_run->setToolTip(counts_line(project_run_.counts(), project_run_.dry_run()));
    history_->refresh_unfinished_run();
    update_gui();
    if (project_run_.dry_run()) review_dry_run();
}

void ProjectDialog::review_dry_run() {
    const std::shared_ptr<RunJournal>& journal = project_run_.journal();
    // A window that closes during a dry run opens no review of it.
    if (!journal || journal->path().isEmpty() || closing_) return;
    // The plan is read back from the journal file of the dry run. A failure goes to the log
    // without a box, and a plan without entries opens no window.
    Result<RunPlan> plan = read_plan_file(journal->path());
    if (!plan) {
        log(QStringLiteral("[错误] ") + plan.error());
        return;
    }
    if (plan->entries.empty()) return;
    // One review at a time: a newer dry run replaces the older window.
    if (review_) review_->close();
    auto* review = new ReviewDialog(std::move(*plan), this);
    review->setAttribute(Qt::WA_DeleteOnClose);
    connect(review, &QDialog::accepted, this,
            [this, review] { apply_reviewed_plan(review->reviewed_plan()); });
    review_ = review;
    // Beside the project window, like the project windows beside the main one.
    review->show();
}

void ProjectDialog::apply_reviewed_plan(const RunPlan& plan) {
    // The review window does not block the project window, so another run may have been started
    // since it opened.
    if (is_running()) {
        MessageBox::warning(this, title_error(),
                            QStringLiteral("任务正在运行中，请等运行结束后再应用计划。"));
        return;
    }
    // The plan is copied into shared ownership, because the review window holding the original
    // deletes itself on closing while the run may still need the plan.
    const RunDecision decision =
        decide_run(RunRequest::apply(std::make_shared<const RunPlan>(plan)), project_,
                   settings_.base_folder());
    for (const QString& note : decision.notes) log(note);
    if (!decision) {
        MessageBox::warning(this, title_error(), refusal_text(decision.refusal));
        return;
    }
    // Logged after start_run, which may clear the log first; written earlier, the line could be
    // lost.
    if (start_run(*decision.start)) log(QStringLiteral("应用计划：%1 项").arg(plan.entries.size()));
}

// ------------------------------------------------------------ run history

void ProjectDialog::button_resume() {
    if (is_running()) return;
    // A run that starts refreshes the buttons in start_run; when resume() returns false, it is
    // done here.
    if (!history_->resume()) update_run_buttons();
}

void ProjectDialog::button_run_history() {
    if (is_running()) return;
    history_->show_history();
}

// ---------------------------------------------------------------- state

void ProjectDialog::update_gui() {
    update_title();
    update_run_buttons();
    panel_->update_log_buttons();
}

void ProjectDialog::update_title() {
    // Upper case is for the title only; the field keeps its text. Key "abc" with an empty name
    // gives "ABC Wiki - 未命名项目 [...]", with the panel's state text in the brackets. As that text
    // changes during a run, progress_changed calls this as well.
    const QString key = ui_->edit_wikikey->text().toUpper();
    const QString name = ui_->edit_name->text();
    setWindowTitle(QStringLiteral("%1 Wiki - %2 [%3]")
                       .arg(key.isEmpty() ? QStringLiteral("未知") : key,
                            name.isEmpty() ? QStringLiteral("未命名项目") : name,
                            panel_->state_text()));
}

void ProjectDialog::update_run_buttons() {
    Ui::projectDialog& u = *ui_;
    const bool running = is_running();
    // Locked during a run so that the record cannot be edited under it. The window can still be
    // closed by its frame or Escape, where reject() asks first.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{u.group_baseinfo, u.group_setup, u.btn_apply, u.btn_save,
                                         u.btn_close, u.check_auto_clear_log})
        widget->setEnabled(!running);
    if (running) {
        u.btn_run->setEnabled(false);
        u.btn_dry_run->setEnabled(false);
        u.btn_resume->setEnabled(false);
        u.btn_run_history->setEnabled(false);
        u.btn_stop->setEnabled(true);
        return;
    }
    const QString& unfinished = history_->unfinished_run();
    // A run needs a key, a name and a chosen order. Index 0, the first entry of the combo, does
    // not count as an order, nor does -1, no selection.
    const bool runnable = !u.edit_wikikey->text().isEmpty() && !u.edit_name->text().isEmpty() &&
                          u.combo_order->currentIndex() > 0;
    u.btn_run->setEnabled(runnable);
    u.btn_dry_run->setEnabled(runnable);
    // Resume needs both a runnable form and an unfinished run; the tooltip tells which run it
    // would continue.
    u.btn_resume->setEnabled(runnable && !unfinished.isEmpty());
    u.btn_resume->setToolTip(unfinished.isEmpty()
                                 ? QStringLiteral("上次运行已经结束，没有可继续的运行")
                                 : QStringLiteral("继续运行 %1：跳过已完成的修改，已发送但没有"
                                                  "答复的先在维基上核对")
                                       .arg(unfinished));
    u.btn_run_history->setEnabled(true);
    u.btn_stop->setEnabled(false);
}

// ---------------------------------------------------------------- log

void ProjectDialog::log(const QString& text) { panel_->log(text); }

void ProjectDialog::flush_log() { panel_->flush_log(); }

void ProjectDialog::button_clear_log() { panel_->clear_log(); }

// Key and name come from project_, the last applied record, so unsaved edits in the two fields are
// not used.
void ProjectDialog::button_save_log() { panel_->save_log(project_.wikikey(), project_.name()); }

}  // namespace zelvo
