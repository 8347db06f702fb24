#pragma once
#include <QByteArray>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/app_settings.h"
#include "app/clock.h"
#include "project/project_list.h"

class QGraphicsScene;
class QTreeWidgetItem;

namespace Ui {
class mainDialog;
}

namespace zelvo {

class UserIcon;

// The window the user works from after signing in: who is signed in, the
// project list with its wiki-key filter, and one project dialog per project.
// It owns the project collection inside the settings and writes the settings
// file at every change of it or of the filter, and when it closes; a write
// takes in what other processes wrote meanwhile. The rules
// of the collection live in ProjectList; this class only translates.
// Interface thread only.
class MainDialog : public QMainWindow {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    static constexpr int TASK_ITEM_ID = 260;  // item data role of the project id, column 0

    // Makes the project dialog for a project id (nullopt: a new project). The
    // dialog is a top-level window of its own; the main window shows it.
    using DialogFactory = std::function<QWidget*(MainDialog* main, std::optional<double> id)>;

    explicit MainDialog(AppSettings& settings, QWidget* parent = nullptr,
                        ClockPtr avatar_clock = real_clock());
    ~MainDialog() override;

    AppSettings& settings() { return settings_; }
    Json& params() { return settings_.params(); }

    // Stores a project record handed in by a project dialog (Apply, Run):
    // draws its id into `record` when it has none, writes the settings file and
    // refreshes the list.
    bool update_data(Json& record);
    // Writes the settings file; a failure is shown in the status bar and
    // written to standard output, and the next write tries again.
    bool save();

    int current_index() const { return current_index_; }
    // The open project dialogs by project id (or, for a new project, a key
    // drawn like an id).
    QMap<double, QPointer<QWidget>> open_dialogs() const { return open_dialogs_; }
    UserIcon* user_icon() const { return user_icon_.get(); }

    // Replaces how project dialogs are made (tests); an empty factory brings
    // back the program's own.
    static void set_dialog_factory(DialogFactory factory);

signals:
    // The window closed for good (the close was not refused).
    void closed();

public slots:
    void item_change();
    void button_edit_item(const QModelIndex& index);
    void button_edit_item();
    void combo_wiki_filter_change();
    void button_add_item();
    void button_del_item();
    void button_copy_item();
    void button_logout();
    void set_usericon(const QByteArray& bytes);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init();
    void tree_task_update(bool rebuild_filter);
    void add_tree_item(double id, const Json& record);
    bool verification_data(double id);
    void clear_data();
    void del_data(int row);
    void copy_data(int row);
    void new_project_dialog(int row);
    std::optional<double> row_id(int row) const;
    double draw_dialog_key() const;
    void forget_dialog(double key);
    // Stops every run of the open project dialogs, waits for their threads,
    // then closes the dialogs.
    void close_project_dialogs();

    std::unique_ptr<Ui::mainDialog> ui_;
    AppSettings& settings_;
    ProjectList list_;
    QGraphicsScene* scene_ = nullptr;
    std::unique_ptr<UserIcon> user_icon_;
    int current_index_ = -1;
    QMap<double, QPointer<QWidget>> open_dialogs_;
    bool filter_updating_ = false;
    bool logout_requested_ = false;
    bool closed_ = false;
};

}  // namespace zelvo
