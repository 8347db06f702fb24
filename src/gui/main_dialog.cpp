#include "main_dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QMetaMethod>
#include <QPixmap>
#include <QStatusBar>

#include <exception>

#include "app/console_log.h"
#include "app/stored_keys.h"
#include "message_box.h"
#include "project_dialog.h"
#include "settings_prompt.h"
#include "ui_main_dialog.h"
#include "user_icon.h"

namespace zelvo {

namespace {
using Json = nlohmann::ordered_json;

constexpr int kAvatarSize = 30;

QString json_text(const Json& obj, const char* key) {
    if (!obj.is_object()) return QString();
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                              : QString();
}

// The program's own project dialog; it stores its record through
// update_data at every Apply and Run.
QWidget* project_dialog(MainDialog* main, std::optional<double> id) {
    return new ProjectDialog(
        main->settings(), id,
        [main](ProjectRecord& record) { return main->update_data(record.json()); }, main);
}

MainDialog::DialogFactory& factory() {
    static MainDialog::DialogFactory f;
    return f;
}

// A project dialog may be running its project. Its thread must end before
// the dialog (or the main window holding it) is destroyed, or the program
// dies; the dialog offers stop_and_wait() for that.
void stop_run_and_wait(QWidget* dialog) {
    const QMetaObject* meta = dialog->metaObject();
    if (meta->indexOfMethod("stop_and_wait()") >= 0)
        QMetaObject::invokeMethod(dialog, "stop_and_wait", Qt::DirectConnection);
}
}  // namespace

void MainDialog::set_dialog_factory(DialogFactory f) { factory() = std::move(f); }

MainDialog::MainDialog(AppSettings& settings, QWidget* parent, ClockPtr avatar_clock)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::mainDialog>()),
      settings_(settings),
      list_(settings.params()) {
    ui_->setupUi(this);
    const Json& user = params()[settings_key::kUserinfo];
    const QString name = json_text(user, "name");
    setWindowTitle(QStringLiteral("ZelvoWiki 数据更新器 [当前用户: %1]").arg(name));
    ui_->label_username->setText(name);

    // The box shows exactly its 30 × 30 scene: no frame to cut into it, and a
    // fixed scene rect so that the view does not keep centring on the empty
    // scene it started with when the picture arrives.
    scene_ = new QGraphicsScene(0, 0, kAvatarSize, kAvatarSize, this);
    QGraphicsView* avatar = ui_->graphicsView_usericon;
    avatar->setFrameShape(QFrame::NoFrame);
    avatar->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    avatar->setScene(scene_);
    avatar->setSceneRect(0, 0, kAvatarSize, kAvatarSize);
    user_icon_ = std::make_unique<UserIcon>(json_text(user, "userimg"), std::move(avatar_clock));
    connect(user_icon_.get(), &UserIcon::signal_img, this, &MainDialog::set_usericon,
            Qt::QueuedConnection);
    user_icon_->start();

    // A click makes a row current before it selects it; the actions follow both.
    connect(ui_->tree_task, &QTreeWidget::itemSelectionChanged, this, &MainDialog::item_change);
    init();
}

MainDialog::~MainDialog() {
    // The avatar request is abandoned at once; the wait below is short.
    if (user_icon_) {
        user_icon_->request_stop();
        disconnect(user_icon_.get(), nullptr, this, nullptr);
    }
    close_project_dialogs();
    user_icon_.reset();
}

void MainDialog::init() {
    ui_->tree_task->setColumnWidth(0, 100);
    ui_->tree_task->setColumnWidth(1, 200);
    ui_->tree_task->setColumnWidth(2, 150);
    tree_task_update(true);
}

bool MainDialog::save() {
    QString why;
    if (write_settings(this, settings_, &why)) {
        statusBar()->clearMessage();
        return true;
    }
    statusBar()->showMessage(QStringLiteral("配置文件保存失败：%1").arg(why));
    return false;
}

