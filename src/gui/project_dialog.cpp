#include "project_dialog.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QThread>

#include "app/console_log.h"
#include "app/stored_keys.h"
#include "journal/resume_gate.h"
#include "journal/retry_gate.h"
#include "journal/run_history.h"
#include "journal/run_results.h"
#include "login_dialog.h"
#include "message_box.h"
#include "orders/order_registry.h"
#include "project/project_list.h"
#include "project_file_dialogs.h"
#include "project_form_bindings.h"
#include "project_log_panel.h"
#include "replace_rules_page.h"
#include "run_history_dialog.h"
#include "tasks/plan_apply_task.h"
#include "tasks/undo_run_task.h"
#include "ui_project_dialog.h"

namespace zelvo {

namespace {

ProjectDialog::RunnerFactory& runner_factory() {
    static ProjectDialog::RunnerFactory f;
    return f;
}

std::function<qint64()>& time_source() {
    static std::function<qint64()> f;
    return f;
}
qint64 now_ms() { return time_source() ? time_source()() : QDateTime::currentMSecsSinceEpoch(); }

// "预计剩余" of the run status: seconds, minutes or hours as they fit.
QString left_text(qint64 ms) {
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60) return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < 3600) return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// The kind of a past run as the run history names it.
QString run_kind_text(const RunSummary& run) {
    if (run.kind == QLatin1String("apply")) return QStringLiteral("应用计划");
    if (run.kind == QLatin1String("resume")) return QStringLiteral("继续运行");
    if (run.kind == QLatin1String("retry")) return QStringLiteral("重试失败");
    if (run.kind == QLatin1String("undo"))
        return run.mode == QLatin1String("dry") ? QStringLiteral("模拟撤销")
                                                : QStringLiteral("撤销");
    return run.mode == QLatin1String("dry") ? QStringLiteral("模拟运行") : QStringLiteral("运行");
}

// A run's start as the log shows times: local time. The journal keeps UTC.
QString shown_start(const QString& started) {
    const QDateTime utc = QDateTime::fromString(started, Qt::ISODateWithMs);
    if (!utc.isValid()) return started;
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString run_state_text(const RunSummary& run) {
    if (!run.ended) return QStringLiteral("未结束");
    return run.end_code == 1 ? QStringLiteral("完成") : QStringLiteral("中止");
}

// The items' outcomes; a run that has not ended has no final counts yet.
QString run_counts_text(const RunSummary& run) {
    if (!run.ended) return QString();
    if (run.mode == QLatin1String("dry"))
        return QStringLiteral("将写入 %1，无改动 %2，跳过 %3，失败 %4")
            .arg(run.planned)
            .arg(run.unchanged)
            .arg(run.skipped)
            .arg(run.failed);
    return QStringLiteral("完成 %1，无改动 %2，跳过 %3，失败 %4")
        .arg(run.done)
        .arg(run.unchanged)
        .arg(run.skipped)
        .arg(run.failed);
}

const QString& title_error() {
    static const QString t = QStringLiteral("错误");
    return t;
}
const QString& title_confirm() {
    static const QString t = QStringLiteral("确认");
    return t;
}

const QString& workbook_filter() {
    static const QString f = QStringLiteral("Excel 工作薄(*.xlsx *.xls)");
    return f;
}
const QString& list_filter() {
    static const QString f = QStringLiteral(
        "所有支持类型(*.xlsx *.xls *.txt);;Excel 工作薄(*.xlsx *.xls);;文本文件(*.txt)");
    return f;
}

// Text of a key as a combo item or field shows it: whole numbers in decimal,
// text as it is.
QString shown_number(const ProjectRecord::Json& j, const char* key) {
    if (!j.contains(key)) return QString();
    const auto& v = j[key];
    if (v.is_number_integer()) return QString::number(v.get<long long>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d)))
            return QString::number(static_cast<long long>(d));
        return QString::number(d);
    }
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString();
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
    ui_->tab_set->addTab(new ReplaceRulesPage, QStringLiteral("替换"));
    project_run_.set_journal_folder(settings_.base_folder());
    setWindowIcon(QIcon(QStringLiteral(":/icon/res/ico.png")));
    // A project dialog is a window of its own beside the main window.
    setWindowFlags(windowFlags() | Qt::Window | Qt::WindowMinMaxButtonsHint);
    log_panel_ = new ProjectLogPanel(ui_->text_log, this);
    log_panel_->set_echo_to_stdout(true);

    // A hint in a disabled field (a path during a run) is drawn like disabled
    // text, not like content.
    QPalette hints = palette();
    hints.setColor(QPalette::Disabled, QPalette::PlaceholderText,
                   hints.color(QPalette::Disabled, QPalette::Text));
    setPalette(hints);
    ui_->edit_template_name->setMinimumWidth(160);

    const ProjectRecord::Json* stored =
        project_id ? ProjectList(settings_.params()).record(*project_id) : nullptr;
    project_ = stored ? open_project_record(*stored) : new_project_record();

    connect_form();
    // After connect_form: the pages' widths include the path fields' room.
    make_pages_scroll();
    init_dialog();
    refresh_unfinished_run();
    update_run_buttons();

    // Under the progress bar: what the run waits for, and the time left.
    run_status_ = new QLabel(this);
    run_status_->setObjectName(QStringLiteral("label_run_status"));
    if (auto* box = qobject_cast<QBoxLayout*>(ui_->progress_run->parentWidget()->layout()))
        box->insertWidget(box->indexOf(ui_->progress_run) + 1, run_status_);
}

ProjectDialog::~ProjectDialog() {
    closing_ = true;
    stop_and_wait();
}

void ProjectDialog::set_runner_factory(RunnerFactory factory) {
    runner_factory() = std::move(factory);
}

void ProjectDialog::set_time_source(std::function<qint64()> now) { time_source() = std::move(now); }

template <typename T>
T* ProjectDialog::w(const char* name) const {
    T* widget = findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT_X(widget, "ProjectDialog", name);
    return widget;
}

