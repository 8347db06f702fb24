// The project dialog test fixture: a settings folder with the files the
// pickers and checks look for, message boxes and file dialogs answered by
// script, and runs through a scripted runner whose end the test decides.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimeZone>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "journal/run_journal.h"
#include "journal/run_plan.h"
#include "message_box.h"
#include "project/project_list.h"
#include "project/project_record.h"
#include "project_dialog.h"
#include "project_file_dialogs.h"
#include "review_dialog.h"
#include "run_history_dialog.h"
#include "tasks/run_thread.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {
QString q(const char* s) { return QString::fromUtf8(s); }

using Setup = std::function<void(ProjectDialog&, const QString& tmp)>;

// Looks a control up by object name and type. A wrong name and a wrong type both give null, and
// qFatal then ends the test program with the name, so callers use the result unchecked.
template <typename T>
T* c(const ProjectDialog& d, const char* name) {
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
}
void set(ProjectDialog& d, const char* field, const QString& text) {
    c<QLineEdit>(d, field)->setText(text);
}
// click() does nothing on a disabled button, so a test has to tick the option that enables a
// control before it clicks that control.
void click(ProjectDialog& d, const char* button) { c<QAbstractButton>(d, button)->click(); }
void order(ProjectDialog& d, const char* name) {
    c<QComboBox>(d, "combo_order")->setCurrentText(q(name));
}
QStringList tabs(const ProjectDialog& d) {
    QStringList t;
    auto* set = c<QTabWidget>(d, "tab_set");
    for (int i = 0; i < set->count(); ++i) t << set->tabText(i);
    return t;
}
QString current_tab(const ProjectDialog& d) {
    auto* set = c<QTabWidget>(d, "tab_set");
    return set->tabText(set->currentIndex());
}
// Base information that passes the common checks.
void base(ProjectDialog& d, const char* ord) {
    set(d, "edit_wikikey", q("abc"));
    set(d, "edit_name", q("项目"));
    order(d, ord);
}
Json with_tmp(const char* json, const QString& tmp) {
    // The placeholder is replaced in the text before parsing, so {"upload_dir":"$T/img"} arrives
    // with a real path below the test's folder.
    return Json::parse(QString::fromUtf8(json).replace(QStringLiteral("$T"), tmp).toStdString());
}
// The lines of the log panel without their time stamps.
QStringList log_lines(ProjectDialog& d) {
    d.flush_log();
    QStringList out;
    for (const QString& line :
         c<QTextBrowser>(d, "text_log")->toPlainText().split(QLatin1Char('\n'))) {
        // An empty panel splits into one empty string; skipping it turns an empty log into an
        // empty list.
        if (line.isEmpty()) continue;
        // In "[12:34:56] text" the time takes 8 characters, the brackets 2 and the blank 1, so the
        // text starts at index 11.
        out << line.mid(11);  // "[HH:MM:SS] "
    }
    return out;
}

// Pictures of the windows for people to look at: saved when
// ZELVO_SHOT_DIR names a folder, nothing otherwise.
void save_shot(QWidget& w, const char* name) {
    const QString dir = qEnvironmentVariable("ZELVO_SHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    w.grab().save(QDir(dir).filePath(QString::fromLatin1(name)));
}

// A run whose end the test decides: it waits until released or stopped.
struct Script {
    // The atomics may be changed while a run is going on, because the runner function polls them;
    // before is a plain member and must be set before the run starts.
    std::atomic_bool release{false};
    std::atomic_int end_code{1};
    std::function<void(RunnerLink&)> before;  // reports sent right at the start
    QString order_once;
};
}  // namespace

// Needed to carry a Setup through a QVariant, as test data columns do.
Q_DECLARE_METATYPE(Setup)

class ProjectDialogFixture : public QObject {
protected:
    std::unique_ptr<QTemporaryDir> tmp_;
    QString T;
    std::unique_ptr<AppSettings> settings_;
    QList<MessageBox::Shown> shown_;
    QString answers_;  // 'Y' / 'N' for the questions, in order; No when used up
    QList<ProjectFileDialogs::Request> requests_;
    // Handed out first in, first out. An empty list makes the file dialog hook return an empty
    // string, which stands for a cancelled dialog.
    QStringList picks_;
    QStringList opened_;
    bool desktop_opens_ = true;  // whether the desktop has a handler for what is opened
    int stored_ = 0;
    std::shared_ptr<Script> script_;

