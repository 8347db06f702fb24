#pragma once
#include <QString>
#include <QThread>

#include <memory>

#include "net/cookie_jar.h"
#include "project/project_record.h"
#include "tasks/task_runner.h"

namespace zelvo {

class ZelvoWiki;

// The runner thread of one run of a project, for the window: runs the
// TaskRunner core on its own thread and turns every report into one of five
// signals, which reach receivers in other threads queued and in the order
// they were sent. One object serves one run.
//
// Destroying it while the run lasts stops the run and waits for the thread.
class WikiController : public QThread, private RunnerOutput {
    Q_OBJECT
public:
    // `record` is copied when the object is made; `order_once` names a
    // one-shot task ("create_template") run instead of the record's order.
    WikiController(const ProjectRecord& record, CookieJarPtr cookies, const QString& order_once = QString(),
                   std::shared_ptr<ZelvoWiki> wiki = nullptr, QObject* parent = nullptr);
    ~WikiController() override;

    // Asks the run to stop: the stop flags go up, queued commands are
    // dropped, and the run ends with -1 after the commands in progress.
    // Does not wait. Any thread.
    void stop();
    bool stopped() const { return core_.stopped(); }

signals:
    void signal_log(const QString& text);
    void signal_end(int code);
    void progress_max_signal(int n);
    void progress_plus_signal(int n);
    void progress_plus_max_signal(int n);

protected:
    void run() override;

private:
    void log(const QString& line) override { emit signal_log(line); }
    void progress_plus() override { emit progress_plus_signal(1); }
    void progress_set_max(int n) override { emit progress_max_signal(n); }
    void progress_plus_max(int n) override { emit progress_plus_max_signal(n); }
    void end(int code) override { emit signal_end(code); }

    TaskRunner core_;
};

}  // namespace zelvo