void ProjectDialog::connect_form() {
    Ui::projectDialog& u = *ui_;
    connect(u.btn_apply, &QPushButton::clicked, this, [this] { button_apply(); });
    connect(u.btn_save, &QPushButton::clicked, this, [this] { button_save(); });
    connect(u.btn_close, &QPushButton::clicked, this, [this] { button_close(); });
    connect(u.edit_wikikey, &QLineEdit::textChanged, this, [this] { update_gui(); });
    connect(u.edit_name, &QLineEdit::textChanged, this, [this] { update_gui(); });
    connect(u.combo_order, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { change_order(ui_->combo_order->itemText(index)); });

    connect(u.radioButton_template_use_A1, &QRadioButton::clicked, this,
            [this] { template_name_mode_switch(0); });
    connect(u.radioButton_template_use_sheet_name, &QRadioButton::clicked, this,
            [this] { template_name_mode_switch(1); });
    connect(u.radioButton_template_cutsom, &QRadioButton::clicked, this, [this] {
        template_name_mode_switch(2);
        ui_->edit_template_name->setFocus();
    });
    connect(u.radioButton_load_namespace, &QRadioButton::clicked, this,
            [this] { load_mode_switch(0); });
    connect(u.radioButton_load_category, &QRadioButton::clicked, this,
            [this] { load_mode_switch(1); });
    connect(u.radioButton_load_smw, &QRadioButton::clicked, this, [this] { load_mode_switch(2); });
    connect(u.radioButton_load_excel_file, &QRadioButton::clicked, this,
            [this] { load_mode_switch(3); });
    connect(u.checkBox_text_subdir, &QCheckBox::clicked, this,
            [this](bool on) { check_text_subdir(on); });
    connect(u.checkBox_load_purge, &QCheckBox::clicked, this,
            [this](bool on) { check_load_purge(on); });
    connect(u.checkBox_load_save_title_list, &QCheckBox::clicked, this,
            [this](bool on) { check_load_save_title_list(on); });
    connect(u.checkBox_load_analysis, &QCheckBox::clicked, this,
            [this](bool on) { check_load_analysis(on); });
    connect(u.checkBox_load_analysis_sync, &QCheckBox::clicked, this,
            [this](bool on) { check_load_analysis(on); });
    connect(u.checkBox_load_save, &QCheckBox::clicked, this,
            [this](bool on) { check_load_save(on); });
    connect(u.checkBox_load_save_sync, &QCheckBox::clicked, this,
            [this](bool on) { check_load_save(on); });
    connect(u.checkBox_load_save_template_compare, &QCheckBox::clicked, this,
            [this](bool on) { check_load_save_template_compare(on); });
    connect(u.toolButton_setup_load_analysis, &QToolButton::clicked, this,
            [this] { setup_load_analysis(); });
    connect(u.toolButton_setup_load_save, &QToolButton::clicked, this,
            [this] { setup_load_save(); });
    connect(u.pushButton_excel_create_template, &QPushButton::clicked, this,
            [this] { button_excel_create_template(); });
    connect(u.btn_run, &QPushButton::clicked, this, [this] { button_run(); });
    connect(u.btn_dry_run, &QPushButton::clicked, this, [this] { button_dry_run(); });
    connect(u.btn_resume, &QPushButton::clicked, this, [this] { button_resume(); });
    connect(u.btn_run_history, &QPushButton::clicked, this, [this] { button_run_history(); });
    connect(u.btn_stop, &QPushButton::clicked, this, [this] { button_stop(); });
    connect(u.btn_clear_log, &QPushButton::clicked, this, [this] { button_clear_log(); });
    connect(u.btn_save_log, &QPushButton::clicked, this, [this] { button_save_log(); });

    using K = ProjectFileDialogs::Kind;
    const QString pick_workbook = QStringLiteral("选择要上传的Excel文件");
    const QString pick_backup = QStringLiteral("选择Wikitext保存的目录");
    const QString pick_read = QStringLiteral("选择要读取的Excel文件");
    const QString pick_save = QStringLiteral("选择要保存的文件");
    const int folder = int(K::Folder), open = int(K::OpenFile), save = int(K::SaveFile);
    connect_picker("btn_template_path", "edit_template_file_path", open, pick_workbook,
                   workbook_filter(), "edit_wikitext_dir", BackupRule::Workbook);
    connect_picker("btn_wikitext_dir", "edit_wikitext_dir", folder, pick_backup, QString());
    connect_picker("btn_excel_path_json", "edit_excel_path_json", open, pick_workbook,
                   workbook_filter(), "edit_wikitext_dir_excel_json", BackupRule::Workbook);
    connect_picker("btn_excel_wikitext_dir_json", "edit_wikitext_dir_excel_json", folder,
                   pick_backup, QString());
    connect_picker("btn_excel_path", "edit_excel_path", open, pick_workbook, workbook_filter(),
                   "edit_wikitext_dir_2", BackupRule::Workbook);
    connect_picker("btn_wikitext_dir_2", "edit_wikitext_dir_2", folder, pick_backup, QString());
    connect_picker("pushButton_text_dir", "lineEdit_text_dir", folder,
                   QStringLiteral("选择需要上传Lua所在的目录"), QString(),
                   "lineEdit_text_wikitext_dir", BackupRule::Folder);
    connect_picker("pushButton_text_wikitext_dir", "lineEdit_text_wikitext_dir", folder,
                   pick_backup, QString());
    connect_picker("button_upload_dir", "edit_upload_dir", folder,
                   QStringLiteral("选择需要上传图片的目录"), QString());
    connect_picker("btn_del_path", "edit_del_path", open, pick_read, list_filter());
    connect_picker("btn_move_path", "edit_move_path", open, pick_read, workbook_filter());
    connect_picker("btn_redirect_excel_path", "edit_redirect_path", save,
                   QStringLiteral("选择保存的Excel文件"), workbook_filter());
    connect_picker("btn_load_excel_file", "edit_load_excel_file", open, pick_read, list_filter());
    connect_picker("btn_load_save_title_list", "edit_load_save_title_list", save, pick_save,
                   QStringLiteral("ANSI 文本文件(*.txt)"));
    connect_picker("btn_load_save_template", "edit_load_save_template", save, pick_save,
                   QStringLiteral("Excel 工作薄(*.xlsx)"));
    connect_picker("btn_load_save_template_compare", "edit_load_save_template_compare", folder,
                   pick_backup, QString());
    connect_picker("pushButton_load_save_dir", "lineEdit_load_save_dir", folder,
                   QStringLiteral("选择读取到的源代码文本保存的目录"), QString(),
                   "lineEdit_load_save_wikitext_dir", BackupRule::Folder);
    connect_picker("pushButton_load_save_wikitext_dir", "lineEdit_load_save_wikitext_dir", folder,
                   pick_backup, QString());

    connect_opener("btn_open_template_path", "edit_template_file_path");
    connect_opener("btn_open_folder_wikitext", "edit_wikitext_dir");
    connect_opener("btn_open_excel_path_json", "edit_excel_path_json");
    connect_opener("btn_open_folder_excel_wikitext_json", "edit_wikitext_dir_excel_json");
    connect_opener("btn_open_excel_file", "edit_excel_path");
    connect_opener("btn_open_folder_wikitext_2", "edit_wikitext_dir_2");
    connect_opener("pushButton_text_open_folder", "lineEdit_text_dir");
    connect_opener("pushButton_text_wikitext_open_folder", "lineEdit_text_wikitext_dir");
    connect_opener("btn_open_folder_upload", "edit_upload_dir");
    connect_opener("btn_del_file", "edit_del_path");
    connect_opener("btn_path_file", "edit_move_path");
    connect_opener("btn_open_redirect_excel_file", "edit_redirect_path");
    connect_opener("btn_open_load_excel_file", "edit_load_excel_file");
    connect_opener("btn_open_load_save_title_list", "edit_load_save_title_list");
    connect_opener("btn_open_load_save_template", "edit_load_save_template");
    connect_opener("btn_open_load_save_template_compare", "edit_load_save_template_compare");
    connect_opener("pushButton_load_save_open_folder", "lineEdit_load_save_dir");
    connect_opener("pushButton_load_save_wikitext_open_folder", "lineEdit_load_save_wikitext_dir");
}

