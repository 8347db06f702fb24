#pragma once
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

#include "wiki/runner_link.h"

namespace zelvo {

// A runner thread whose work is a function: the function reports through a
// RunnerLink (every call becomes one of the five signals the project dialog
// listens to, queued to the interface thread in the order sent) and gives
// the end code, which is sent as the thread's last act. Any thread may call
// the link while the run lasts.
class ProjectRunThread : public QThread, public RunnerLink {
    Q_OBJECT
public:
    // `stopped` tells the work whether stop() was called.
    using Work = std::function<int(RunnerLink& link, const std::atomic_bool& stopped)>;

    explicit ProjectRunThread(Work work, QObject* parent = nullptr);

    // Raises the stop flag; returns at once.
    void stop() { stop_.store(true); }
    bool stopped() const { return stop_.load(); }

    void log(const QString& line) override { emit signal_log(line); }
    void progress_plus() override { emit progress_plus_signal(1); }
    void progress_set_max(int n) override { emit progress_max_signal(n); }
    void progress_plus_max(int n) override { emit progress_plus_max_signal(n); }

signals:
    void signal_log(const QString& line);
    void signal_end(int code);
    void progress_max_signal(int n);
    void progress_plus_max_signal(int n);
    void progress_plus_signal(int n);

protected:
    void run() override;

private:
    Work work_;
    std::atomic_bool stop_{false};
};

}  // namespace zelvo
