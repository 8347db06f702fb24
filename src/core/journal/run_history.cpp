/*
 * Finds runs by the first line of each journal in the runs folder and reads on only where the
 * header fits. For a project's list, the tail of a matching file adds the end line with its
 * counts, which outcome_text puts into words. For the runs that resumed a run, a map from resumed
 * id to journal files is built first and followed from run to run, and just the journals reached
 * that way are read whole.
 */
#include "journal/run_history.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>
#include <set>

#include "app/stored_keys.h"
#include "journal/run_journal.h"

namespace zelvo {
namespace {

using Json = RunJournal::Json;

int count_of(const Json& end, const char* key) {
    return end.contains(key) && end.at(key).is_number_integer() ? end.at(key).get<int>() : 0;
}

// The end line of a journal, read from its tail only (journals of long runs
// are large); null when the last complete line is not one.
Json end_line(QFile& file) {
    const qint64 tail = 64 * 1024;
    // The seek is absolute, since the caller has already read the header from this file. A last
    // line longer than the tail loses its front and does not parse, so the run counts as not
    // ended.
    file.seek(std::max<qint64>(0, file.size() - tail));
    QByteArray bytes = file.readAll();
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
    const int from = bytes.lastIndexOf('\n') + 1;
    // The chopped bytes have no newline, so the reader takes the line as incomplete and keeps it
    // only if it parses. A journal holding just its header leaves lines empty and gives null.
    const JournalReading last = read_journal(bytes.mid(from));
    if (last.lines.size() == 1 && last.lines.front().value("kind", std::string()) == "end")
        return last.lines.front();
    return nullptr;
}

}  // namespace

QString RunSummary::outcome_text() const {
    if (!ended) return QStringLiteral("未结束");
    const QString how = end_code == 1 ? QStringLiteral("完成") : QStringLiteral("中止");
    if (mode == QLatin1String("dry"))
        return QStringLiteral("%1：将写入 %2，无改动 %3，跳过 %4，失败 %5")
            .arg(how)
            .arg(planned)
            .arg(unchanged)
            .arg(skipped)
            .arg(failed);
    return QStringLiteral("%1：完成 %2，无改动 %3，跳过 %4，失败 %5")
        .arg(how)
        .arg(done)
        .arg(unchanged)
        .arg(skipped)
        .arg(failed);
}

std::vector<RunSummary> project_runs(const QString& base_folder, const QString& project_id) {
    std::vector<RunSummary> out;
    const QDir dir(RunJournal::folder(base_folder));
    for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        // One byte over the bound leaves room for the newline and makes a longer first line fail
        // the reader's length check, so its header stays null and the file is passed over.
        const JournalReading head = read_journal(file.readLine(kJournalLineBound + 1));
        const Json& header = head.header;
        if (!header.is_object() || !header.contains("project")) continue;
        if (QString::fromStdString(journal_text(header.at("project"), record_key::kId)) !=
            project_id)
            continue;
        RunSummary run;
        run.run_id = QString::fromStdString(journal_text(header, "run_id"));
        run.started = QString::fromStdString(journal_text(header, "started"));
        run.mode = QString::fromStdString(journal_text(header, "mode"));
        run.kind = QString::fromStdString(journal_text(header, "run_kind"));
        run.path = file.fileName();
        const Json end = end_line(file);
        if (end.is_object()) {
            run.ended = true;
            run.end_code = count_of(end, "code");
            run.done = count_of(end, "done");
            run.unchanged = count_of(end, "unchanged");
            run.skipped = count_of(end, "skipped");
            run.failed = count_of(end, "failed");
            run.planned = count_of(end, "planned");
        }
        out.push_back(std::move(run));
    }
    std::sort(out.begin(), out.end(), [](const RunSummary& a, const RunSummary& b) {
        return a.started != b.started ? a.started > b.started : a.run_id > b.run_id;
    });
    return out;
}

std::vector<JournalReading> resuming_runs(const QString& base_folder, const QString& run_id) {
    const QDir dir(RunJournal::folder(base_folder));
    // Which runs each run was resumed by, from the first lines alone.
    std::multimap<std::string, QString> resumed_by;
    // File names begin with the UTC start time, and a multimap keeps equal keys in insertion
    // order, so the runs that resumed the same run stay oldest first.
    for (const QString& name :
         dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const Json header = read_journal(file.readLine()).header;
        if (!header.is_object()) continue;
        const std::string resumes = journal_text(header, "resumes");
        if (!resumes.empty()) resumed_by.emplace(resumes, file.fileName());
    }
    std::vector<JournalReading> out;
    std::set<std::string> seen = {run_id.toStdString()};
    std::vector<std::string> next = {run_id.toStdString()};
    // With B and C resuming A, and D resuming B, a call for A gives B, C, D.
    while (!next.empty()) {
        const std::string id = next.front();
        next.erase(next.begin());
        const auto range = resumed_by.equal_range(id);
        for (auto it = range.first; it != range.second; ++it) {
            Result<JournalReading> reading = read_journal_file(it->second);
            if (!reading) continue;
            const std::string own = journal_text(reading->header, "run_id");
            // As seen starts with run_id, this ends the walk even if journals name each other in a
            // circle.
            if (own.empty() || !seen.insert(own).second) continue;
            next.push_back(own);
            out.push_back(std::move(*reading));
        }
    }
    return out;
}

}  // namespace zelvo