// ---------------------------------------------------------------- loading

void ProjectDialog::init_dialog() {
    Ui::projectDialog& u = *ui_;
    // Every page but "基本" waits in the page store until an order needs it.
    for (int i = u.tab_set->count() - 1; i >= 1; --i) {
        tab_save_[u.tab_set->tabText(i)] = u.tab_set->widget(i);
        u.tab_set->removeTab(i);
    }
    u.tab_set->setCurrentIndex(0);

    init_progress();
    u.btn_save_log->setEnabled(false);

    set_text(u.edit_wikikey, "wikikey");
    set_text(u.edit_name, "name");
    set_text(u.edit_desc, "desc");

    fill_order_list();

    for (int i = 1; i <= 10; ++i) {
        u.combo_thread_num->addItem(QString::number(i));
        u.comboBox_sleep_time->addItem(QString::number(i));
    }
    const int thread_index =
        u.combo_thread_num->findText(shown_number(project_.json(), "thread_num"));
    u.combo_thread_num->setCurrentIndex(thread_index < 0 ? 0 : thread_index);
    const int sleep_index =
        u.comboBox_sleep_time->findText(shown_number(project_.json(), "sleep_time"));
    u.comboBox_sleep_time->setCurrentIndex(sleep_index < 0 ? 0 : sleep_index);

    u.lineEdit_timeout->setText(shown_number(project_.json(), "timeout"));
    set_text(u.edit_summary, "summary");
    set_text(u.edit_results_file, record_key::kResultsFile);

    show_order_keys(*this, project_);
    apply_enabling_rules();
    set_checked(u.check_auto_clear_log, "auto_clear_log");
    update_gui();

    for (int key : {int(Qt::CTRL | Qt::Key_Return), int(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (ui_->btn_save->isEnabled()) button_save();
        });
    }
}

void ProjectDialog::fill_order_list() {
    QComboBox* combo = ui_->combo_order;
    for (const OrderEntry& e : order_list()) combo->addItem(e.name);
    const OrderEntry* entry = find_order(project_.order());
    const int index = entry ? combo->findText(entry->name) : 0;
    combo->setCurrentIndex(index < 0 ? 0 : index);
    if (entry && !entry->curr_tab.isEmpty()) {
        for (int i = 0; i < ui_->tab_set->count(); ++i)
            if (ui_->tab_set->tabText(i) == entry->curr_tab) ui_->tab_set->setCurrentIndex(i);
    }
}

void ProjectDialog::set_text(QLineEdit* edit, const char* key) {
    edit->setText(project_.text(key));
}

void ProjectDialog::set_checked(QAbstractButton* box, const char* key) {
    box->setChecked(project_.flag(key));
}

// ---------------------------------------------------------------- pages

void ProjectDialog::change_order(const QString& name) {
    reset_order_pages(*this);
    apply_enabling_rules();
    QTabWidget* tabs = ui_->tab_set;
    for (int i = tabs->count() - 1; i >= 1; --i) tabs->removeTab(i);
    if (const OrderEntry* entry = find_order(name)) {
        for (const QString& title : entry->need_tab) {
            auto it = tab_save_.find(title);
            if (it != tab_save_.end()) tabs->addTab(it->second, title);
        }
    }
    update_gui();
}

void ProjectDialog::setup_load_analysis() {
    for (int i = 0; i < ui_->tab_set->count(); ++i)
        if (ui_->tab_set->tabText(i) == QStringLiteral("解析")) ui_->tab_set->setCurrentIndex(i);
}

void ProjectDialog::setup_load_save() {
    for (int i = 0; i < ui_->tab_set->count(); ++i)
        if (ui_->tab_set->tabText(i) == QStringLiteral("保存")) ui_->tab_set->setCurrentIndex(i);
}

// ---------------------------------------------------------------- enabling rules

void ProjectDialog::template_name_mode_switch(int mode) {
    ui_->edit_template_name->setEnabled(mode == 2);
}

