#include "project_runner.h"

#include <memory>

#include "project_run_thread.h"
#include "tasks/task_runner.h"

namespace zelvo {

namespace {
// Hands the core runner's reports to the thread, which turns them into
// signals; the end code travels as the thread's own last signal.
class ForwardOutput : public RunnerOutput {
public:
    RunnerLink* link = nullptr;
    void log(const QString& line) override { link->log(line); }
    void progress_plus() override { link->progress_plus(); }
    void progress_set_max(int n) override { link->progress_set_max(n); }
    void progress_plus_max(int n) override { link->progress_plus_max(n); }
    void end(int) override {}
};
}  // namespace

ProjectDialog::Runner make_wiki_runner(ProjectDialog& dialog, const QString& order_once) {
    auto output = std::make_shared<ForwardOutput>();
    // The run reads its own copy of the record as it was applied.
    auto task = std::make_shared<TaskRunner>(*output, dialog.proj_set(), dialog.settings().cookie_jar(), order_once);
    auto thread = std::make_unique<ProjectRunThread>(
        [output, task](RunnerLink&, const std::atomic_bool&) { return task->run(); });
    output->link = thread.get();
    ProjectRunThread* raw = thread.get();
    ProjectDialog::Runner r;
    r.stop = [raw, task] {
        raw->stop();
        task->stop();
    };
    r.thread = std::move(thread);
    return r;
}

}  // namespace zelvo
