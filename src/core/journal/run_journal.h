#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/result.h"

namespace zelvo {

// The record of one run: an append-only JSON Lines file
// <base folder>/runs/<run id>.jsonl. The first line is the run's header
// ("kind": "run"); the last, when the run ended, an "end" line. After the
// header, per write the run makes, a "planned" line
// before anything goes out, a "sent" line per attempt, and a "result" line
// once the answer (or the failure) is known. The three kinds share the
// entry id ("entry") that ties them together.
//
// Each line goes out with one write() before the call returns, so a killed
// run leaves every line of what it sent, at most its last line cut short.
// Against a crash of the system: the header, each "sent" line (and so every
// line before it) and the end line are on disk before the call returns, so
// no request goes out unrecorded; a "result" line may wait for the next of
// these, and one lost reads as sent without an answer, which a resume looks
// up on the wiki. A journal is never rewritten.
//
// Thread-safety: every member may be called from any thread; lines never
// interleave.
class RunJournal {
public:
    using Json = nlohmann::ordered_json;
    static constexpr int kFormat = 1;

    // The folder the journals of a base folder live in.
    static QString folder(const QString& base_folder);

    // Makes a new journal under base_folder and writes `header` (kind,
    // format, run id and start time are added) as its first line. A "kind"
    // in `header` names the kind of run and is kept as "run_kind".
    static Result<std::shared_ptr<RunJournal>> create(const QString& base_folder, Json header);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    const QString& path() const { return path_; }
    const QString& run_id() const { return run_id_; }

    // A write about to be made: `fields` (action, title, what goes out) with
    // kind "planned"; gives the entry id for its later lines.
    long long planned(Json fields);
    // The request of `entry` goes out now (attempt from 1). False when the
    // line, and with it every line before, is not safely on disk: the
    // request must then not go out.
    bool sent(long long entry, int attempt);
    // How `entry` ended: `fields` with kind "result".
    void result(long long entry, Json fields);

    // The run is over: `fields` (end code, counts) with kind "end".
    void ended(Json fields);

    // False once a line could not be written (the disk is full, the folder
    // went away): no further write of the run may go out.
    bool intact() const { return intact_.load(); }
    // True for the first caller after the journal broke: that one says so.
    bool claim_failure_report() { return !intact() && !failure_reported_.exchange(true); }
    // The journal of a run whose journal could not be made: not intact,
    // writes nothing.
    static std::shared_ptr<RunJournal> broken();

private:
    RunJournal(QString path, QString run_id, int fd);
    // `synced`: on disk, with every line before it, when this returns.
    bool append(const Json& line, bool synced);

    QString path_;
    QString run_id_;
    int fd_ = -1;
    std::mutex write_mutex_;
    std::atomic<unsigned long long> lines_written_{0};
    std::mutex sync_mutex_;
    unsigned long long lines_synced_ = 0;  // under sync_mutex_
    std::atomic<long long> next_entry_{1};
    std::atomic_bool intact_{true};
    std::atomic_bool failure_reported_{false};
};

// One line of a journal that could not be read.
struct JournalBadLine {
    int number = 0;  // from 1
    QString why;     // in Chinese
    QByteArray text;
};

// What a reader makes of a journal: the header (null when the first line is
// not one), the readable lines after it in file order, and the lines it
// could not read.
struct JournalReading {
    RunJournal::Json header;
    std::vector<RunJournal::Json> lines;
    std::vector<JournalBadLine> bad;

    // The lines of one kind ("planned", "sent", "result").
    std::vector<RunJournal::Json> of_kind(const char* kind) const;
};

// The longest journal line that is read (the bound of a wiki's answer a
// line may hold); a longer one is passed over and listed in `bad`.
constexpr int kJournalLineBound = 64 * 1024 * 1024;

// Reads the bytes of a journal. Never throws: whatever cannot be read, and
// every line that contradicts the header or an earlier line, is listed in
// `bad`; the rest is kept.
JournalReading read_journal(const QByteArray& bytes);
// One line per left-out line of a reading, naming the journal (`name`).
QStringList journal_problem_lines(const JournalReading& reading, const QString& name);

// Reads the journal file at `path` line by line (no line past the bound is
// held); fails only when the file cannot be read.
Result<JournalReading> read_journal_file(const QString& path);

// A field of a journal line (or of an API answer kept in one) as text: a
// string as it is, a number as JSON writes it (project ids are fractions);
// empty when absent, null or of another kind.
std::string journal_text(const RunJournal::Json& line, const char* key);
// A field as a whole number: a number, or digits in a string (older API
// answers give revision ids so); -1 when absent or unreadable.
long long journal_number(const RunJournal::Json& line, const char* key);

// Lower-case hex SHA-1 of bytes (what the journal names texts and files by).
std::string sha1_hex(const QByteArray& bytes);
std::string sha1_hex(const std::string& bytes);
// A page text (UTF-8) as the wiki keeps it once saved: composed Unicode,
// line ends as "\n", no trailing whitespace.
std::string wiki_stored_text(const std::string& text);
// The SHA-1 the wiki gives the revision an edit of `plan` makes: the
// planned "stored_sha1" when the text sent differs from what the wiki
// keeps, else its "text_sha1"; empty when the plan has neither.
std::string stored_text_sha1(const RunJournal::Json& plan);

}  // namespace zelvo