void ProjectDialog::load_mode_switch(int mode) {
    Ui::projectDialog& u = *ui_;
    u.edit_load_namespace->setEnabled(mode == 0);
    u.edit_load_category->setEnabled(mode == 1);
    u.edit_load_smw->setEnabled(mode == 2);
    u.btn_load_excel_file->setEnabled(mode == 3);
    u.btn_open_load_excel_file->setEnabled(mode == 3);
}

void ProjectDialog::check_text_subdir(bool on) { ui_->checkBox_text_subpage->setEnabled(on); }

void ProjectDialog::check_load_purge(bool on) {
    ui_->radioButton_purge1->setEnabled(on);
    ui_->radioButton_purge2->setEnabled(on);
    ui_->spinBox_purge1->setEnabled(on);
}

void ProjectDialog::check_load_save_title_list(bool on) {
    ui_->btn_load_save_title_list->setEnabled(on);
    ui_->btn_open_load_save_title_list->setEnabled(on);
}

void ProjectDialog::check_load_save_template_compare(bool on) {
    ui_->btn_load_save_template_compare->setEnabled(on);
    ui_->btn_open_load_save_template_compare->setEnabled(on);
}

void ProjectDialog::check_load_analysis(bool on) {
    ui_->checkBox_load_analysis->setChecked(on);
    ui_->checkBox_load_analysis_sync->setChecked(on);
    ui_->toolButton_setup_load_analysis->setEnabled(on);
    ui_->groupBox_load_analysis_saveto->setEnabled(on);
    ui_->groupBox_load_analysis_wikitext->setEnabled(on);
}

void ProjectDialog::check_load_save(bool on) {
    ui_->checkBox_load_save->setChecked(on);
    ui_->checkBox_load_save_sync->setChecked(on);
    ui_->toolButton_setup_load_save->setEnabled(on);
    ui_->groupBox_load_save->setEnabled(on);
    ui_->groupBox_load_save_wikitext->setEnabled(on);
}

void ProjectDialog::apply_enabling_rules() {
    Ui::projectDialog& u = *ui_;
    template_name_mode_switch(u.radioButton_template_cutsom->isChecked() ? 2 : 0);
    const QRadioButton* modes[] = {u.radioButton_load_namespace, u.radioButton_load_category,
                                   u.radioButton_load_smw, u.radioButton_load_excel_file};
    for (int i = 0; i < 4; ++i)
        if (modes[i]->isChecked()) load_mode_switch(i);
    check_text_subdir(u.checkBox_text_subdir->isChecked());
    check_load_purge(u.checkBox_load_purge->isChecked());
    check_load_save_title_list(u.checkBox_load_save_title_list->isChecked());
    check_load_save_template_compare(u.checkBox_load_save_template_compare->isChecked());
    check_load_analysis(u.checkBox_load_analysis->isChecked());
    check_load_save(u.checkBox_load_save->isChecked());
}

// ---------------------------------------------------------------- record

ProjectRecord ProjectDialog::controls_to_record() const {
    const Ui::projectDialog& u = *ui_;
    ProjectRecord r;
    if (const auto id = project_.id()) r.set_id(*id);
    r.set_text(record_key::kWikikey, u.edit_wikikey->text().toUpper());
    r.set_text(record_key::kName, u.edit_name->text());
    r.set_text(record_key::kDesc, u.edit_desc->text());
    const QString order = u.combo_order->currentText();
    r.set_text(record_key::kOrder, order);
    r.set_integer(record_key::kThreadNum, u.combo_thread_num->currentText().toInt());
    r.set_integer(record_key::kSleepTime, u.comboBox_sleep_time->currentText().toInt());
    r.set_integer(record_key::kTimeout,
                  parse_whole_number(u.lineEdit_timeout->text()).value_or(30));
    r.set_text(record_key::kSummary, u.edit_summary->text());
    r.set_flag(record_key::kAutoClearLog, u.check_auto_clear_log->isChecked());
    r.set_text(record_key::kResultsFile, u.edit_results_file->text());

    read_order_keys(*this, order, r);
    return r;
}

bool ProjectDialog::button_apply() {
    if (running_) return false;
    ProjectRecord working = controls_to_record();
    BoxQuestions questions(this);
    // The main window's update_data keeps the record and writes the file.
    const ApplyResult result =
        project_run_.apply(working, questions, [this](ProjectRecord& record) -> Result<void> {
            project_ = record;
            if (update_data_) update_data_(project_);
            record = project_;
            return {};
        });
    for (const QString& key : result.check.changed_keys) show_order_key(*this, working, key);
    if (!result.ok) {
        show_field(working, result.check.focus_key);
        if (!result.check.message.isEmpty())
            MessageBox::critical(this, title_error(), result.check.message);
        return false;
    }
    // The record took 30 for a time-out that is no whole number; so does the field.
    if (!parse_whole_number(ui_->lineEdit_timeout->text()))
        ui_->lineEdit_timeout->setText(QStringLiteral("30"));
    return true;
}

void ProjectDialog::show_field(const ProjectRecord& record, const QString& key) {
    if (key.isEmpty()) return;
    Ui::projectDialog& u = *ui_;
    QWidget* field = nullptr;
    if (key == QLatin1String(record_key::kWikikey)) {
        field = u.edit_wikikey;
    } else if (key == QLatin1String(record_key::kName)) {
        field = u.edit_name;
    } else if (key == QLatin1String(record_key::kTimeout)) {
        field = u.lineEdit_timeout;
    } else if (key == QLatin1String(record_key::kOrder)) {
        field = u.combo_order;
    } else if (key == QLatin1String(record_key::kLoadModeText)) {
        // One key, four fields: the one of the chosen mode.
        QWidget* const fields[] = {u.edit_load_namespace, u.edit_load_category, u.edit_load_smw,
                                   u.btn_load_excel_file};
        const long long mode = record.integer(record_key::kLoadMode);
        field = fields[mode >= 0 && mode < 4 ? mode : 0];
    } else {
        field = order_key_widget(*this, record.order(), key);
    }
    if (!field) return;
    // The page that holds the field comes to the front first: a field on a
    // hidden page cannot take the focus.
    for (QWidget* w = field; w && w != u.tab_set; w = w->parentWidget()) {
        const int page = u.tab_set->indexOf(w);
        if (page < 0) continue;
        u.tab_set->setCurrentIndex(page);
        break;
    }
    // A path field is disabled (filled by its picker); its picker takes the focus.
    if (!field->isEnabled() || field->focusPolicy() == Qt::NoFocus) {
        if (QWidget* picker = picker_of(field)) field = picker;
    }
    field->setFocus();
}

