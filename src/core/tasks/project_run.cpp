#include "tasks/project_run.h"

namespace zelvo {

ProjectRun::ProjectRun(LogLine log) : log_(std::move(log)) {}

ApplyResult ProjectRun::apply(ProjectRecord& working, ValidationQuestions& questions,
                              const ProjectStore& store) {
    ApplyResult result = apply_project(working, questions, store);
    if (result.ok) record_ = working;
    return result;
}

void ProjectRun::start(const QString& order_once) {
    running_ = true;
    stop_sent_ = false;
    log_(QStringLiteral("======运行脚本·开始======"));
    if (observer_) observer_->run_started(record_, order_once);
}

bool ProjectRun::stop() {
    if (!running_ || stop_sent_) return false;
    stop_sent_ = true;
    log_(QStringLiteral("======停止运行======"));
    log_(QStringLiteral("请等待脚本运行完已经开始的任务…"));
    if (observer_) observer_->run_stop_requested();
    return true;
}

QString ProjectRun::end_line(int code) {
    if (code == 1) return QStringLiteral("======运行脚本·完成======");
    if (code == -1) return QStringLiteral("======运行脚本·中止======");
    return QString();
}

void ProjectRun::end(int code, const RunCounts& counts) {
    running_ = false;
    counts_ = counts;
    const QString line = end_line(code);
    if (!line.isEmpty()) log_(line);
    if (observer_) observer_->run_ended(code, counts);
}

}  // namespace zelvo
