/*
 * Shows a run's progress, estimated time left and log, fed by batches of reports that take()
 * spreads over the other methods. Changes of the bar's value pass through set_progress(), which
 * emits progress_changed and rebuilds the status line. running_, progress_max_is_set_ and
 * measure_from_ together decide what the texts can say. run_begins() must come before the run's
 * first maximum, since the clock for the estimate starts only while running_ is true.
 */
#include "project_run_panel.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextBrowser>

#include "app/app_settings.h"
#include "app/console_log.h"
#include "app/stored_keys.h"
#include "message_box.h"
#include "project_file_dialogs.h"
#include "project_log_panel.h"

namespace zelvo {

namespace {

// A function-local static, shared by all panels and built on first use. While it is empty,
// now_ms() reads the system clock.
std::function<qint64()>& time_source() {
    static std::function<qint64()> f;
    return f;
}
qint64 now_ms() { return time_source() ? time_source()() : QDateTime::currentMSecsSinceEpoch(); }

// "预计剩余" of the run status: seconds, minutes or hours as they fit.
QString left_text(qint64 ms) {
    // Rounds up, so 1 ms left shows as 1 second rather than 0.
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60) return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < 3600) return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    // Seconds are dropped from here on: 3725 seconds gives 1 hour and 2 minutes.
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

}  // namespace

ProjectRunPanel::ProjectRunPanel(Controls controls, AppSettings& settings, QWidget* window)
    : QObject(window), c_(controls), settings_(settings), window_(window) {
    log_panel_ = new ProjectLogPanel(c_.log, this);
    log_panel_->set_echo_to_stdout(true);
    // Under the progress bar: what the run waits for, and the time left.
    status_ = new QLabel(window_);
    status_->setObjectName(QStringLiteral("label_run_status"));
    // The bar needs a parent widget. When that parent's layout is not a box layout, the label
    // stays a child of the window and no layout places it.
    if (auto* box = qobject_cast<QBoxLayout*>(c_.progress->parentWidget()->layout()))
        box->insertWidget(box->indexOf(c_.progress) + 1, status_);
    // Must follow the creation of the label, because resetting ends in update_status(), which
    // writes to it.
    reset_progress();
    c_.save_log->setEnabled(false);
}

void ProjectRunPanel::set_time_source(std::function<qint64()> now) {
    time_source() = std::move(now);
}

void ProjectRunPanel::run_begins() {
    // Resetting comes before running_ is raised because it emits progress_changed while the
    // maximum flag of an earlier run may still be set. A listener asking for state_text() then
    // gets the stopped text, not " 0 / 1 (0.00%)".
    reset_progress();
    running_ = true;
}

// The bar keeps its last value until the next run begins. The log buttons depend on running_ but
// are not updated here; update_log_buttons() does that.
void ProjectRunPanel::run_ends() {
    running_ = false;
    wait_text_.clear();
    update_status();
}

QString ProjectRunPanel::state_text() const {
    if (!running_) return QStringLiteral("停止");
    if (!progress_max_is_set_) return QStringLiteral("运行初始化中");
    const int value = c_.progress->value();
    const int maximum = c_.progress->maximum();
    // A maximum of 0 gives 0 percent instead of a division by zero. With 25 of 80 the text reads "
    // 25 / 80 (31.25%)".
    const double percent = maximum > 0 ? double(value) / double(maximum) * 100.0 : 0.0;
    return QStringLiteral(" %1 / %2 (%3%)")
        .arg(value)
        .arg(maximum)
        .arg(QString::asprintf("%2.2f", percent));
}

// ---------------------------------------------------------------- progress

void ProjectRunPanel::reset_progress() {
    // A placeholder range: QProgressBar shows a busy animation for 0 to 0, while 0 to 1 at value 0
    // is simply empty.
    c_.progress->setRange(0, 1);
    progress_max_number_ = 0;
    measure_from_ = -1;
    wait_text_.clear();
    set_progress(0);
    progress_max_is_set_ = false;
}

// A later maximum replaces the range but keeps the starting time, so the estimate still covers the
// whole measured span.
void ProjectRunPanel::set_progress_max(int n) {
    // The rate is measured from the first maximum: before it the run only
    // signs in and reads its input.
    if (!progress_max_is_set_ && running_) measure_from_ = now_ms();
    progress_max_number_ = n;
    c_.progress->setRange(0, n);
    progress_max_is_set_ = true;
}

void ProjectRunPanel::plus_progress_max(int n) {
    // Before any maximum, the addition becomes the maximum. Merely adding it would leave the flag
    // and the starting time unset, and the title would stay at initialising.
    if (!progress_max_is_set_) {
        set_progress_max(n);
        return;
    }
    progress_max_number_ += n;
    c_.progress->setRange(0, progress_max_number_);
}

void ProjectRunPanel::plus_progress(int n) {
    // QProgressBar ignores a value outside its range, so an overshooting step would be lost.
    // Capped, 98 plus 5 of 100 gives 100.
    set_progress(qMin(c_.progress->value() + n, c_.progress->maximum()));
}

void ProjectRunPanel::set_progress(int n) {
    // The value is set before the signal, so a listener that calls state_text() reads the new one.
    c_.progress->setValue(n);
    emit progress_changed();
    update_status();
}