void ProjectDialog::button_save() {
    if (button_apply()) close();
}

void ProjectDialog::button_close() { close(); }

void ProjectDialog::reject() {
    // Destroying a runner that is still going would end the program, so a
    // close during a run (frame button, Escape) asks first.
    if (running_) {
        if (MessageBox::question(this, title_confirm(),
                                 QStringLiteral("任务正在运行中，是否停止运行并关闭窗口？")) !=
            QMessageBox::Yes)
            return;
        closing_ = true;
        stop_and_wait();
    }
    QDialog::reject();
}

// ---------------------------------------------------------------- run

void ProjectDialog::button_run() { run_init(); }

void ProjectDialog::button_dry_run() { run_init(QString(), true); }

void ProjectDialog::button_excel_create_template() {
    if (MessageBox::question(this, title_confirm(),
                             QStringLiteral("是否要自动生成保存SMW属性用的模板？")) !=
        QMessageBox::Yes)
        return;
    run_init(create_template_action());
}

void ProjectDialog::run_init(const QString& order_once, bool dry_run) {
    RunSetup setup;
    setup.order_once = order_once;
    setup.dry_run = dry_run;
    run_init(std::move(setup));
}

void ProjectDialog::run_init(RunSetup setup) {
    if (running_) return;
    if (setup.stored) {
        project_run_.use_stored(project_);
    } else if (!button_apply()) {
        return;
    }
    closing_ = false;
    if (project_.flag(record_key::kAutoClearLog)) button_clear_log();
    init_progress();
    project_run_.start(setup.order_once, setup.dry_run, setup.header_extra);
    running_ = true;
    update_gui();
    run_main(setup);
}

void ProjectDialog::run_main(const RunSetup& setup) {
    const QString& order_once = setup.order_once;
    // The previous runner has sent its end code; let its thread finish.
    if (run_thread_) run_thread_->wait();
    run_thread_ = runner_factory()
                      ? runner_factory()(*this, order_once)
                      : std::make_unique<RunThread>(project_, settings_.cookie_jar(), order_once);
    RunThread* t = run_thread_.get();
    if (TaskRunner* core = t->runner()) {
        project_run_.attach(*core);
        core->set_write_gate(setup.gate);
        if (setup.task) core->set_task(setup.task);
    }
    // Ten workers can log thousands of lines a second: one notification per
    // batch keeps the event loop free for the window.
    t->set_batched(true);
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
    t->start();
}

void ProjectDialog::runner_reports() {
    if (!run_thread_) return;

    const std::vector<RunThread::Report> reports = run_thread_->take_reports();
    // Steps in a row become one advance: the bar and the title are redrawn
    // once per batch instead of once per finished command.
    int steps = 0;
    const auto advance = [&] {
        if (steps > 0) plus_progress(steps);
        steps = 0;
    };
    for (const RunThread::Report& r : reports) {
        switch (r.kind) {
            case RunThread::Report::Log:
                log(r.text);
                break;
            case RunThread::Report::ProgressPlus:
                steps += r.n;
                break;
            case RunThread::Report::ProgressSetMax:
                advance();
                set_progress_max(r.n);
                break;
            case RunThread::Report::ProgressPlusMax:
                advance();
                plus_progress_max(r.n);
                break;
            case RunThread::Report::Wait:
                advance();
                runner_waiting(r.text, r.n);
                break;
        }
    }
    advance();
}

void ProjectDialog::runner_end(int code) {
    runner_reports();
    on_run_end(code);
}

void ProjectDialog::button_stop() {
    ui_->btn_stop->setEnabled(false);
    project_run_.stop();
    if (run_thread_) run_thread_->stop();
}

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
    const auto& user = settings_.params()[settings_key::kUserinfo];
    const QString name = user.is_object() && user.contains("name") && user["name"].is_string()
                             ? QString::fromStdString(user["name"].get<std::string>())
                             : QString();
    LoginDialog dialog(this);
    dialog.set_renewal(name);
    dialog.exec();
    if (!dialog.result().value("status", false)) return nullptr;
    log(QStringLiteral("已重新登录，继续运行。"));
    return dialog.result_cookies();
}

void ProjectDialog::on_run_end(int code) {
    running_ = false;
    wait_text_.clear();
    update_run_status();
    project_run_.end(code, run_thread_ ? run_thread_->counts() : RunCounts{});
    if (run_thread_)
        ui_->progress_run->setToolTip(counts_line(project_run_.counts(), project_run_.dry_run()));
    refresh_unfinished_run();
    update_gui();
    if (project_run_.dry_run()) review_dry_run();
}

void ProjectDialog::review_dry_run() {
    const std::shared_ptr<RunJournal>& journal = project_run_.journal();
    // A window that closes during a dry run opens no review of it.
    if (!journal || journal->path().isEmpty() || closing_) return;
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
    if (running_) {
        MessageBox::warning(this, title_error(),
                            QStringLiteral("任务正在运行中，请等运行结束后再应用计划。"));
        return;
    }
    if (const Result<void> same = check_same_project(plan.header, project_); !same) {
        MessageBox::warning(this, title_error(), same.error());
        return;
    }
    RunSetup setup;
    setup.stored = true;
    setup.header_extra = apply_header_extra(plan);
    setup.task = [plan](TaskContext& ctx, const ProjectRecord& record) {
        return apply_plan(ctx, record, plan);
    };
    run_init(std::move(setup));
    if (running_) log(QStringLiteral("应用计划：%1 项").arg(plan.entries.size()));
}

