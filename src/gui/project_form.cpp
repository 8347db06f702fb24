/*
 * Moves a project's values between the record and the dialog's controls in both directions. load
 * fills the controls and keeps a pointer to the record, which its helpers read through; read
 * builds a fresh record from the controls and takes only the id from its base. The general keys
 * are handled here one by one, while the keys of an order go through the binding functions.
 * show_field goes from a key to its control and focuses it.
 */
#include "project_form.h"

#include <QLineEdit>

#include "orders/order_registry.h"
#include "project/project_validation.h"
#include "project_form_bindings.h"
#include "project_order_pages.h"
#include "project_pickers.h"
#include "ui_project_dialog.h"

namespace zelvo {

namespace {

// Text of a key as a combo item or field shows it: whole numbers in decimal,
// text as it is.
QString shown_number(const ProjectRecord::Json& j, const char* key) {
    // This test must come first, since operator[] on a const JSON object needs the key to exist. A
    // missing key shows as empty text, like a value of an unhandled type.
    if (!j.contains(key)) return QString();
    const auto& v = j[key];
    if (v.is_number_integer()) return QString::number(v.get<long long>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A whole number stored as a float, such as 3.0, shows as "3", so that findText in load
        // still matches it with an item.
        if (d == static_cast<double>(static_cast<long long>(d)))
            return QString::number(static_cast<long long>(d));
        return QString::number(d);
    }
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString();
}

}  // namespace

ProjectForm::ProjectForm(Ui::projectDialog& ui, QWidget& form, ProjectOrderPages& pages,
                         ProjectPickers& pickers)
    : ui_(ui), form_(form), pages_(pages), pickers_(pickers) {}

void ProjectForm::load(const ProjectRecord& record) {
    project_ = &record;
    Ui::projectDialog& u = ui_;
    set_text(u.edit_wikikey, "wikikey");
    set_text(u.edit_name, "name");
    set_text(u.edit_desc, "desc");

    fill_order_list();

    // Items are appended without clearing the lists, so a second load of the same form would list
    // 1 to 10 twice.
    for (int i = 1; i <= 10; ++i) {
        u.combo_thread_num->addItem(QString::number(i));
        u.comboBox_sleep_time->addItem(QString::number(i));
    }
    // A value with no matching item, such as 12 or a missing key, selects the first item, 1.
    const int thread_index =
        u.combo_thread_num->findText(shown_number(project_->json(), "thread_num"));
    u.combo_thread_num->setCurrentIndex(thread_index < 0 ? 0 : thread_index);
    const int sleep_index =
        u.comboBox_sleep_time->findText(shown_number(project_->json(), "sleep_time"));
    u.comboBox_sleep_time->setCurrentIndex(sleep_index < 0 ? 0 : sleep_index);

    u.lineEdit_timeout->setText(shown_number(project_->json(), "timeout"));
    set_text(u.edit_summary, "summary");
    set_text(u.edit_results_file, record_key::kResultsFile);

    show_order_keys(form_, *project_);
    pages_.apply_enabling_rules();
    set_checked(u.check_auto_clear_log, "auto_clear_log");
}

void ProjectForm::fill_order_list() {
    QComboBox* combo = ui_.combo_order;
    for (const OrderEntry& e : order_list()) combo->addItem(e.name);
    const OrderEntry* entry = find_order(project_->order());
    // An order that find_order does not know selects the first entry, and read then returns that
    // entry's name as the order.
    const int index = entry ? combo->findText(entry->name) : 0;
    combo->setCurrentIndex(index < 0 ? 0 : index);
    if (entry && !entry->curr_tab.isEmpty()) pages_.show_page(entry->curr_tab);
}

void ProjectForm::set_text(QLineEdit* edit, const char* key) { edit->setText(project_->text(key)); }

void ProjectForm::set_checked(QAbstractButton* box, const char* key) {
    box->setChecked(project_->flag(key));
}

ProjectRecord ProjectForm::read(const ProjectRecord& base) const {
    const Ui::projectDialog& u = ui_;
    ProjectRecord r;
    // A base without an id gives a record without one.
    if (const auto id = base.id()) r.set_id(*id);
    r.set_text(record_key::kWikikey, u.edit_wikikey->text().toUpper());
    r.set_text(record_key::kName, u.edit_name->text());
    r.set_text(record_key::kDesc, u.edit_desc->text());
    // The order comes from the list, not from base, because it decides which rows read_order_keys
    // reads below.
    const QString order = u.combo_order->currentText();
    r.set_text(record_key::kOrder, order);
    r.set_integer(record_key::kThreadNum, u.combo_thread_num->currentText().toInt());
    r.set_integer(record_key::kSleepTime, u.comboBox_sleep_time->currentText().toInt());
    // Text that parse_whole_number gives no value for is stored as 30.
    r.set_integer(record_key::kTimeout,
                  parse_whole_number(u.lineEdit_timeout->text()).value_or(30));
    r.set_text(record_key::kSummary, u.edit_summary->text());
    r.set_flag(record_key::kAutoClearLog, u.check_auto_clear_log->isChecked());
    r.set_text(record_key::kResultsFile, u.edit_results_file->text());

    read_order_keys(form_, order, r);
    return r;
}

void ProjectForm::show_field(const ProjectRecord& record, const QString& key) {
    if (key.isEmpty()) return;
    Ui::projectDialog& u = ui_;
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
        // A mode outside 0 to 3 would index past the array, so it falls back to the namespace
        // field.
        field = fields[mode >= 0 && mode < 4 ? mode : 0];
    } else {
        field = order_key_widget(form_, record.order(), key);
    }
    if (!field) return;
    // The page that holds the field comes to the front first: a field on a
    // hidden page cannot take the focus.
    for (QWidget* w = field; w && w != u.tab_set; w = w->parentWidget()) {
        // The climb starts at the field and goes up its parents; indexOf gives -1 for each widget
        // that is not itself a page.
        const int page = u.tab_set->indexOf(w);
        if (page < 0) continue;
        u.tab_set->setCurrentIndex(page);
        break;
    }
    // A path field is disabled (filled by its picker); its picker takes the focus.
    if (!field->isEnabled() || field->focusPolicy() == Qt::NoFocus) {
        if (QWidget* picker = pickers_.picker_of(field)) field = picker;
    }
    field->setFocus();
}

}  // namespace zelvo
