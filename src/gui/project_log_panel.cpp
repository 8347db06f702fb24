#include "project_log_panel.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "app/console_log.h"

namespace zelvo {

namespace {
// A batch stops growing after this many lines or this much time, whichever
// comes first; the rest waits for the next turn of the event loop.
constexpr int kLinesPerSlice = 200;
constexpr qint64 kSliceBudgetMs = 8;
}  // namespace

ProjectLogPanel::ProjectLogPanel(QTextBrowser* view, QObject* parent) : QObject(parent), view_(view) {
    // A log is never edited back: keeping undo steps for it only costs memory.
    view_->document()->setUndoRedoEnabled(false);
}

void ProjectLogPanel::append(const QString& line) {
    pending_.append(line);
    schedule();
}

void ProjectLogPanel::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled_ = false;
            write_some();
        },
        Qt::QueuedConnection);
}

void ProjectLogPanel::write_some() {
    if (pending_.isEmpty()) return;
    QElapsedTimer timer;
    timer.start();
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    int written = 0;
    while (written < pending_.size() && timer.elapsed() < kSliceBudgetMs) {
        const int n = qMin(kLinesPerSlice, pending_.size() - written);
        QString chunk;
        QString echo;
        for (int i = 0; i < n; ++i) {
            // An empty document already has its first paragraph.
            if (has_lines_) chunk += QChar::ParagraphSeparator;
            has_lines_ = true;
            chunk += pending_.at(written + i);
            if (echo_) {
                if (i > 0) echo += QLatin1Char('\n');
                echo += pending_.at(written + i);
            }
        }
        cursor.insertText(chunk);
        if (echo_) write_stdout_line(echo);
        written += n;
    }
    cursor.endEditBlock();
    pending_.erase(pending_.begin(), pending_.begin() + written);
    if (at_end) bar->setValue(bar->maximum());
    if (observer_) observer_(written);
    if (!pending_.isEmpty()) schedule();
}

void ProjectLogPanel::flush() {
    while (!pending_.isEmpty()) write_some();
}

void ProjectLogPanel::clear() {
    pending_.clear();
    view_->clear();
    has_lines_ = false;
}

bool ProjectLogPanel::is_empty() const { return pending_.isEmpty() && !has_lines_; }

QString ProjectLogPanel::plain_text() {
    flush();
    return view_->toPlainText();
}

}  // namespace zelvo