// ------------------------------------------------------------ run history

void ProjectDialog::refresh_unfinished_run() {
    unfinished_run_.clear();
    if (!project_.id()) return;
    if (const std::optional<UnfinishedRun> last =
            find_unfinished_run(settings_.base_folder(), *project_.id()))
        unfinished_run_ = last->run_id;
}

void ProjectDialog::button_resume() {
    if (running_ || !project_.id()) return;
    const std::optional<UnfinishedRun> unfinished =
        find_unfinished_run(settings_.base_folder(), *project_.id());
    if (!unfinished) {
        MessageBox::warning(this, QStringLiteral("继续上次运行"),
                            QStringLiteral("上次运行已经完成，没有可以继续的运行。"));
        refresh_unfinished_run();
        update_run_buttons();
        return;
    }
    Result<ResumeSetup> resume = prepare_resume(settings_.base_folder(), *unfinished);
    if (!resume) {
        MessageBox::warning(this, title_error(), resume.error());
        return;
    }
    RunSetup setup;
    // The resumed run does what the unfinished one was doing.
    setup.order_once = resume->order_once;
    setup.header_extra = resume->header_extra;
    setup.gate = resume->gate;
    run_init(std::move(setup));
    if (!running_) return;
    log(resume->start_line);
    for (const QString& note : resume->notes) log(note);
}

void ProjectDialog::button_run_history() {
    if (!project_.id()) {
        MessageBox::warning(this, QStringLiteral("运行历史"),
                            QStringLiteral("项目尚未保存，还没有运行记录。"));
        return;
    }
    std::vector<RunHistoryRow> rows;
    for (const RunSummary& run :
         project_runs(settings_.base_folder(), project_id_key(*project_.id()))) {
        RunHistoryRow row;
        row.run_id = run.run_id;
        row.journal_path = run.path;
        row.started = shown_start(run.started);
        row.kind = run_kind_text(run);
        row.state = run_state_text(run);
        row.counts = run_counts_text(run);
        row.can_undo = run.mode == QLatin1String("real") && run.ended;
        row.has_failures = run.mode == QLatin1String("real") &&
                           (run.failed > 0 || !run.ended || run.end_code != 1);
        rows.push_back(std::move(row));
    }
    RunHistoryDialog history(std::move(rows), project_.name(), this);
    connect(&history, &RunHistoryDialog::open_journal_requested, this,
            [this](const QString& path) { open_path(path); });
    connect(&history, &RunHistoryDialog::open_results_requested, this,
            [this](const QString& path) { open_results_of(path); });
    // A run the history asks for starts once the history is closed.
    QString retry_path, undo_id;
    connect(&history, &RunHistoryDialog::retry_requested, &history, [&](const QString& path) {
        retry_path = path;
        history.accept();
    });
    connect(&history, &RunHistoryDialog::undo_requested, &history, [&](const QString& id) {
        undo_id = id;
        history.accept();
    });
    history.exec();
    if (!retry_path.isEmpty()) retry_failed_of(retry_path);
    if (!undo_id.isEmpty()) undo_run_of(undo_id);
}

void ProjectDialog::open_results_of(const QString& journal_path) {
    // Made from the journal on demand, beside it.
    QFileInfo journal(journal_path);
    const QString xlsx =
        journal.dir().filePath(journal.completeBaseName() + QStringLiteral(".xlsx"));
    if (const Result<void> written = write_run_results(journal_path, xlsx); !written) {
        MessageBox::warning(this, title_error(), written.error());
        return;
    }
    open_path(xlsx);
}

std::optional<JournalReading> ProjectDialog::read_own_journal(const QString& path) {
    Result<JournalReading> reading = read_journal_file(path);
    if (!reading) {
        MessageBox::warning(this, title_error(), reading.error());
        return std::nullopt;
    }
    if (const Result<void> same = check_same_project(reading->header, project_); !same) {
        MessageBox::warning(this, title_error(), same.error());
        return std::nullopt;
    }
    return std::move(*reading);
}

void ProjectDialog::retry_failed_of(const QString& journal_path) {
    if (running_) return;
    const std::optional<JournalReading> reading = read_own_journal(journal_path);
    if (!reading) return;
    const RunResults results = results_from_reading(*reading, QString());
    auto gate = std::make_shared<RetryGate>(results.rows);
    if (gate->size() == 0) {
        MessageBox::warning(this, QStringLiteral("只重试失败"),
                            QStringLiteral("该次运行没有失败或冲突的修改，无需重试。"));
        return;
    }
    RunSetup setup;
    setup.header_extra = RetryGate::header_extra(results.run.run_id);
    setup.gate = gate;
    const QString line = gate->start_line(results.run.run_id);
    run_init(std::move(setup));
    if (running_) log(line);
}

void ProjectDialog::undo_run_of(const QString& run_id) {
    if (running_) return;
    const QString path = QDir(RunJournal::folder(settings_.base_folder()))
                             .filePath(run_id + QStringLiteral(".jsonl"));
    std::optional<JournalReading> reading = read_own_journal(path);
    if (!reading) return;
    if (MessageBox::question(
            this, title_confirm(),
            QStringLiteral("是否撤销运行 %1 的修改？运行后已被他人修改的页面不会撤销。")
                .arg(run_id)) != QMessageBox::Yes)
        return;
    RunSetup setup;
    setup.stored = true;
    setup.header_extra = undo_header_extra(run_id);
    auto journal = std::make_shared<JournalReading>(std::move(*reading));
    auto later = std::make_shared<std::vector<JournalReading>>(
        resuming_runs(settings_.base_folder(), run_id));
    setup.task = [journal, later](TaskContext& ctx, const ProjectRecord& record) {
        return undo_run(ctx, record, *journal, *later);
    };
    run_init(std::move(setup));
}

void ProjectDialog::update_gui() {
    update_title();
    update_run_buttons();
    update_log_buttons();
}

