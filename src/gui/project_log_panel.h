#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QTextBrowser;

namespace zelvo {

// Feeds a run's log lines into the log panel. Ten workers can send lines
// faster than a text document takes single appends, so lines are queued and
// written in slices, in arrival order: each turn of the event loop writes
// slices (layout included) for a few milliseconds at most and leaves the rest
// for the next turn, so that the window keeps answering however fast lines
// come. The whole log is kept. Lines are inserted as plain text (a title such
// as "<b>" stays visible as typed). Interface thread only.
class ProjectLogPanel : public QObject {
    Q_OBJECT
public:
    explicit ProjectLogPanel(QTextBrowser* view, QObject* parent = nullptr);

    // Queues one line (one paragraph) for the panel.
    void append(const QString& line);
    // Writes every queued line now.
    void flush();
    // Empties the panel and drops the queue.
    void clear();
    // True when the panel holds nothing and nothing is queued.
    bool is_empty() const;
    // The panel's text, queued lines included, one line per paragraph.
    QString plain_text();

    // Copies every written line to standard output as well, one write per
    // slice, in the same order.
    void set_echo_to_stdout(bool on) { echo_ = on; }

    // Called after each written batch (tests and benchmarks count lines).
    void set_batch_observer(std::function<void(int lines)> observer) {
        observer_ = std::move(observer);
    }

private:
    void schedule();
    void write_some();

    QTextBrowser* view_;
    QStringList pending_;
    bool scheduled_ = false;
    bool has_lines_ = false;  // the panel holds at least one paragraph
    bool echo_ = false;
    std::function<void(int)> observer_;
};

}  // namespace zelvo
