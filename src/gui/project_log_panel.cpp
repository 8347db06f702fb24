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
// Lines go in by slices of this many, each slice one insertion that the
// document lays out at once, until this much time has gone in one turn of the
// event loop; the rest waits for the next turn. Slices stay small because the
// layout of one insertion into a long document now and then costs far more
// than its lines (64-line slices showed single insertions of 100 ms).
constexpr int kLinesPerSlice = 16;
constexpr qint64 kTurnBudgetMs = 8;
}  // namespace

ProjectLogPanel::ProjectLogPanel(QTextBrowser* view, QObject* parent)
    : QObject(parent), view_(view) {
    // A log is never edited back: keeping undo steps for it only costs memory.
    view_->document()->setUndoRedoEnabled(false);
    // A scroll bar that appears once the log outgrows the panel narrows the
    // text, and the document then lays out every line again at once; with
    // the bar always there the width never changes during a run.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
    int written = 0;
    // The budget counts the layout too: each slice is its own edit, which the
    // document lays out when the edit ends, not once at the end of the turn.
    while (written < pending_.size() && timer.elapsed() < kTurnBudgetMs) {
        const int n = qMin(kLinesPerSlice, pending_.size() - written);
        QString chunk;
        for (int i = 0; i < n; ++i) {
            // An empty document already has its first paragraph.
            if (has_lines_) chunk += QChar::ParagraphSeparator;
            has_lines_ = true;
            chunk += pending_.at(written + i);
        }
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(chunk);
        if (echo_) {
            QString echo = pending_.at(written);
            for (int i = 1; i < n; ++i) echo += QLatin1Char('\n') + pending_.at(written + i);
            write_stdout_line(echo);
        }
        written += n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + written);
    // Following the end once per turn: the scroll range needs the layout of
    // the whole document, so it is not asked for after every slice.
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