void ProjectDialog::update_title() {
    const QString key = ui_->edit_wikikey->text().toUpper();
    const QString name = ui_->edit_name->text();
    QString state;
    if (!running_) {
        state = QStringLiteral("停止");
    } else if (!progress_max_is_set_) {
        state = QStringLiteral("运行初始化中");
    } else {
        const int value = ui_->progress_run->value();
        const int maximum = ui_->progress_run->maximum();
        const double percent = maximum > 0 ? double(value) / double(maximum) * 100.0 : 0.0;
        state = QStringLiteral(" %1 / %2 (%3%)")
                    .arg(value)
                    .arg(maximum)
                    .arg(QString::asprintf("%2.2f", percent));
    }
    setWindowTitle(QStringLiteral("%1 Wiki - %2 [%3]")
                       .arg(key.isEmpty() ? QStringLiteral("未知") : key,
                            name.isEmpty() ? QStringLiteral("未命名项目") : name, state));
}

void ProjectDialog::update_run_buttons() {
    Ui::projectDialog& u = *ui_;
    const bool idle = !running_;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{u.group_baseinfo, u.group_setup, u.btn_apply, u.btn_save,
                                         u.btn_close, u.check_auto_clear_log})
        widget->setEnabled(idle);
    if (running_) {
        u.btn_run->setEnabled(false);
        u.btn_dry_run->setEnabled(false);
        u.btn_resume->setEnabled(false);
        u.btn_run_history->setEnabled(false);
        u.btn_stop->setEnabled(true);
        return;
    }
    const bool runnable = !u.edit_wikikey->text().isEmpty() && !u.edit_name->text().isEmpty() &&
                          u.combo_order->currentIndex() > 0;
    u.btn_run->setEnabled(runnable);
    u.btn_dry_run->setEnabled(runnable);
    u.btn_resume->setEnabled(runnable && !unfinished_run_.isEmpty());
    u.btn_resume->setToolTip(unfinished_run_.isEmpty()
                                 ? QStringLiteral("上次运行已经结束，没有可继续的运行")
                                 : QStringLiteral("继续运行 %1：跳过已完成的修改，已发送但没有"
                                                  "答复的先在维基上核对")
                                       .arg(unfinished_run_));
    u.btn_run_history->setEnabled(true);
    u.btn_stop->setEnabled(false);
}

void ProjectDialog::update_log_buttons() {
    if (log_panel_->is_empty()) {
        ui_->btn_save_log->setEnabled(false);
        ui_->btn_clear_log->setEnabled(false);
        return;
    }
    ui_->btn_clear_log->setEnabled(true);
    ui_->btn_save_log->setEnabled(!running_);
}

void ProjectDialog::init_progress() {
    ui_->progress_run->setRange(0, 1);
    progress_max_number_ = 0;
    measure_from_ = -1;
    wait_text_.clear();
    set_progress(0);
    progress_max_is_set_ = false;
}

void ProjectDialog::set_progress_max(int n) {
    // The rate is measured from the first maximum: before it the run only
    // signs in and reads its input.
    if (!progress_max_is_set_ && running_) measure_from_ = now_ms();
    progress_max_number_ = n;
    ui_->progress_run->setRange(0, n);
    progress_max_is_set_ = true;
}

void ProjectDialog::plus_progress_max(int n) {
    if (!progress_max_is_set_) {
        set_progress_max(n);
        return;
    }
    progress_max_number_ += n;
    ui_->progress_run->setRange(0, progress_max_number_);
}

void ProjectDialog::plus_progress(int n) {
    QProgressBar* bar = ui_->progress_run;
    set_progress(qMin(bar->value() + n, bar->maximum()));
}

void ProjectDialog::set_progress(int n) {
    ui_->progress_run->setValue(n);
    update_title();
    update_run_status();
}

void ProjectDialog::runner_waiting(const QString& why, int seconds) {
    Q_UNUSED(seconds);
    wait_text_ = why.isEmpty() ? QString() : QStringLiteral("等待：") + why;
    update_run_status();
}

void ProjectDialog::update_run_status() {
    if (!run_status_) return;
    if (!running_) {
        run_status_->clear();
        return;
    }
    QStringList parts;
    if (!wait_text_.isEmpty()) parts << wait_text_;
    const qint64 value = ui_->progress_run->value();
    const qint64 maximum = ui_->progress_run->maximum();
    const qint64 elapsed = measure_from_ < 0 ? 0 : now_ms() - measure_from_;
    if (progress_max_is_set_ && value > 0 && value < maximum && elapsed > 0)
        parts << QStringLiteral("预计剩余 %1").arg(left_text(elapsed * (maximum - value) / value));
    run_status_->setText(parts.join(QStringLiteral("　")));
}

// ---------------------------------------------------------------- log

void ProjectDialog::log(const QString& text) {
    // Local time conversion is costly; a run logs thousands of lines a
    // second, so the stamp is made once per second.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != stamp_second_) {
        stamp_second_ = now;
        stamp_ = time_stamp();
    }
    // The panel echoes each line to standard output when it writes it.
    log_panel_->append(stamp_ + QLatin1Char(' ') + text);
}

void ProjectDialog::flush_log() { log_panel_->flush(); }

void ProjectDialog::button_clear_log() {
    log_panel_->clear();
    update_log_buttons();
}

