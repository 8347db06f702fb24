/*
 * Ties the record keys of each order to the widgets that show them, through one table. Showing,
 * resetting and reading all walk the table's rows: the row gives the widgets and the kind of
 * control, and the order's KeyRule gives the reset value and the range. show_order_keys and
 * read_order_keys take only the rows of one order, while reset_order_pages covers the rows of all
 * orders. Widgets are looked up by name in the form at each use, so no state is kept besides the
 * table. A new field needs a row here and a rule for its key in the order; without the rule its
 * row is skipped.
 */
#include "project_form_bindings.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/stored_keys.h"
#include "orders/order.h"
#include "orders/order_registry.h"

namespace zelvo {

namespace {

using K = BindingKind;

// Builds the row of a text that has one field per mode. The fields must stand in the order of the
// radio buttons in the row of mode_key, because the index of the checked button picks the field.
FormBinding mode_text(const char* action, const char* key, const char* mode_key,
                      std::vector<const char*> widgets) {
    FormBinding b{action, key, K::ModeText, std::move(widgets)};
    b.mode_key = mode_key;
    return b;
}

// Makes a row depend on a flag: show_order_keys shows its stored value only while the flag
// switch_key is set in the record, and the reset value otherwise. Reading the form back does not
// look at the switch.
FormBinding shown_only_with(FormBinding b, const char* switch_key) {
    b.shown_only_with = switch_key;
    return b;
}

// A yes/no pair of the move page: value 0 is "否".
FormBinding yes_no(const char* key, const char* no, const char* yes) {
    return {"wiki_move", key, K::ModeRadios, {no, yes}};
}

// Finds a widget anywhere below the form by object name and type. A misspelt name or a wrong type
// stops a debug build at the assertion; with assertions off the result is null, which is why the
// callers test it before use.
template <typename T>
T* control(const QWidget& form, const char* name) {
    T* widget = form.findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT_X(widget, "project form", name);
    return widget;
}

// The order's rule for the row's key: kinds and reset values are the core's.
std::optional<KeyRule> rule_of(const FormBinding& b) {
    const Order* order = order_for_action(QString::fromLatin1(b.action));
    // An action without an order, or an order without the key, gives no rule, and the callers then
    // leave the row's widgets and record key alone.
    if (!order) return std::nullopt;
    for (const KeyRule& rule : order->keys())
        if (std::strcmp(rule.key, b.key) == 0) return rule;
    return std::nullopt;
}

// The action is part of the search because a key can serve several orders: kUploadDir has one row
// for wiki_text and another for wiki_upload. The returned pointer stays valid, as the table is a
// static that is not changed after it is built.
const FormBinding* find_binding(const char* action, const char* key) {
    for (const FormBinding& b : form_bindings())
        if (std::strcmp(b.action, action) == 0 && std::strcmp(b.key, key) == 0) return &b;
    return nullptr;
}

// The value of a mode as its radio buttons show it; the reset value when
// none is checked.
long long shown_mode(const QWidget& form, const FormBinding& b, const KeyRule& rule) {
    // The position in the widget list is the stored value. With radioButton_load_smw checked, the
    // third of the four load modes, the result is 2.
    for (size_t i = 0; i < b.widgets.size(); ++i) {
        const auto* radio = control<QRadioButton>(form, b.widgets[i]);
        if (radio && radio->isChecked()) return static_cast<long long>(i);
    }
    return rule.int_reset;
}

// Writes text into the field at index chosen and others into the remaining ones. An index that
// matches no field, such as -1, gives every field the others text.
void set_texts(const QWidget& form, const FormBinding& b, long long chosen, const QString& text,
               const QString& others) {
    for (size_t i = 0; i < b.widgets.size(); ++i)
        if (auto* edit = control<QLineEdit>(form, b.widgets[i]))
            edit->setText(static_cast<long long>(i) == chosen ? text : others);
}

// Sets every box of the row, so that mirrored boxes such as checkBox_load_save and
// checkBox_load_save_sync start out equal.
void set_checked(const QWidget& form, const FormBinding& b, bool on) {
    for (const char* name : b.widgets)
        if (auto* box = control<QAbstractButton>(form, name)) box->setChecked(on);
}

void check_mode(const QWidget& form, const FormBinding& b, long long value) {
    // A value without a button leaves the buttons as they are. For a valid one only its own button
    // is switched on; clearing the previous choice is left to the exclusive grouping of radio
    // buttons.
    if (value < 0 || value >= static_cast<long long>(b.widgets.size())) return;
    if (auto* radio = control<QRadioButton>(form, b.widgets[size_t(value)]))
        radio->setChecked(true);
}

void show_reset(const QWidget& form, const FormBinding& b, const KeyRule& rule) {
    const QString text = QString::fromUtf8(rule.text_reset);
    switch (b.kind) {
        case K::Text:
            set_texts(form, b, 0, text, text);
            break;
        case K::Flag:
            set_checked(form, b, rule.int_reset != 0);
            break;
        case K::ModeRadios:
            check_mode(form, b, rule.int_reset);
            break;
        case K::Integer:
            if (auto* spin = control<QSpinBox>(form, b.widgets.front()))
                spin->setValue(static_cast<int>(rule.int_reset));
            break;
        case K::ModeText:
            // No mode is chosen here, so all the fields get the reset text, whichever button is
            // checked.
            set_texts(form, b, -1, text, text);
            break;
    }
}

// Shows a value of the record the way the page always has: lenient reads, a
// mode out of its range shows the key's choice for bad values, a number
// out of the spin box's range shows its nearest end.
void show_stored(const QWidget& form, const FormBinding& b, const KeyRule& rule,
                 const ProjectRecord& record) {
    switch (b.kind) {
        case K::Text:
            set_texts(form, b, 0, record.text(b.key), QString());
            break;
        case K::Flag:
            set_checked(form, b, record.flag(b.key));
            break;
        case K::ModeRadios: {
            long long v = record.integer(b.key);
            // Equal bounds mean that the rule sets no range, and the value passes unchanged. With
            // bounds 0 and 3, a stored 7 is replaced by rule.bad before a button is checked.
            if (rule.min != rule.max && (v < rule.min || v > rule.max)) v = rule.bad;
            check_mode(form, b, v);
            break;
        }
        case K::Integer:
            if (auto* spin = control<QSpinBox>(form, b.widgets.front())) {
                const long long v = record.integer(b.key, rule.int_reset);
                // The clamp works on the 64-bit value before the cast. Casting first would turn
                // 4294967297 into 1 and show that instead of the spin box's maximum.
                spin->setValue(int(std::clamp<long long>(v, spin->minimum(), spin->maximum())));
            }
            break;
        case K::ModeText:
            // A mode with no field of its own shows the text nowhere.
            set_texts(form, b, record.integer(b.mode_key), record.text(b.key),
                      QString::fromUtf8(rule.text_reset));
            break;
    }
}

}  // namespace

// The order of the widgets within a row carries meaning: for radio buttons the index is the number
// stored in the record, so moving or inserting a name changes what existing projects select. A
// mode_text row must keep the same order as its mode's row. The table is built at the first call
// and lives until the program ends, so pointers to its rows may be kept.
const std::vector<FormBinding>& form_bindings() {
    static const std::vector<FormBinding> table = {
        // 模板
        {"wiki_template", record_key::kTemplateExcelPath, K::Text, {"edit_template_file_path"}},
        {"wiki_template",
         record_key::kTemplateUploadMode,
         K::ModeRadios,
         {"radioButton_excel_all_sheets", "radioButton_excel_first_sheet"}},
        {"wiki_template",
         record_key::kTemplateNameMode,
         K::ModeRadios,
         {"radioButton_template_use_A1", "radioButton_template_use_sheet_name",
          "radioButton_template_cutsom"}},
        {"wiki_template", record_key::kTemplateName, K::Text, {"edit_template_name"}},
        {"wiki_template", record_key::kTemplateNb, K::Flag, {"checkBox_template_nb"}},
        {"wiki_template", record_key::kTemplateTonly, K::Flag, {"checkBox_template_tonly"}},
        {"wiki_template", record_key::kTemplateCompare, K::Flag, {"checkBox_template_compare"}},
        {"wiki_template", record_key::kTemplateWikitextDir, K::Text, {"edit_wikitext_dir"}},
        // JSON
        {"wiki_json", record_key::kTemplateExcelPath, K::Text, {"edit_excel_path_json"}},
        {"wiki_json",
         record_key::kTemplateUploadMode,
         K::ModeRadios,
         {"radioButton_excel_all_sheets_json", "radioButton_excel_first_sheet_json"}},
        {"wiki_json", record_key::kTemplateCompare, K::Flag, {"checkBox_excel_compare_json"}},
        {"wiki_json", record_key::kTemplateWikitextDir, K::Text, {"edit_wikitext_dir_excel_json"}},
        // 简易
        {"wiki_simple", record_key::kExcelPath, K::Text, {"edit_excel_path"}},
        {"wiki_simple", record_key::kTemplateCompare, K::Flag, {"checkBox_template_compare_2"}},
        {"wiki_simple", record_key::kTemplateWikitextDir, K::Text, {"edit_wikitext_dir_2"}},
        // 文本
        {"wiki_text", record_key::kUploadDir, K::Text, {"lineEdit_text_dir"}},
        {"wiki_text", record_key::kTextSubdir, K::Flag, {"checkBox_text_subdir"}},
        shown_only_with({"wiki_text", record_key::kTextSubpage, K::Flag, {"checkBox_text_subpage"}},
                        record_key::kTextSubdir),
        {"wiki_text", record_key::kTextConvertName, K::Flag, {"checkBox_text_convert_name"}},
        {"wiki_text", record_key::kWikitextCompare, K::Flag, {"checkBox_text_wikitext"}},
        {"wiki_text", record_key::kWikitextPath, K::Text, {"lineEdit_text_wikitext_dir"}},
        {"wiki_text", record_key::kPagelist, K::Text, {"lineEdit_text_purge"}},
        // 上传图片
        {"wiki_upload", record_key::kUploadDir, K::Text, {"edit_upload_dir"}},
        {"wiki_upload", record_key::kUploadKeepfile, K::Flag, {"check_keepfile"}},
        {"wiki_upload", record_key::kUploadOverwrite, K::Flag, {"check_overwrite"}},
        {"wiki_upload", record_key::kUploadCategory, K::Text, {"lineEdit_upload_category"}},
        // 删除
        {"wiki_del", record_key::kDelMode, K::ModeRadios, {"radioButton_del", "radioButton_undel"}},
        {"wiki_del", record_key::kDelPath, K::Text, {"edit_del_path"}},
        // 移动
        yes_no(record_key::kMoveTalk, "radioButton_move_talk_false", "radioButton_move_talk_true"),
        yes_no(record_key::kMoveSubpage, "radioButton_move_subpage_false",
               "radioButton_move_subpage_true"),
        yes_no(record_key::kMoveRedirect, "radioButton_move_redirect_false",
               "radioButton_move_redirect_true"),
        yes_no(record_key::kMoveDelete, "radioButton_move_delete_false",
               "radioButton_move_delete_true"),
        {"wiki_move", record_key::kMovePath, K::Text, {"edit_move_path"}},
        // 重定向
        {"wiki_redirect", record_key::kRedirectPath, K::Text, {"edit_redirect_path"}},
        // 选择页面
        {"wiki_read",
         record_key::kLoadMode,
         K::ModeRadios,
         {"radioButton_load_namespace", "radioButton_load_category", "radioButton_load_smw",
          "radioButton_load_excel_file"}},
        mode_text(
            "wiki_read", record_key::kLoadModeText, record_key::kLoadMode,
            {"edit_load_namespace", "edit_load_category", "edit_load_smw", "edit_load_excel_file"}),
        {"wiki_read", record_key::kLoadSaveTitleList, K::Flag, {"checkBox_load_save_title_list"}},
        {"wiki_read", record_key::kLoadSaveTitleListPath, K::Text, {"edit_load_save_title_list"}},
        {"wiki_read", record_key::kLoadPurge, K::Flag, {"checkBox_load_purge"}},
        shown_only_with({"wiki_read",
                         record_key::kLoadPurgeMode,
                         K::ModeRadios,
                         {"radioButton_purge1", "radioButton_purge2"}},
                        record_key::kLoadPurge),
        shown_only_with({"wiki_read", record_key::kLoadPurgeNumber, K::Integer, {"spinBox_purge1"}},
                        record_key::kLoadPurge),
        // 解析
        {"wiki_read",
         record_key::kLoadAnalysis,
         K::Flag,
         {"checkBox_load_analysis", "checkBox_load_analysis_sync"}},
        {"wiki_read", record_key::kLoadTemplateName, K::Text, {"edit_load_template_name"}},
        {"wiki_read", record_key::kLoadTemplate, K::Text, {"edit_load_save_template"}},
        {"wiki_read", record_key::kLoadHeaders, K::Flag, {"edit_load_headers"}},
        {"wiki_read", record_key::kLoadRecursive, K::Flag, {"checkBox_load_recursive"}},
        {"wiki_read",
         record_key::kLoadTemplateCompare,
         K::Flag,
         {"checkBox_load_save_template_compare"}},
        {"wiki_read",
         record_key::kLoadTemplateComparePath,
         K::Text,
         {"edit_load_save_template_compare"}},
        // 保存
        {"wiki_read",
         record_key::kLoadSaveSources,
         K::Flag,
         {"checkBox_load_save", "checkBox_load_save_sync"}},
        {"wiki_read", record_key::kSaveSubdir, K::Flag, {"checkBox_load_save_subdir"}},
        {"wiki_read", record_key::kLoadSaveDir, K::Text, {"lineEdit_load_save_dir"}},
        {"wiki_read", record_key::kLoadSaveMirrorDir, K::Text, {"lineEdit_load_save_wikitext_dir"}},
        // 替换 (replace_rules_page)
        {"wiki_replace",
         record_key::kReplaceMode,
         K::ModeRadios,
         {"radioButton_replace_namespace", "radioButton_replace_category",
          "radioButton_replace_smw", "radioButton_replace_list", "radioButton_replace_embeddedin",
          "radioButton_replace_prefix"}},
        mode_text("wiki_replace", record_key::kReplaceModeText, record_key::kReplaceMode,
                  {"edit_replace_namespace", "edit_replace_category", "edit_replace_smw",
                   "edit_replace_list", "edit_replace_embeddedin", "edit_replace_prefix"}),
        {"wiki_replace", record_key::kReplaceSubcats, K::Flag, {"checkBox_replace_subcats"}},
        {"wiki_replace", record_key::kReplaceRules, K::Text, {"edit_replace_rules"}},
    };
    return table;
}

std::vector<const FormBinding*> order_bindings(const QString& order) {
    std::vector<const FormBinding*> rows;
    // The record holds the order by its display name, while the table uses action names. A name
    // without an action gives an empty list, and the functions that walk it then do nothing.
    const QString action = order_action(order);
    if (action.isEmpty()) return rows;
    for (const FormBinding& b : form_bindings())
        if (action == QLatin1String(b.action)) rows.push_back(&b);
    return rows;
}

// Fills each row of the record's order with either its stored value or its reset value, so no
// field keeps what an earlier record showed there.
void show_order_keys(QWidget& form, const ProjectRecord& record) {
    const std::vector<KeyRule> stored = stored_order_keys(record);
    const auto is_stored = [&](const char* key) {
        // The keys are C strings that may come from different places, so their text is compared,
        // not their addresses.
        return std::any_of(stored.begin(), stored.end(),
                           [&](const KeyRule& r) { return std::strcmp(r.key, key) == 0; });
    };
    for (const FormBinding* b : order_bindings(record.order())) {
        const std::optional<KeyRule> rule = rule_of(*b);
        if (!rule) continue;
        // Both conditions must hold. For example, a record with kTextSubpage set but kTextSubdir
        // off shows the subpage box at its reset value.
        const bool shown =
            is_stored(b->key) && (!b->shown_only_with || record.flag(b->shown_only_with));
        if (shown)
            show_stored(form, *b, *rule, record);
        else
            show_reset(form, *b, *rule);
    }
}

// Refreshes the widgets of a single key from the record. Unlike show_order_keys, it tests neither
// whether the key is among the stored ones nor the switch of a dependent row.
void show_order_key(QWidget& form, const ProjectRecord& record, const QString& key) {
    for (const FormBinding* b : order_bindings(record.order())) {
        if (key != QLatin1String(b->key)) continue;
        if (const std::optional<KeyRule> rule = rule_of(*b)) show_stored(form, *b, *rule, record);
    }
}

// Goes through the whole table, so the fields of orders that are not selected are reset too.
void reset_order_pages(QWidget& form) {
    for (const FormBinding& b : form_bindings()) {
        // These rows are skipped, so their widgets keep what they show.
        if (kept_at_order_change(b.key)) continue;
        if (const std::optional<KeyRule> rule = rule_of(b)) show_reset(form, b, *rule);
    }
}

// Writes only the keys that have a row and a rule under the given order; values left on the pages
// of other orders do not reach the record. The order is a parameter of its own, so the rows do not
// depend on what the record already holds.
void read_order_keys(const QWidget& form, const QString& order, ProjectRecord& record) {
    for (const FormBinding* b : order_bindings(order)) {
        const std::optional<KeyRule> rule = rule_of(*b);
        if (!rule) continue;
        switch (b->kind) {
            case K::Text:
                if (const auto* edit = control<QLineEdit>(form, b->widgets.front()))
                    record.set_text(b->key, edit->text());
                break;
            case K::Flag:
                // Mirrored boxes follow one another; the first speaks for all.
                if (const auto* box = control<QAbstractButton>(form, b->widgets.front()))
                    record.set_flag(b->key, box->isChecked());
                break;
            case K::ModeRadios:
                // With no button checked this stores the rule's reset value, so the key is still
                // written.
                record.set_integer(b->key, shown_mode(form, *b, *rule));
                break;
            case K::Integer:
                if (const auto* spin = control<QSpinBox>(form, b->widgets.front()))
                    record.set_integer(b->key, spin->value());
                break;
            case K::ModeText: {
                // The mode is taken from the buttons through its own row, not from the record, so
                // this works even if the mode key has not been written yet. In wiki_replace,
                // radioButton_replace_list is index 3, and the text comes from edit_replace_list.
                const FormBinding* mode = find_binding(b->action, b->mode_key);
                const std::optional<KeyRule> mode_rule = mode ? rule_of(*mode) : std::nullopt;
                const long long chosen = mode_rule ? shown_mode(form, *mode, *mode_rule) : 0;
                QString text;
                // A mode beyond the last field, possible when the reset value is used, stores an
                // empty text.
                if (chosen >= 0 && chosen < static_cast<long long>(b->widgets.size()))
                    if (const auto* edit = control<QLineEdit>(form, b->widgets[size_t(chosen)]))
                        text = edit->text();
                record.set_text(b->key, text);
                break;
            }
        }
    }
}

// The first widget stands for the whole row: the first of mirrored boxes, or the button of value 0
// for radio buttons. Null means that the order has no row for the key, and show_field then leaves
// the focus where it is.
QWidget* order_key_widget(const QWidget& form, const QString& order, const QString& key) {
    for (const FormBinding* b : order_bindings(order))
        if (key == QLatin1String(b->key)) return control<QWidget>(form, b->widgets.front());
    return nullptr;
}

}  // namespace zelvo
