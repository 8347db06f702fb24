#pragma once
#include <QWidget>

#include <vector>

#include "replace/replace_rule.h"

class QLineEdit;
class QTableWidget;

namespace zelvo {

// The page "替换" of the project dialog: how the order "批量替换" selects its
// pages, and its rule table (add, remove, move up and down, enable).
//
// The table is one record key, the rules' JSON text: the page keeps it in a
// hidden field ("edit_replace_rules") that the form's bindings read and
// fill like any text key, and the table follows that field both ways.
class ReplaceRulesPage : public QWidget {
    Q_OBJECT
public:
    explicit ReplaceRulesPage(QWidget* parent = nullptr);

    std::vector<replace::Rule> rules() const;
    void set_rules(const std::vector<replace::Rule>& rules);

private:
    void add_row(const replace::Rule& rule);
    void move_row(int by);
    void table_changed();
    void field_changed();
    void show_kind(int row);

    QTableWidget* table_ = nullptr;
    QLineEdit* field_ = nullptr;
    bool syncing_ = false;
};

}  // namespace zelvo
