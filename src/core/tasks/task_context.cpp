/*
 * Answers for a task what its run may do to local files: a dry run logs the intended write and can
 * offer a substitute path derived from the run's journal.
 */
#include "tasks/task_context.h"

#include <QDir>
#include <QFileInfo>

#include "journal/run_journal.h"
#include "wiki/wiki_client.h"

namespace zelvo {

bool TaskContext::dry_run() const { return wiki_.dry_run(); }

bool TaskContext::holds_local_write(const QString& what, const QString& path,
                                    const QString& beside) const {
    if (!dry_run()) return false;
    const QString shown = QDir::toNativeSeparators(path);
    if (beside.isEmpty()) {
        log(QStringLiteral("模拟运行：将写入%1 %2（未写入）。").arg(what, shown));
    } else {
        log(QStringLiteral("模拟运行：将写入%1 %2（未写入，本次结果另存为 %3）。")
                .arg(what, shown, QDir::toNativeSeparators(beside)));
    }
    return true;
}

// With a journal at /runs/a.b.json, a `path` of /out/c.xlsx gives /runs/a.b-c.xlsx: the journal's
// last suffix is dropped, and the folder of `path` is ignored.
QString TaskContext::beside_plan(const QString& path) const {
    const auto& journal = wiki_.journal();
    if (!journal || journal->path().isEmpty()) return QString();
    const QFileInfo plan(journal->path());
    return plan.absoluteDir().filePath(plan.completeBaseName() + QLatin1Char('-') +
                                       QFileInfo(path).fileName());
}

}  // namespace zelvo