std::optional<double> MainDialog::row_id(int row) const {
    if (row < 0) return std::nullopt;
    const QTreeWidgetItem* item = ui_->tree_task->topLevelItem(row);
    if (!item) return std::nullopt;
    const QVariant v = item->data(0, TASK_ITEM_ID);
    if (!v.isValid()) return std::nullopt;
    return v.toDouble();
}

void MainDialog::tree_task_update(bool rebuild_filter) {
    ui_->tree_task->clear();
    clear_data();
    QString filter = ui_->combo_wiki_filter->currentText();
    if (filter.isEmpty()) filter = json_text(params(), settings_key::kWikiFilter);
    if (filter.isEmpty()) filter = ProjectList::all_filter();
    filter = list_.effective_filter(filter);
    for (double id : list_.shown_ids(filter)) add_tree_item(id, *list_.record(id));
    // A view without a current row makes its first row current when it next
    // gets the focus by the keyboard or window activation; the row actions
    // would then act on a project nobody chose. An explicit "no row" stops that.
    ui_->tree_task->setCurrentIndex(QModelIndex());
    if (rebuild_filter) {
        filter_updating_ = true;
        ui_->combo_wiki_filter->clear();
        ui_->combo_wiki_filter->addItems(list_.filter_choices());
        ui_->combo_wiki_filter->setCurrentIndex(
            std::max(0, ui_->combo_wiki_filter->findText(filter)));
        filter_updating_ = false;
    }
}

void MainDialog::add_tree_item(double id, const Json& record) {
    auto* item = new QTreeWidgetItem(ui_->tree_task, ProjectList::row_texts(record));
    item->setData(0, TASK_ITEM_ID, id);
}

void MainDialog::clear_data() {
    list_.sweep();
    save();
}

bool MainDialog::verification_data(double id) {
    if (list_.contains(id)) return true;
    MessageBox::critical(this, QStringLiteral("错误"),
                         QStringLiteral("该任务信息出错，将被自动删除。"));
    clear_data();
    tree_task_update(true);
    return false;
}

void MainDialog::combo_wiki_filter_change() {
    if (!filter_updating_) tree_task_update(false);
    params()[settings_key::kWikiFilter] = ui_->combo_wiki_filter->currentText().toStdString();
    save();
}

bool MainDialog::update_data(Json& record) {
    list_.store(record);
    save();
    tree_task_update(true);
    return true;
}

void MainDialog::item_change() {
    QTreeWidgetItem* item = ui_->tree_task->currentItem();
    // Only a row the user picked (it is selected) counts as current.
    if (item && !item->isSelected()) item = nullptr;
    current_index_ = item ? ui_->tree_task->indexOfTopLevelItem(item) : -1;
    ui_->action_edit_tooltip->setEnabled(false);
    ui_->action_del_tooltip->setEnabled(false);
    ui_->action_copy_tooltip->setEnabled(false);
    const auto id = row_id(current_index_);
    if (id && !open_dialogs_.contains(*id)) {
        ui_->action_edit_tooltip->setEnabled(true);
        ui_->action_del_tooltip->setEnabled(true);
        ui_->action_copy_tooltip->setEnabled(true);
    }
}

void MainDialog::button_del_item() { del_data(current_index_); }
void MainDialog::button_copy_item() { copy_data(current_index_); }

void MainDialog::del_data(int row) {
    const auto id = row_id(row);
    if (!id || !verification_data(*id)) return;
    const Json& rec = *list_.record(*id);
    const QString text =
        QStringLiteral("是否要删除“%1 Wiki”的任务“%2”？")
            .arg(ProjectList::row_texts(rec).at(0), ProjectList::row_texts(rec).at(1));
    if (MessageBox::question(this, QStringLiteral("确认"), text) != QMessageBox::Yes) return;
    list_.remove(*id);
    save();
    tree_task_update(true);
    const int count = ui_->tree_task->topLevelItemCount();
    if (count > 0) {
        ui_->tree_task->setCurrentItem(ui_->tree_task->topLevelItem(std::min(row, count - 1)));
    } else {
        current_index_ = -1;
    }
}

