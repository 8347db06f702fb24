#include "tasks/project_run.h"

#include <QDir>

#include "app/stored_keys.h"
#include "journal/run_results.h"

namespace zelvo {

ProjectRun::ProjectRun(LogLine log) : log_(std::move(log)) {}

ApplyResult ProjectRun::apply(ProjectRecord& working, ValidationQuestions& questions,
                              const ProjectStore& store) {
    ApplyResult result = apply_project(working, questions, store);
    if (result.ok) record_ = working;
    return result;
}

QString ProjectRun::results_path() const {
    return results_path_.isEmpty() ? record_.text(record_key::kResultsFile).trimmed()
                                   : results_path_;
}

void ProjectRun::start(const QString& order_once, bool dry_run,
                       const RunJournal::Json& header_extra) {
    running_ = true;
    stop_sent_ = false;
    dry_run_ = dry_run;
    journal_.reset();
    log_(QStringLiteral("======运行脚本·开始======"));
    if (dry_run_) log_(QStringLiteral("模拟运行：照常读取，不向维基发送任何修改。"));
    if (!journal_folder_.isEmpty()) {
        RunJournal::Json header = {{"project", record_.json()},
                                   {"wikikey", record_.wikikey().toStdString()},
                                   {"order", record_.order().toStdString()},
                                   {"order_once", order_once.toStdString()},
                                   {"mode", dry_run_ ? "dry" : "real"}};
        // The header's own "kind" says it is the header ("run"); the kind of
        // run a front end names is kept beside it.
        if (header_extra.is_object())
            for (auto it = header_extra.begin(); it != header_extra.end(); ++it)
                header[it.key() == "kind" ? std::string("run_kind") : it.key()] = it.value();
        auto made = RunJournal::create(journal_folder_, std::move(header));
        if (made) {
            journal_ = *made;
            if (dry_run_)
                log_(
                    QStringLiteral("运行记录：%1").arg(QDir::toNativeSeparators(journal_->path())));
        } else {
            // A run without its record does not start: nothing it sent could
            // be resumed or undone.
            log_(QStringLiteral("[错误] ") + made.error());
            journal_ = RunJournal::broken();
        }
    }
    if (observer_) observer_->run_started(record_, order_once);
}

void ProjectRun::attach(TaskRunner& runner) const {
    runner.set_journal(journal_);
    runner.set_dry_run(dry_run_);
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
    if (journal_) {
        journal_->ended(RunJournal::Json{{"code", code},
                                         {"done", counts.done},
                                         {"unchanged", counts.unchanged},
                                         {"skipped", counts.skipped},
                                         {"failed", counts.failed},
                                         {"planned", counts.planned}});
        const QString results = results_path();
        if (!results.isEmpty() && !journal_->path().isEmpty()) {
            const Result<void> written = write_run_results(journal_->path(), results);
            log_(written ? QStringLiteral("运行结果：%1").arg(QDir::toNativeSeparators(results))
                         : QString(QStringLiteral("[错误] ") + written.error()));
        }
    }
    const QString line = end_line(code);
    if (!line.isEmpty()) log_(line);
    if (observer_) observer_->run_ended(code, counts);
}

}  // namespace zelvo
