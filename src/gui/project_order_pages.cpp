/*
 * Decides which pages of the project form show for an order and which of their controls are
 * enabled. Pages made in code join the form's tabs first; build then connects the switches, wraps
 * every page in a scroll area and moves all but the first tab into a store keyed by title. From
 * then on show_order resets the pages and puts back those the order names, while clicks on the
 * switches go straight to the enabling methods. add_code_pages has to come before build, and build
 * before show_order, or the store lacks pages.
 */
#include "project_order_pages.h"

#include <QScrollArea>
#include <QStyle>

#include "orders/order_registry.h"
#include "project_form_bindings.h"
#include "replace_rules_page.h"
#include "ui_project_dialog.h"

namespace zelvo {

// Built once, on the first call; an entry holds a maker instead of a widget, so each call of make
// gives a fresh page.
const std::vector<OrderPage>& order_pages() {
    static const std::vector<OrderPage> pages = {
        {QStringLiteral("替换"), [] { return new ReplaceRulesPage; }},
    };
    return pages;
}

ProjectOrderPages::ProjectOrderPages(Ui::projectDialog& ui, QWidget& form)
    : QObject(&form), ui_(ui), form_(form) {}

void ProjectOrderPages::add_code_pages(Ui::projectDialog& ui) {
    for (const OrderPage& page : order_pages()) ui.tab_set->addTab(page.make(), page.title);
}

void ProjectOrderPages::build() {
    QTabWidget* tabs = ui_.tab_set;
    connect_rules();
    // After the pickers' set-up: the pages' widths include the path fields' room.
    make_pages_scroll();
    // Every page but "基本" waits in the page store until an order needs it.
    for (int i = tabs->count() - 1; i >= 1; --i) {
        // What is stored is the scroll area, as make_pages_scroll has already run. removeTab does
        // not delete the widget, so the pointer stays valid, and counting down keeps the indexes
        // still to visit unchanged. Titles are the keys and must be unique.
        store_[tabs->tabText(i)] = tabs->widget(i);
        tabs->removeTab(i);
    }
    tabs->setCurrentIndex(0);
}

// The reset changes controls from code, which emits no clicked signal, so the enabling rules have
// to be applied by hand after it.
void ProjectOrderPages::show_order(const QString& name) {
    reset_order_pages(form_);
    apply_enabling_rules();
    QTabWidget* tabs = ui_.tab_set;
    for (int i = tabs->count() - 1; i >= 1; --i) tabs->removeTab(i);
    if (const OrderEntry* entry = find_order(name)) {
        // Tabs appear in the sequence need_tab gives, after the first tab; a title with no stored
        // page is passed over.
        for (const QString& title : entry->need_tab) {
            auto it = store_.find(title);
            if (it != store_.end()) tabs->addTab(it->second, title);
        }
    }
}

// Only attached tabs are searched: a title that is still in the store, or unknown, leaves the
// current tab as it is.
void ProjectOrderPages::show_page(const QString& title) {
    for (int i = 0; i < ui_.tab_set->count(); ++i)
        if (ui_.tab_set->tabText(i) == title) ui_.tab_set->setCurrentIndex(i);
}

// clicked does not fire on setChecked, so check_load_analysis and check_load_save can set their
// paired boxes without being called again. In return, changes made from code need
// apply_enabling_rules afterwards.
void ProjectOrderPages::connect_rules() {
    Ui::projectDialog& u = ui_;
    connect(u.radioButton_template_use_A1, &QRadioButton::clicked, this,
            [this] { template_name_mode_switch(0); });
    connect(u.radioButton_template_use_sheet_name, &QRadioButton::clicked, this,
            [this] { template_name_mode_switch(1); });
    connect(u.radioButton_template_cutsom, &QRadioButton::clicked, this, [this] {
        template_name_mode_switch(2);
        // The field is enabled just before this, since a disabled widget does not accept the
        // focus.
        ui_.edit_template_name->setFocus();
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
            [this] { show_page(QStringLiteral("解析")); });
    connect(u.toolButton_setup_load_save, &QToolButton::clicked, this,
            [this] { show_page(QStringLiteral("保存")); });
}

void ProjectOrderPages::make_pages_scroll() {
    // Each page sits in a scroll area: the dialog's height no longer follows
    // its tallest page, and a low screen scrolls the page instead of pushing
    // the bottom buttons off it.
    QTabWidget* tabs = ui_.tab_set;
    for (int i = 0; i < tabs->count(); ++i) {
        const QString text = tabs->tabText(i);
        QWidget* page = tabs->widget(i);
        // Taking tab i out and putting its wrapper back at i keeps count and order, so counting up
        // works here. Title and page are read first because index i means another tab after the
        // removal.
        tabs->removeTab(i);
        auto* scroll = new QScrollArea;
        scroll->setObjectName(page->objectName() + QStringLiteral("_scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // Without a horizontal bar a page wider than the viewport would be cut off, hence the
        // minimum width set below.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        // Only the height scrolls: the page keeps the width it needs, with
        // room for the vertical bar.
        scroll->setMinimumWidth(page->minimumSizeHint().width() +
                                scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        tabs->insertTab(i, scroll, text);
    }
}

// Modes 0 and 1 act alike; only mode 2, the custom name, opens the field.
void ProjectOrderPages::template_name_mode_switch(int mode) {
    ui_.edit_template_name->setEnabled(mode == 2);
}

// Exactly one source is open for modes 0 to 3: mode 2 enables edit_load_smw and disables the other
// four controls. Mode 3 governs two buttons and leaves the path field itself alone.
void ProjectOrderPages::load_mode_switch(int mode) {
    Ui::projectDialog& u = ui_;
    u.edit_load_namespace->setEnabled(mode == 0);
    u.edit_load_category->setEnabled(mode == 1);
    u.edit_load_smw->setEnabled(mode == 2);
    u.btn_load_excel_file->setEnabled(mode == 3);
    u.btn_open_load_excel_file->setEnabled(mode == 3);
}

void ProjectOrderPages::check_text_subdir(bool on) { ui_.checkBox_text_subpage->setEnabled(on); }

void ProjectOrderPages::check_load_purge(bool on) {
    ui_.radioButton_purge1->setEnabled(on);
    ui_.radioButton_purge2->setEnabled(on);
    ui_.spinBox_purge1->setEnabled(on);
}

void ProjectOrderPages::check_load_save_title_list(bool on) {
    ui_.btn_load_save_title_list->setEnabled(on);
    ui_.btn_open_load_save_title_list->setEnabled(on);
}

void ProjectOrderPages::check_load_save_template_compare(bool on) {
    ui_.btn_load_save_template_compare->setEnabled(on);
    ui_.btn_open_load_save_template_compare->setEnabled(on);
}

// Two check boxes stand for one switch: whichever was clicked, both take its state before the
// dependent controls follow.
void ProjectOrderPages::check_load_analysis(bool on) {
    ui_.checkBox_load_analysis->setChecked(on);
    ui_.checkBox_load_analysis_sync->setChecked(on);
    ui_.toolButton_setup_load_analysis->setEnabled(on);
    ui_.groupBox_load_analysis_saveto->setEnabled(on);
    ui_.groupBox_load_analysis_wikitext->setEnabled(on);
}

void ProjectOrderPages::check_load_save(bool on) {
    ui_.checkBox_load_save->setChecked(on);
    ui_.checkBox_load_save_sync->setChecked(on);
    ui_.toolButton_setup_load_save->setEnabled(on);
    ui_.groupBox_load_save->setEnabled(on);
    ui_.groupBox_load_save_wikitext->setEnabled(on);
}

void ProjectOrderPages::apply_enabling_rules() {
    Ui::projectDialog& u = ui_;
    // Passing 0 covers both other choices, which leave the name field disabled alike.
    template_name_mode_switch(u.radioButton_template_cutsom->isChecked() ? 2 : 0);
    const QRadioButton* modes[] = {u.radioButton_load_namespace, u.radioButton_load_category,
                                   u.radioButton_load_smw, u.radioButton_load_excel_file};
    // If none of the four is checked, the load controls keep their present state.
    for (int i = 0; i < 4; ++i)
        if (modes[i]->isChecked()) load_mode_switch(i);
    check_text_subdir(u.checkBox_text_subdir->isChecked());
    check_load_purge(u.checkBox_load_purge->isChecked());
    check_load_save_title_list(u.checkBox_load_save_title_list->isChecked());
    check_load_save_template_compare(u.checkBox_load_save_template_compare->isChecked());
    // The first box speaks for its pair here, and the call brings the sync box in line with it.
    check_load_analysis(u.checkBox_load_analysis->isChecked());
    check_load_save(u.checkBox_load_save->isChecked());
}

}  // namespace zelvo