void MainDialog::copy_data(int row) {
    const auto id = row_id(row);
    if (!id || !verification_data(*id)) return;
    list_.copy(*id);
    save();
    tree_task_update(true);
}

void MainDialog::button_add_item() {
    try {
        new_project_dialog(-1);
    } catch (const std::exception& e) {
        write_stdout_line(QStringLiteral("新建项目失败：") + QString::fromUtf8(e.what()));
    }
}

void MainDialog::button_edit_item(const QModelIndex& index) { new_project_dialog(index.row()); }
void MainDialog::button_edit_item() { new_project_dialog(current_index_); }

double MainDialog::draw_dialog_key() const {
    for (;;) {
        const double key = list_.draw_id();
        if (!open_dialogs_.contains(key)) return key;
    }
}

void MainDialog::new_project_dialog(int row) {
    std::optional<double> id;
    double key = 0;
    if (row > -1) {
        id = row_id(row);
        if (!id) return;
        if (open_dialogs_.contains(*id)) {
            MessageBox::warning(this, QStringLiteral("提示"),
                                QStringLiteral("该项目已经开启子窗口。"));
            return;
        }
        if (!verification_data(*id)) return;
        key = *id;
    } else {
        key = draw_dialog_key();
    }
    QWidget* dialog = factory() ? factory()(this, id) : project_dialog(this, id);
    if (!dialog) return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    open_dialogs_.insert(key, dialog);
    // Whichever comes first: the dialog finishing or being destroyed.
    if (auto* d = qobject_cast<QDialog*>(dialog))
        connect(d, &QDialog::finished, this, [this, key] { forget_dialog(key); });
    connect(dialog, &QObject::destroyed, this, [this, key] { forget_dialog(key); });
    item_change();
    dialog->show();
}

void MainDialog::forget_dialog(double key) {
    if (open_dialogs_.remove(key) > 0) item_change();
}

void MainDialog::close_project_dialogs() {
    const auto open = open_dialogs_;
    open_dialogs_.clear();
    for (const QPointer<QWidget>& dialog : open) {
        if (!dialog) continue;
        disconnect(dialog, nullptr, this, nullptr);
        stop_run_and_wait(dialog);
        dialog->close();
        // A dialog that would not close must still go now, while its run is
        // known to have ended.
        if (dialog) delete dialog.data();
    }
}

void MainDialog::set_usericon(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    QImage image;
    if (!image.loadFromData(bytes)) return;
    const QPixmap pixmap = QPixmap::fromImage(
        image.scaled(kAvatarSize, kAvatarSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    scene_->clear();
    QGraphicsPixmapItem* item = scene_->addPixmap(pixmap);
    // A picture that is not square sits in the middle of the box.
    item->setOffset((kAvatarSize - pixmap.width()) / 2.0, (kAvatarSize - pixmap.height()) / 2.0);
}

void MainDialog::button_logout() {
    logout_requested_ = true;
    close();
    logout_requested_ = false;
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    if (!open_dialogs_.isEmpty()) {
        const QString text =
            QStringLiteral("还有 %1 个未关闭的子项目，是否要退出程序？").arg(open_dialogs_.size());
        if (MessageBox::question(this, QStringLiteral("确认"), text) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    if (logout_requested_) {
        Json& p = params();
        p[settings_key::kAutologin] = false;
        p[settings_key::kUserinfo] = Json::object();
        p[settings_key::kNeedLogin] = true;
        settings_.set_cookie_jar(nullptr);
    }
    close_project_dialogs();
    save();
    if (user_icon_) {
        user_icon_->request_stop();
        disconnect(user_icon_.get(), nullptr, this, nullptr);
    }
    closed_ = true;
    event->accept();
    emit closed();
}

}  // namespace zelvo
