/*
 * Carries one run of a project from its checked settings to its closing log line. Applying keeps a
 * copy of the record, starting takes the project's lock and opens the journal, and attaching hands
 * the outcome to the task runner, so it has to follow the start. Ending closes the journal, writes
 * the results file and gives up the lock. The observer, if set, is told of the start, the stop
 * request and the end.
 */
#include "tasks/project_run.h"

#include <QDir>
#include <QLockFile>

#include "app/app_settings.h"
#include "app/stored_keys.h"
#include "journal/run_results.h"

namespace zelvo {

ProjectRun::ProjectRun(LogLine log) : log_(std::move(log)) {}

// Defined here because destroying a unique_ptr to QLockFile needs the complete type.
ProjectRun::~ProjectRun() = default;

namespace {

// The lock of one project's runs in the base folder; the line that refuses a
// second run when another process (or window) holds it.
std::unique_ptr<QLockFile> lock_project(const QString& base_folder, const ProjectRecord& record,
                                        QString* refusal) {
    const std::optional<double> id = record.id();
    // Without a base folder or a project id there is nothing to lock. The null result leaves the
    // refusal empty, so the run goes ahead unlocked.
    if (base_folder.isEmpty() || !id) return nullptr;
    const QString path =
        QDir(base_folder).filePath(QStringLiteral("project_%1.lock").arg(project_id_key(*id)));
    auto lock = std::make_unique<QLockFile>(path);
    // Only a holder that is gone frees it: a run may last for hours.
    lock->setStaleLockTime(0);
    // A timeout of 0 gives up at once instead of waiting for the other run to end.
    if (lock->tryLock(0)) return lock;
    qint64 pid = 0;
    QString host, app;
    // The holder's details only serve the first message. Errors other than LockFailedError, such
    // as a folder that cannot be written, name the lock file's path instead.
    const QString who = lock->getLockInfo(&pid, &host, &app)
                            ? QStringLiteral("%1，进程 %2").arg(app).arg(pid)
                            : QStringLiteral("另一个程序");
    *refusal = lock->error() == QLockFile::LockFailedError
                   ? QStringLiteral(
                         "[错误] 项目“%1”正在运行（%2），同一项目不能同时运行两次。"
                         "本次运行未开始，请等它结束后再运行。")
                         .arg(record.name(), who)
                   : QStringLiteral("[错误] 无法锁定项目“%1”（%2），本次运行未开始。")
                         .arg(record.name(), QDir::toNativeSeparators(path));
    return nullptr;
}

}  // namespace

ApplyResult ProjectRun::apply(ProjectRecord& working, ValidationQuestions& questions,
                              const ProjectStore& store) {
    ApplyResult result = apply_project(working, questions, store);
    // A failed apply leaves the record of the last successful one in place.
    if (result.ok) record_ = working;
    return result;
}

// A path set on the run itself wins over the one stored in the record.
QString ProjectRun::results_path() const {
    return results_path_.isEmpty() ? record_.text(record_key::kResultsFile).trimmed()
                                   : results_path_;
}

// Entries of the extra header are added last and replace entries of the same name, except that
// "kind" is renamed: {"kind": "apply"} is stored as run_kind "apply".
void ProjectRun::start(const QString& order_once, bool dry_run,
                       const RunJournal::Json& header_extra) {
    running_ = true;
    stop_sent_ = false;
    dry_run_ = dry_run;
    // Drops the previous run's journal, so a refused start cannot pass it on to the runner.
    journal_.reset();
    log_(QStringLiteral("======运行脚本·开始======"));
    if (dry_run_) log_(QStringLiteral("模拟运行：照常读取，不向维基发送任何修改。"));
    QString refusal;
    lock_ = lock_project(journal_folder_, record_, &refusal);
    // Judged by the message and not by the null lock, which also stands for a run that needs no
    // lock.
    refused_ = !refusal.isEmpty();
    if (refused_) log_(refusal);
    if (!journal_folder_.isEmpty() && !refused_) {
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
    // Also called for a refused run; the refusal itself reaches the runner through attach.
    if (observer_) observer_->run_started(record_, order_once);
}

void ProjectRun::attach(TaskRunner& runner) const {
    runner.set_journal(journal_);
    runner.set_dry_run(dry_run_);
    if (refused_) runner.refuse_start();
}

// Acts once per run: later calls return false until the next start clears the flag. It only logs
// and tells the observer.
bool ProjectRun::stop() {
    if (!running_ || stop_sent_) return false;
    stop_sent_ = true;
    log_(QStringLiteral("======停止运行======"));
    log_(QStringLiteral("请等待脚本运行完已经开始的任务…"));
    if (observer_) observer_->run_stop_requested();
    return true;
}

// Codes other than 1 and -1 give an empty string, and the end then logs no closing line.
QString ProjectRun::end_line(int code) {
    if (code == 1) return QStringLiteral("======运行脚本·完成======");
    if (code == -1) return QStringLiteral("======运行脚本·中止======");
    return QString();
}

void ProjectRun::end(int code, const RunCounts& counts) {
    running_ = false;
    counts_ = counts;
    // There is no journal when the run was refused or has no journal folder; the counts are still
    // kept and reported.
    if (journal_) {
        journal_->ended(RunJournal::Json{{"code", code},
                                         {"done", counts.done},
                                         {"unchanged", counts.unchanged},
                                         {"skipped", counts.skipped},
                                         {"failed", counts.failed},
                                         {"planned", counts.planned}});
        // The results are made from the journal file, so this comes after the end entry is added.
        const QString results = results_path();
        if (!results.isEmpty() && !journal_->path().isEmpty()) {
            const Result<void> written = write_run_results(journal_->path(), results);
            log_(written ? QStringLiteral("运行结果：%1").arg(QDir::toNativeSeparators(results))
                         : QString(QStringLiteral("[错误] ") + written.error()));
        }
    }
    // Failures are easily lost among thousands of lines: name their number
    // once more, with the way to send only them again.
    if (counts.failed > 0)
        log_(QStringLiteral("有 %1 项失败，可在运行历史中选中本次运行，点“只重试失败”重新发送。")
                 .arg(counts.failed));
    // Released after the results are written, so another process cannot start this project
    // meanwhile, and before the observer is called, so a run started from there does not meet its
    // own old lock.
    lock_.reset();
    const QString line = end_line(code);
    if (!line.isEmpty()) log_(line);
    if (observer_) observer_->run_ended(code, counts);
}

}  // namespace zelvo