    // Without an id the dialog opens a new project. Its save callback counts the call in stored_,
    // puts the record into the settings' parameters and reports success, so stored_ tells whether
    // an Apply got as far as saving.
    std::unique_ptr<ProjectDialog> open(std::optional<double> id = std::nullopt) {
        return std::make_unique<ProjectDialog>(*settings_, id, [this](ProjectRecord& r) {
            ++stored_;
            ProjectList(settings_->params()).store(r.json());
            return true;
        });
    }
    double store(const Json& record) {
        ProjectRecord r(record);
        return ProjectList(settings_->params()).store(r.json());
    }
    // The id must be in the list, as the pointer from record() is dereferenced at once. The result
    // is a copy that later saves do not change.
    Json stored(double id) { return *ProjectList(settings_->params()).record(id); }
    QStringList boxes() const {
        QStringList out;
        for (const auto& s : shown_)
            out << (s.kind == MessageBox::Kind::Question ? QStringLiteral("? ")
                                                         : QStringLiteral("! ")) +
                       s.title + QStringLiteral(": ") + s.text;
        return out;
    }
    QString P(const char* rel) const { return QString(T + QLatin1Char('/') + q(rel)); }
    // A failed QVERIFY returns from this helper alone; the failure is recorded and the caller goes
    // on.
    void mkdir(const char* rel) { QVERIFY(QDir().mkpath(T + QLatin1Char('/') + q(rel))); }
    void touch(const char* rel) {
        QFile f(T + QLatin1Char('/') + q(rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // To be called before each test. It gives the test a new folder, empties what the hooks have
    // recorded, and installs the hooks before a dialog is opened.
    void init_fixture() {
        tmp_ = std::make_unique<QTemporaryDir>();
        T = tmp_->path();
        mkdir("wikitext");
        mkdir("wb");
        mkdir("src/wikitext");
        mkdir("img");
        mkdir("cmp");
        mkdir("save/wikitext");
        touch("book.xlsx");
        touch("wb/book.xlsx");
        touch("list.txt");
        settings_ = std::make_unique<AppSettings>(AppSettings::load(T));
        shown_.clear();
        answers_.clear();
        requests_.clear();
        picks_.clear();
        opened_.clear();
        desktop_opens_ = true;
        stored_ = 0;
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s;
            // A plain message gets Ok and uses up no answer. With "YN" the first question gets
            // Yes, the second No, and further ones No as well.
            if (s.kind != MessageBox::Kind::Question) return QMessageBox::Ok;
            const QChar a = answers_.isEmpty() ? QLatin1Char('N') : answers_.at(0);
            if (!answers_.isEmpty()) answers_.remove(0, 1);
            return a == QLatin1Char('Y') ? QMessageBox::Yes : QMessageBox::No;
        });
        ProjectFileDialogs::set_hook([this](const ProjectFileDialogs::Request& r) {
            requests_ << r;
            return picks_.isEmpty() ? QString() : picks_.takeFirst();
        });
        ProjectFileDialogs::set_open_hook([this](const QString& p) {
            opened_ << p;
            return desktop_opens_;
        });
        script_ = std::make_shared<Script>();
        // The factory and the runner share ownership of the script, so a run that is still ending
        // keeps its own script when script_ is replaced.
        std::shared_ptr<Script> script = script_;
        ProjectDialog::set_runner_factory([script](ProjectDialog&, const QString& once) {
            script->order_once = once;
            return std::make_unique<RunThread>(
                [script](RunnerLink& link, const std::atomic_bool& stop) {
                    if (script->before) script->before(link);
                    while (!script->release.load() && !stop.load()) QThread::msleep(2);
                    // Read after the wait, so a test may set the end code up to the moment it
                    // releases the run.
                    return script->end_code.load();
                });
        });
    }

    void cleanup_fixture() {
        // The hooks are static and capture this, so they must be gone before the fixture object
        // is.
        MessageBox::clear_hook();
        ProjectFileDialogs::clear_hooks();
        ProjectDialog::set_runner_factory({});
    }
};
