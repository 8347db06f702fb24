/*
 * Writes a run's journal and reads it back. create opens a fresh file and puts its header on disk;
 * planned, sent, result and ended then build their lines and pass them to append, which numbers
 * lines under one lock and shares disk syncs under another. A failed write or sync clears intact_
 * for good, and sent then answers false so that the request stays back. On the reading side,
 * read_journal and read_journal_file cut the bytes into lines for LineReader, which sorts them
 * into kept and bad ones; the helpers at the end read single fields and compute hashes.
 */
#include "journal/run_journal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTextCodec>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <set>

#ifdef Q_OS_WIN
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "text/bounded_json.h"
#include "text/native_path.h"

#ifndef ZELVO_VERSION
#define ZELVO_VERSION ""
#endif

namespace zelvo {
namespace {

using Json = RunJournal::Json;

// UTC with a fixed number of digits, so two of these texts compare in time order. LineReader
// relies on that, and so does the sorting of past runs.
std::string now_text() {
    return QDateTime::currentDateTimeUtc()
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toStdString();
}

// The exclusive flag makes an existing file an error instead of opening it, which create uses to
// pick another id. Append mode puts every write at the end, and binary mode on Windows keeps the
// newline a single byte.
int open_new(const QString& path) {
#ifdef Q_OS_WIN
    // The wide-character call: the ANSI one cannot name every folder (a Chinese
    // name under code page 1252, an emoji under any code page).
    const QString native = native_file_path(path);
    return ::_wopen(reinterpret_cast<const wchar_t*>(native.utf16()),
                    _O_WRONLY | _O_CREAT | _O_EXCL | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const QByteArray name = QFile::encodeName(path);
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
#endif
}

// The whole line in one write (a short write is finished, never mixed with
// another line: the caller holds the lock).
bool write_whole(int fd, const std::string& bytes) {
    size_t done = 0;
    // A write may take only part of the bytes: of a 100-byte line with 60 taken, the next pass
    // sends the 40 from offset 60.
    while (done < bytes.size()) {
#ifdef Q_OS_WIN
        const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool sync_to_disk(int fd) {
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

bool is_entry_kind(const std::string& kind) {
    return kind == "planned" || kind == "sent" || kind == "result";
}

}  // namespace

QString RunJournal::folder(const QString& base_folder) {
    return QDir(base_folder).filePath(QStringLiteral("runs"));
}

Result<std::shared_ptr<RunJournal>> RunJournal::create(const QString& base_folder, Json header) {
    const QString dir = folder(base_folder);
    if (!QDir().mkpath(dir))
        return Failure{
            QStringLiteral("无法创建运行记录文件夹：%1").arg(QDir::toNativeSeparators(dir))};
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // Two runs started within the same millisecond get different names.
    for (int tries = 0; tries < 20; ++tries) {
        // Four hex digits for 0 to 65535, padded with zeros: 255 gives the ending -00ff.
        const QString id =
            stamp + QStringLiteral("-%1").arg(QRandomGenerator::global()->bounded(0x10000), 4, 16,
                                              QLatin1Char('0'));
        const QString path = QDir(dir).filePath(id + QStringLiteral(".jsonl"));
        const int fd = open_new(path);
        if (fd < 0) {
            // Only a taken name is worth another random ending; other errors, such as a missing
            // permission, would likely come back on each try.
            if (errno == EEXIST) continue;
            return Failure{QStringLiteral("无法创建运行记录：%1（%2）")
                               .arg(QDir::toNativeSeparators(path),
                                    QString::fromLocal8Bit(std::strerror(errno)))};
        }
        std::shared_ptr<RunJournal> journal(new RunJournal(path, id, fd));
        Json line = {{"kind", "run"},
                     {"format", kFormat},
                     {"run_id", id.toStdString()},
                     {"started", now_text()},
                     {"version", ZELVO_VERSION}};
        for (auto it = header.begin(); it != header.end(); ++it) {
            // The line's own kind marks it as the header; the kind of run a
            // front end names (a resume, an undo, ...) is kept beside it.
            if (it.key() == "kind") {
                line["run_kind"] = it.value();
                continue;
            }
            // These describe the file itself, so the caller's values are dropped. A version in the
            // caller's header does replace the one set above.
            if (it.key() == "format" || it.key() == "run_id" || it.key() == "started") continue;
            line[it.key()] = it.value();
        }
        if (!journal->append(line, true))
            return Failure{
                QStringLiteral("无法写入运行记录：%1").arg(QDir::toNativeSeparators(path))};
        return journal;
    }
    return Failure{QStringLiteral("无法创建运行记录：%1").arg(QDir::toNativeSeparators(dir))};
}

std::shared_ptr<RunJournal> RunJournal::broken() {
    // With no descriptor and intact_ false, append refuses each line and sent gives false, while
    // planned still hands out ids, so callers can use it like a working journal.
    std::shared_ptr<RunJournal> journal(new RunJournal(QString(), QString(), -1));
    journal->intact_ = false;
    return journal;
}

RunJournal::RunJournal(QString path, QString run_id, int fd)
    : path_(std::move(path)), run_id_(std::move(run_id)), fd_(fd) {}

RunJournal::~RunJournal() {
#ifdef Q_OS_WIN
    if (fd_ >= 0) ::_close(fd_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
}

// True means written for an unsynced line, and on disk for a synced one. The dump has no
// indentation and escapes line breaks inside strings, so one record is one line of the file.
bool RunJournal::append(const Json& line, bool synced) {
    // After a failed line nothing more is added: a line after a cut one
    // would be read as part of it.
    if (fd_ < 0 || !intact_) return false;
    // Invalid UTF-8 in a title or text must not cost the line.
    const std::string bytes = line.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
    unsigned long long mine = 0;
    {
        std::lock_guard<std::mutex> lock(write_mutex_);
        if (!write_whole(fd_, bytes)) {
            intact_ = false;
            return false;
        }
        // Counted under the same lock as the write, so the number is the line's place in the file
        // and covers no half-written line.
        mine = ++lines_written_;
    }
    if (!synced) return true;
    // One sync covers every line written before it: workers that append at
    // the same time share it instead of queueing a sync each.
    std::lock_guard<std::mutex> lock(sync_mutex_);
    if (lines_synced_ >= mine) return true;
    // Read before the sync starts: a line written while it runs may not be covered, and counting
    // it as synced would let its request out too early.
    const unsigned long long upto = lines_written_.load();
    if (!sync_to_disk(fd_)) {
        intact_ = false;
        return false;
    }
    lines_synced_ = upto;
    return true;
}

// The fields are laid over the line's own, so they must not contain kind, entry or time. The sync
// of the entry's sent line later covers this one. An id comes back even when the write failed,
// since sent then gives false.
long long RunJournal::planned(Json fields) {
    const long long entry = next_entry_++;
    Json line = {{"kind", "planned"}, {"entry", entry}, {"time", now_text()}};
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    append(line, false);
    return entry;
}

bool RunJournal::sent(long long entry, int attempt) {
    const bool written = append(
        Json{{"kind", "sent"}, {"entry", entry}, {"time", now_text()}, {"attempt", attempt}}, true);
    // Another worker's write or sync may have failed in the meantime. A later sync can succeed
    // although the earlier one lost data, so this line's own success is not enough.
    return written && intact();
}

void RunJournal::result(long long entry, Json fields) {
    Json line = {{"kind", "result"}, {"entry", entry}, {"time", now_text()}};
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    append(line, false);
}

void RunJournal::ended(Json fields) {
    Json line = {{"kind", "end"}, {"time", now_text()}};
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    // Synced here because no later line will carry it to disk.
    append(line, true);
}

// ------------------------------------------------------------------ reader

std::vector<Json> JournalReading::of_kind(const char* kind) const {
    std::vector<Json> out;
    for (const Json& line : lines)
        if (line.value("kind", std::string()) == kind) out.push_back(line);
    return out;
}

namespace {

bool valid_utf8(const QByteArray& text) {
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(text.constData(), text.size(), &state);
    return state.invalidChars == 0;
}

// Reads a journal line by line into a JournalReading: lines it cannot read,
// and lines that contradict the header or an earlier line (a second planned
// line or result of an entry, a line of an entry never planned, a line
// after the end or dated before the start), go to `bad`; the rest is kept.
class LineReader {
public:
    void add(int number, QByteArray text, bool complete) {
        if (text.endsWith('\r')) text.chop(1);
        if (text.trimmed().isEmpty()) return;
        auto bad = [&](const QString& why) { out_.bad.push_back({number, why, text}); };
        if (!complete) {
            // Cut off by a kill or a full disk; no later line can follow it.
            Result<Json> parsed = parse_bounded_json(
                std::string_view(text.constData(), static_cast<size_t>(text.size())));
            // A last line that parses lacks just its newline and goes on through the checks below
            // like the others.
            if (!parsed) {
                bad(QStringLiteral("最后一行不完整（写入时被中断）"));
                return;
            }
        }
        if (!valid_utf8(text)) {
            bad(QStringLiteral("含有无效的 UTF-8 字节"));
            return;
        }
        Result<Json> parsed = parse_bounded_json(
            std::string_view(text.constData(), static_cast<size_t>(text.size())));
        if (!parsed) {
            bad(QStringLiteral("不是有效的 JSON：%1").arg(parsed.error()));
            return;
        }
        Json& line = *parsed;
        if (!line.is_object()) {
            bad(QStringLiteral("不是 JSON 对象"));
            return;
        }
        const auto kind = line.find("kind");
        if (kind == line.end() || !kind->is_string()) {
            bad(QStringLiteral("缺少记录类型（kind）"));
            return;
        }
        const std::string k = kind->get<std::string>();
        if (k == "run") {
            // Only the first header is taken, and only while no other line has been kept.
            if (header_seen_ || !out_.lines.empty()) {
                bad(QStringLiteral("运行记录头不在第一行"));
                return;
            }
            header_seen_ = true;
            out_.header = std::move(line);
            started_ = journal_text(out_.header, "started");
            return;
        }
        if (ended_) {
            bad(QStringLiteral("在运行的结束记录之后"));
            return;
        }
        const std::string time = journal_text(line, "time");
        // A line without a time passes, as does every line when the header has no start. With a
        // start of 10:00:00.250, a line of 10:00:00.100 on the same day goes to bad.
        if (!time.empty() && !started_.empty() && time < started_) {
            bad(QStringLiteral("时间早于运行开始的时间，不属于这次运行"));
            return;
        }
        if (k == "end") {
            ended_ = true;
            out_.lines.push_back(std::move(line));
            return;
        }
        if (!is_entry_kind(k)) {
            bad(QStringLiteral("未知的记录类型：%1").arg(QString::fromStdString(k)));
            return;
        }
        const auto entry = line.find("entry");
        if (entry == line.end() || !entry->is_number_integer() || entry->get<long long>() <= 0) {
            bad(QStringLiteral("缺少条目编号（entry）"));
            return;
        }
        const long long id = entry->get<long long>();
        // insert gives false for an id already there, so the first planned line of an entry stays
        // and later ones go to bad; results work the same way.
        if (k == "planned" && !planned_.insert(id).second) {
            bad(QStringLiteral("条目 %1 的计划记录重复").arg(id));
            return;
        }
        if (k == "result" && !answered_.insert(id).second) {
            bad(QStringLiteral("条目 %1 的结果记录重复").arg(id));
            return;
        }
        // An entry may have several sent lines, one per attempt, but all of them must stand before
        // its result.
        if (k == "sent" && answered_.count(id)) {
            bad(QStringLiteral("条目 %1 的发送记录在其结果之后").arg(id));
            return;
        }
        out_.lines.push_back(std::move(line));
    }
    // A line longer than the bound, passed over unread.
    void too_long(int number, const QByteArray& start) {
        out_.bad.push_back(
            {number, QStringLiteral("超过 %1 MiB，未读取").arg(kJournalLineBound / (1024 * 1024)),
             start});
    }
    JournalReading take() { return std::move(out_); }

private:
    JournalReading out_;
    bool header_seen_ = false;
    bool ended_ = false;
    std::string started_;
    std::set<long long> planned_;
    std::set<long long> answered_;
};

}  // namespace

JournalReading read_journal(const QByteArray& bytes) {
    LineReader reader;
    int number = 0;
    int start = 0;
    while (start < bytes.size()) {
        int end = bytes.indexOf('\n', start);
        const bool complete = end >= 0;
        if (!complete) end = bytes.size();
        ++number;
        if (end - start > kJournalLineBound) {
            reader.too_long(number, bytes.mid(start, 200));
        } else {
            reader.add(number, bytes.mid(start, end - start), complete);
        }
        start = end + 1;
    }
    return reader.take();
}

Result<JournalReading> read_journal_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("无法读取运行记录：%1（%2）")
                           .arg(QDir::toNativeSeparators(path), file.errorString())};
    // Line by line, none held past the bound: a journal may be larger than
    // memory, or than one buffer can hold.
    LineReader reader;
    int number = 0;
    const qint64 chunk = 1024 * 1024;
    while (!file.atEnd()) {
        ++number;
        QByteArray line;
        QByteArray start;
        bool complete = false;
        bool over = false;
        while (!file.atEnd()) {
            // A line of 2.5 MiB comes in three parts, and only the last ends with the newline.
            QByteArray part = file.readLine(chunk + 1);
            // An empty part before the end of the file could repeat forever; leaving the loop lets
            // the error check below report a failed read.
            if (part.isEmpty()) break;
            complete = part.endsWith('\n');
            if (complete) part.chop(1);
            // Checked before the part is added, so line never grows past the bound. Once over is
            // set, the remaining parts are read and dropped up to the newline, which keeps the
            // next line's start and number right.
            if (!over && line.size() + part.size() > kJournalLineBound) {
                over = true;
                start = line.left(200);
                if (start.size() < 200) start += part.left(200 - start.size());
                line.clear();
            }
            if (!over) line += part;
            if (complete) break;
        }
        if (file.error() != QFileDevice::NoError)
            return Failure{QStringLiteral("无法读取运行记录：%1（%2）")
                               .arg(QDir::toNativeSeparators(path), file.errorString())};
        if (over) {
            reader.too_long(number, start);
        } else {
            reader.add(number, std::move(line), complete);
        }
    }
    return reader.take();
}

QStringList journal_problem_lines(const JournalReading& reading, const QString& name) {
    QStringList out;
    for (const JournalBadLine& bad : reading.bad)
        out << QStringLiteral("运行记录 %1 第 %2 行%3，已忽略。")
                   .arg(name)
                   .arg(bad.number)
                   .arg(bad.why);
    return out;
}

std::string sha1_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString();
}

std::string sha1_hex(const std::string& bytes) {
    // fromRawData does not copy; the bytes outlive the view because the hash is done before this
    // returns.
    return sha1_hex(QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())));
}

std::string wiki_stored_text(const std::string& text) {
    // The wiki composes what it is sent, turns "\r\n" and "\r" into "\n"
    // and strips the end as PHP's rtrim does.
    QString t = QString::fromUtf8(text.data(), static_cast<int>(text.size()))
                    .normalized(QString::NormalizationForm_C);
    // Pairs go first, or each "\r\n" would end up as two line breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    int end = t.size();
    // QString::trimmed would not do: it also strips the front and other Unicode spaces, such as
    // the ideographic one.
    static const QString trimmed = QStringLiteral(" \t\n\r\v") + QChar(0);
    while (end > 0 && trimmed.contains(t.at(end - 1))) --end;
    t.truncate(end);
    return t.toUtf8().toStdString();
}

std::string stored_text_sha1(const RunJournal::Json& plan) {
    const std::string stored = journal_text(plan, "stored_sha1");
    return stored.empty() ? journal_text(plan, "text_sha1") : stored;
}

// The string "7" gives 7, the number 12.5 gives 12.5, and true gives an empty text. A caller
// cannot tell an absent field from an empty string.
std::string journal_text(const RunJournal::Json& line, const char* key) {
    if (!line.is_object()) return std::string();
    const auto it = line.find(key);
    if (it == line.end()) return std::string();
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return std::string();
}

long long journal_number(const RunJournal::Json& line, const char* key) {
    if (!line.is_object()) return -1;
    const auto it = line.find(key);
    if (it == line.end()) return -1;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_string()) {
        try {
            // stoll reads leading digits and throws when there are none or the value is too large,
            // which ends in -1. A JSON number with a fraction, such as 3.5, gives -1 as well.
            return std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return -1;
}

}  // namespace zelvo
