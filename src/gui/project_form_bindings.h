#pragma once
#include <QString>

#include <vector>

#include "project/project_record.h"

class QWidget;

namespace zelvo {

// How a record key shows in the project form.
enum class BindingKind {
    Text,        // a QLineEdit
    Flag,        // check boxes (QAbstractButton); several mirror one another
    ModeRadios,  // QRadioButtons, one per mode value, in value order
    Integer,     // a QSpinBox
    ModeText,    // QLineEdits, one per value of `mode_key`; the chosen one holds the text
};

// One key of one order and the controls that show it. The keys, their kinds
// and reset values are the core's key table; a row only says where a key
// shows. A key shared by orders has a row per order, as each order has a
// page of its own.
struct FormBinding {
    const char* action;  // the order's action (Order::action)
    const char* key;
    BindingKind kind;
    std::vector<const char*> widgets;  // object names in the form
    // ModeText: the key whose value picks the field.
    const char* mode_key = nullptr;
    // A flag key that must be on for a stored value to show; the page shows
    // the reset value otherwise. This adds to the core's "stored only when"
    // rule: the record keeps these keys, the page shows them only while
    // their switch is on.
    const char* shown_only_with = nullptr;
};

// Every binding of the project form, by order.
const std::vector<FormBinding>& form_bindings();

// The rows of one order (by display name); none for the placeholder and
// unknown names.
std::vector<const FormBinding*> order_bindings(const QString& order);

// Shows the keys of the record's order in `form`: a key the core would not
// store for these switches (or whose `shown_only_with` switch is off) shows
// its reset value. Enabling rules are the caller's.
void show_order_keys(QWidget& form, const ProjectRecord& record);

// Shows one key of the record's order (a value the checks changed).
void show_order_key(QWidget& form, const ProjectRecord& record, const QString& key);

// Puts every page of every order back to the reset values of the key table;
// a key kept at an order change keeps what its control shows.
void reset_order_pages(QWidget& form);

// Writes the keys of `order` as the controls show them into `record`.
void read_order_keys(const QWidget& form, const QString& order, ProjectRecord& record);

// The first control of a key of `order`; null when the order has no such key.
QWidget* order_key_widget(const QWidget& form, const QString& order, const QString& key);

}  // namespace zelvo