void ProjectDialog::button_save_log() {
    const auto& params = settings_.params();
    QString folder;
    if (params.contains(settings_key::kLastLogPath) &&
        params[settings_key::kLastLogPath].is_string())
        folder = QString::fromStdString(params[settings_key::kLastLogPath].get<std::string>());
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder =
            params.contains(settings_key::kBasePath) && params[settings_key::kBasePath].is_string()
                ? QString::fromStdString(params[settings_key::kBasePath].get<std::string>())
                : QDir::currentPath();
    const QString name =
        QStringLiteral("%1_%2_%3.log")
            .arg(project_.wikikey(), project_.name(),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString path = ProjectFileDialogs::choose(
        this, {ProjectFileDialogs::Kind::SaveFile, QStringLiteral("选择保存的位置"),
               QDir(folder).filePath(name), QStringLiteral("日志文件(*.log *.txt)")});
    if (path.isEmpty()) return;

    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        const QByteArray bytes = log_panel_->plain_text().toUtf8();
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written) {
        MessageBox::critical(this, title_error(),
                             QStringLiteral("日志保存失败：%1\n%2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    static const QRegularExpression log_folder(QStringLiteral("^(.*)/.*?\\.log"));
    const QRegularExpressionMatch m = log_folder.match(path);
    if (m.hasMatch()) settings_.params()[settings_key::kLastLogPath] = m.captured(1).toStdString();
}

// ---------------------------------------------------------------- pickers

void ProjectDialog::connect_picker(const char* button, const char* field, int kind,
                                   const QString& title, const QString& filter,
                                   const char* backup_field, BackupRule rule) {
    QLineEdit* edit = w<QLineEdit>(field);
    QLineEdit* backup = backup_field ? w<QLineEdit>(backup_field) : nullptr;
    auto* picker = w<QPushButton>(button);
    connect(picker, &QPushButton::clicked, this,
            [=] { pick(edit, kind, title, filter, backup, rule); });
    pickers_[edit] = picker;
    setup_path_field(edit);
}

namespace {
// Wide enough for a folder and a file name of everyday length.
constexpr int kPathFieldWidth = 240;
}  // namespace

QWidget* ProjectDialog::picker_of(QWidget* field) const {
    const auto it = pickers_.find(field);
    return it == pickers_.end() ? nullptr : it->second;
}

void ProjectDialog::setup_path_field(QLineEdit* field) {
    field->setMinimumWidth(kPathFieldWidth);
    const auto show_path = [field](const QString& text) {
        field->setToolTip(QDir::toNativeSeparators(text));
        // The file name is the part that tells paths apart: keep the end in view.
        field->setCursorPosition(text.size());
    };
    connect(field, &QLineEdit::textChanged, field, show_path);
    show_path(field->text());
}

void ProjectDialog::make_pages_scroll() {
    // Each page sits in a scroll area: the dialog's height no longer follows
    // its tallest page, and a low screen scrolls the page instead of pushing
    // the bottom buttons off it.
    QTabWidget* tabs = ui_->tab_set;
    for (int i = 0; i < tabs->count(); ++i) {
        const QString text = tabs->tabText(i);
        QWidget* page = tabs->widget(i);
        tabs->removeTab(i);
        auto* scroll = new QScrollArea;
        scroll->setObjectName(page->objectName() + QStringLiteral("_scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        // Only the height scrolls: the page keeps the width it needs, with
        // room for the vertical bar.
        scroll->setMinimumWidth(page->minimumSizeHint().width() +
                                scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        tabs->insertTab(i, scroll, text);
    }
}

void ProjectDialog::connect_opener(const char* button, const char* field) {
    QLineEdit* edit = w<QLineEdit>(field);
    connect(w<QPushButton>(button), &QPushButton::clicked, this, [=] { open_path(edit->text()); });
}

void ProjectDialog::pick(QLineEdit* field, int kind, const QString& title, const QString& filter,
                         QLineEdit* backup, BackupRule rule) {
    const auto k = static_cast<ProjectFileDialogs::Kind>(kind);
    const QString start = field->text().isEmpty() ? get_default_path() : field->text();
    const QString chosen = ProjectFileDialogs::choose(this, {k, title, start, filter});
    if (chosen.isEmpty()) return;
    set_default_path(chosen, k != ProjectFileDialogs::Kind::Folder);
    field->setText(chosen);
    if (!backup || !backup->text().isEmpty()) return;
    if (rule == BackupRule::Workbook) {
        // A workbook name without an extension has no folder part to go by.
        static const QRegularExpression has_folder(QStringLiteral("^(.*)/.*?\\.[^\\.]*"));
        if (has_folder.match(chosen).hasMatch())
            backup->setText(default_backup_folder_for_workbook(chosen));
    } else if (rule == BackupRule::Folder) {
        backup->setText(default_backup_folder_in(chosen));
    }
}

QString ProjectDialog::get_default_path() const {
    const QString last = project_.text(record_key::kLastDir);
    if (!last.isEmpty() && QFileInfo::exists(last)) return last;
    return QDir::currentPath();
}

void ProjectDialog::set_default_path(const QString& path, bool is_file) {
    if (!is_file) {
        project_.set_text(record_key::kLastDir, path);
        store_last_dir();
        return;
    }
    static const QRegularExpression folder_part(QStringLiteral("^(.*)/.*?\\.[^\\.]*"));
    const QRegularExpressionMatch m = folder_part.match(path);
    if (!m.hasMatch()) {
        write_stdout_line(QStringLiteral("设置上次目录出错：%1")
                              .arg(QStringLiteral("路径中没有目录部分：") + path));
        return;
    }
    project_.set_text(record_key::kLastDir, m.captured(1));
    store_last_dir();
}

void ProjectDialog::store_last_dir() {
    // project_ is the dialog's own copy; the folder must also reach the
    // record the main window keeps, or it is lost with the dialog. Only the
    // folder goes there: other changes wait for Apply. A project never
    // applied has no stored record yet.
    const auto id = project_.id();
    if (!id) return;
    auto& params = settings_.params();
    const auto all = params.find(settings_key::kAlldata);
    if (all == params.end() || !all->is_object()) return;
    const auto stored = all->find(project_id_key(*id).toStdString());
    if (stored == all->end() || !stored->is_object()) return;
    (*stored)[record_key::kLastDir] = project_.text(record_key::kLastDir).toStdString();
    settings_.write();
}

void ProjectDialog::open_path(const QString& path) {
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        // Without a handler the user can still open it by hand from here.
        if (!ProjectFileDialogs::open_with_desktop(path))
            MessageBox::warning(this, QStringLiteral("提示"),
                                QStringLiteral("系统没有可以打开它的程序，请手动打开：\n%1")
                                    .arg(QDir::toNativeSeparators(path)));
        return;
    }
    MessageBox::critical(this, title_error(), QStringLiteral("指定的目标不存在，请检查！"));
}

}  // namespace zelvo
