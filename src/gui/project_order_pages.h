#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QTabWidget;
class QWidget;

namespace Ui {
class projectDialog;
}

namespace zelvo {

// A page of the project form made in code rather than in the form file:
// its tab title (the order table names an order's pages by title) and how
// it is made. Its input controls carry object names like the form's, so the
// form bindings find them.
struct OrderPage {
    QString title;
    std::function<QWidget*()> make;
};
// Every page made in code; an order's new page is one line here.
const std::vector<OrderPage>& order_pages();

// The pages of the project form: "基本" always shows; the others wait in a
// store until the chosen order needs them. Also the enabling rules of the
// pages (a switch enables the controls that depend on it). Interface thread
// only.
class ProjectOrderPages : public QObject {
    Q_OBJECT
public:
    ProjectOrderPages(Ui::projectDialog& ui, QWidget& form);

    // Adds the pages made in code to the form's tabs; called right after the
    // form is set up, before anything looks its controls up.
    static void add_code_pages(Ui::projectDialog& ui);
    // Wraps every page in a scroll area and moves all but "基本" into the
    // store; connects the enabling rules.
    void build();

    // Shows the pages of order `name` (none for an unknown name) after
    // putting every page back to its reset values.
    void show_order(const QString& name);
    // Brings the page titled `title` to the front, when it shows.
    void show_page(const QString& title);

    // Sets every control's state from the switches the pages show.
    void apply_enabling_rules();

private:
    // The pages scroll when the screen is too low for the tallest of them.
    void make_pages_scroll();
    void connect_rules();
    void load_mode_switch(int mode);
    void check_text_subdir(bool on);
    void check_load_purge(bool on);
    void check_load_save_title_list(bool on);
    void check_load_save_template_compare(bool on);
    void check_load_analysis(bool on);
    void check_load_save(bool on);
    void template_name_mode_switch(int mode);

    Ui::projectDialog& ui_;
    QWidget& form_;
    std::map<QString, QWidget*> store_;  // pages out of view, by title
};

}  // namespace zelvo