void ProjectRunPanel::waiting(const QString& why) {
    wait_text_ = why.isEmpty() ? QString() : QStringLiteral("等待：") + why;
    update_status();
}

void ProjectRunPanel::update_status() {
    if (!running_) {
        status_->clear();
        return;
    }
    QStringList parts;
    if (!wait_text_.isEmpty()) parts << wait_text_;
    const qint64 value = c_.progress->value();
    const qint64 maximum = c_.progress->maximum();
    const qint64 elapsed = measure_from_ < 0 ? 0 : now_ms() - measure_from_;
    // Assumes the remaining steps take as long as the finished ones: 25 of 100 after 10000 ms
    // gives 10000 * 75 / 25 = 30000 ms, shown as 30 seconds. Requiring value above 0 also prevents
    // a division by zero.
    if (progress_max_is_set_ && value > 0 && value < maximum && elapsed > 0)
        parts << QStringLiteral("预计剩余 %1").arg(left_text(elapsed * (maximum - value) / value));
    status_->setText(parts.join(QStringLiteral("　")));
}

void ProjectRunPanel::take(const std::vector<RunThread::Report>& reports) {
    // Steps in a row become one advance: the bar and the title are redrawn
    // once per batch instead of once per finished command.
    int steps = 0;
    const auto advance = [&] {
        if (steps > 0) plus_progress(steps);
        steps = 0;
    };
    for (const RunThread::Report& r : reports) {
        switch (r.kind) {
            // A log line does not flush the counted steps, so step, log, step still makes one
            // advance of 2.
            case RunThread::Report::Log:
                log(r.text);
                break;
            case RunThread::Report::ProgressPlus:
                steps += r.n;
                break;
            case RunThread::Report::ProgressSetMax:
                // Steps reported before a new maximum are applied first, so that they are capped
                // by the range they belonged to.
                advance();
                set_progress_max(r.n);
                break;
            case RunThread::Report::ProgressPlusMax:
                advance();
                plus_progress_max(r.n);
                break;
            case RunThread::Report::Wait:
                advance();
                waiting(r.text);
                break;
        }
    }
    // Applies the steps left over when the batch does not end in a report that flushes them.
    advance();
}

// ---------------------------------------------------------------- log

void ProjectRunPanel::log(const QString& text) {
    // Local time conversion is costly; a run logs thousands of lines a
    // second, so the stamp is made once per second.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Compares for inequality, so a clock set back also renews the stamp. The initial -1 makes the
    // first line create one.
    if (now != stamp_second_) {
        stamp_second_ = now;
        stamp_ = time_stamp();
    }
    // The panel echoes each line to standard output when it writes it.
    log_panel_->append(stamp_ + QLatin1Char(' ') + text);
}

void ProjectRunPanel::flush_log() { log_panel_->flush(); }

void ProjectRunPanel::clear_log() {
    log_panel_->clear();
    update_log_buttons();
}

void ProjectRunPanel::update_log_buttons() {
    if (log_panel_->is_empty()) {
        c_.save_log->setEnabled(false);
        c_.clear_log->setEnabled(false);
        return;
    }
    c_.clear_log->setEnabled(true);
    // Saving has to wait for the end of the run, while clearing is allowed during it.
    c_.save_log->setEnabled(!running_);
}

void ProjectRunPanel::save_log(const QString& wikikey, const QString& name) {
    const auto& params = settings_.params();
    QString folder;
    // The type is checked before the read because get<std::string>() throws on a value that is not
    // a string.
    if (params.contains(settings_key::kLastLogPath) &&
        params[settings_key::kLastLogPath].is_string())
        folder = QString::fromStdString(params[settings_key::kLastLogPath].get<std::string>());
    // A remembered folder that has since been removed is passed over for the base path, and
    // without that the current directory is proposed.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder =
            params.contains(settings_key::kBasePath) && params[settings_key::kBasePath].is_string()
                ? QString::fromStdString(params[settings_key::kBasePath].get<std::string>())
                : QDir::currentPath();
    // The three-argument arg() fills all places in one pass, so a "%3" inside a project name stays
    // as text.
    const QString file_name =
        QStringLiteral("%1_%2_%3.log")
            .arg(wikikey, name,
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString path = ProjectFileDialogs::choose(
        window_, {ProjectFileDialogs::Kind::SaveFile, QStringLiteral("选择保存的位置"),
                  QDir(folder).filePath(file_name), QStringLiteral("日志文件(*.log *.txt)")});
    if (path.isEmpty()) return;

    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        const QByteArray bytes = log_panel_->plain_text().toUtf8();
        // commit() is reached only after a complete write. Until it succeeds, QSaveFile leaves a
        // file already at that path untouched.
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written) {
        MessageBox::critical(window_, QStringLiteral("错误"),
                             QStringLiteral("日志保存失败：%1\n%2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    // The greedy group runs to the last slash before ".log": "D:/logs/a.log" stores "D:/logs" as
    // the next proposal.
    static const QRegularExpression log_folder(QStringLiteral("^(.*)/.*?\\.log"));
    const QRegularExpressionMatch m = log_folder.match(path);
    if (m.hasMatch()) settings_.params()[settings_key::kLastLogPath] = m.captured(1).toStdString();
}

}  // namespace zelvo
