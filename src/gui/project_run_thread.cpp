#include "project_run_thread.h"

#include <exception>

namespace zelvo {

ProjectRunThread::ProjectRunThread(Work work, QObject* parent) : QThread(parent), work_(std::move(work)) {}

void ProjectRunThread::run() {
    int code = -1;
    try {
        code = work_ ? work_(*this, stop_) : -1;
    } catch (const std::exception& e) {
        emit signal_log(QStringLiteral("[错误] 运行中出现意外错误：%1").arg(QString::fromUtf8(e.what())));
        code = -1;
    } catch (...) {
        emit signal_log(QStringLiteral("[错误] 运行中出现意外错误。"));
        code = -1;
    }
    // A run that was asked to stop never reports a clean finish.
    if (stop_.load() && code == 1) code = -1;
    emit signal_end(code);
}

}  // namespace zelvo
