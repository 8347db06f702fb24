/*
 * Runs the command line program as a child process against the local farm and collects its output,
 * exit code and manner of ending; it also writes and reads the workbooks and small files that
 * tests feed to it. The constructor has to come first: it sets up the base folder and the farm's
 * settings, both for the children and for this process, because page_text asks the wiki from here.
 * The runs start the program with the same base folder, so what one command stores there is
 * available to the next. Workbooks go through Python helpers, with JSON as the exchange format.
 */
#include "cli_harness.h"

#include "linux_peer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTextCodec>
#include <QUuid>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/program_settings.h"
#include "wiki/wiki_client.h"

namespace zelvo::test {

// The environment variables and the current settings changed here belong to the whole process, so
// the harness built last decides them for in-process wiki access. The member env belongs to this
// harness alone and is what its children get.
CliHarness::CliHarness(const FarmEnv& farm) : farm_(farm) {
    base_ = tmp_.path() + QStringLiteral("/base");
    QDir().mkpath(base_);
    tag_ = QUuid::createUuid().toString(QUuid::Id128).left(8);
    env = QProcessEnvironment::systemEnvironment();
    for (const char* key : {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "ZELVOWIKI_AVATAR_URL",
                            "ZELVOWIKI_PRIVILEGED"}) {
        env.insert(QString::fromLatin1(key), QString::fromStdString(farm.value(key)));
        qputenv(key, QByteArray::fromStdString(farm.value(key)));
    }
    // An inherited value must not compete with the base folder that each run passes with --base.
    env.remove(QStringLiteral("ZELVOWIKI_BASE"));
    ProgramSettings::set_current(ProgramSettings::load(base_));
}

QString CliHarness::cli_path() {
    // The variable overrides the path compiled in, so a moved build can still be tested. The
    // fallback applies only when the variable is unset, not when it is empty.
    QString dir = qEnvironmentVariable("ZELVO_BINARY_DIR", QStringLiteral(ZELVO_BINARY_DIR));
#ifdef Q_OS_WIN
    return dir + QStringLiteral("/src/cli/zelvowiki_cli.exe");
#else
    return dir + QStringLiteral("/src/cli/zelvowiki_cli");
#endif
}

QString CliHarness::path(const QString& name) const {
    return tmp_.path() + QLatin1Char('/') + name;
}

QString done_line() { return QStringLiteral("======运行脚本·完成======"); }
QString stopped_line() { return QStringLiteral("======运行脚本·中止======"); }

QString console_text(const QByteArray& bytes) {
#ifdef Q_OS_WIN
    // Console programs on Windows write in the local code page, elsewhere the output is read as
    // UTF-8. Without this the Chinese log lines would not match.
    return QTextCodec::codecForLocale()->toUnicode(bytes);
#else
    return QString::fromUtf8(bytes);
#endif
}

namespace {

#ifdef Q_OS_WIN
// Ctrl+C as a console sends it: to every program of the console the child
// runs in (a console of its own, as QProcess starts a console program),
// which this process joins for the moment and itself ignores.
bool send_ctrl_c(qint64 pid) {
    // A process can be attached to one console at a time, so it has to leave its own before it
    // joins the child's.
    FreeConsole();
    if (!AttachConsole(static_cast<DWORD>(pid))) return false;
    // Must come before the event is sent: the event goes to every process on the console, and this
    // one has just joined it.
    SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    FreeConsole();
    return sent;
}
#endif

// Collects what a finished (or killed) process left.
void finish(QProcess& p, bool finished, CliResult& r) {
    // Output is appended, not assigned, because run_and_signal has already collected part of it.
    // After a timeout the process is killed and waited for, so that its last output can still be
    // read.
    if (!finished) {
        r.timed_out = true;
        p.kill();
        p.waitForFinished(30000);
    }
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    // The exit code is used only for a process that ended by itself; after a timeout or a crash it
    // is -1, which can't be taken for success.
    r.code = finished && !r.crashed ? p.exitCode() : -1;
    r.out += console_text(p.readAllStandardOutput());
    r.err += console_text(p.readAllStandardError());
}

}  // namespace

CliResult CliHarness::run(const QStringList& args, const QByteArray& input, int timeout_ms) const {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(cli_path(), QStringList{QStringLiteral("--base"), base_} + args);
    CliResult r;
    // A program that does not start gives the default result, with no output collected.
    if (!p.waitForStarted()) return r;
    p.write(input);
    // Closing the channel sends the end of input, so a command that reads standard input to its
    // end does not wait until the timeout.
    p.closeWriteChannel();
    finish(p, p.waitForFinished(timeout_ms), r);
    return r;
}

CliResult CliHarness::run_project(const QString& id, const QString& once, int timeout_ms) const {
    QStringList args{QStringLiteral("run"), id, QStringLiteral("--yes")};
    if (!once.isEmpty()) args << QStringLiteral("--once") << once;
    return run(args, QByteArray(), timeout_ms);
}

CliResult CliHarness::run_and_interrupt(const QString& id, const QStringList& triggers,
                                        bool* trigger_seen, int timeout_ms) const {
    return run_and_signal({QStringLiteral("run"), id, QStringLiteral("--yes")}, triggers, SIGINT,
                          trigger_seen, timeout_ms);
}

// Watches the output until a complete line contains one of the triggers, sends the signal once,
// then lets the process finish within the remaining time. Without a trigger it works like a plain
// run with a timeout. trigger_seen tells the test whether the line came while the process was
// still running.
CliResult CliHarness::run_and_signal(const QStringList& args, const QStringList& triggers,
                                     int signal, bool* trigger_seen, int timeout_ms) const {
    *trigger_seen = false;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(cli_path(), QStringList{QStringLiteral("--base"), base_} + args);
    CliResult r;
    if (!p.waitForStarted()) return r;
    p.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // Whole lines only: a line cut in the middle of a UTF-8 sequence would
    // not match.
    QByteArray pending;
    while (clock.elapsed() < timeout_ms && p.state() == QProcess::Running) {
        // Waits in short slices, so the deadline and the process state are checked again even when
        // nothing is printed.
        p.waitForReadyRead(200);
        pending += p.readAllStandardOutput();
        const int cut = pending.lastIndexOf('\n');
        if (cut < 0) continue;
        const QString lines = console_text(pending.left(cut + 1));
        // Keeps the unfinished rest for the next round: from "ab\ncd" the line "ab" is searched
        // now, and "cd" waits for its line end.
        pending.remove(0, cut + 1);
        r.out += lines;
        if (std::any_of(triggers.begin(), triggers.end(),
                        [&](const QString& t) { return lines.contains(t); })) {
            *trigger_seen = p.state() == QProcess::Running;
#ifdef Q_OS_WIN
            // No signals there: SIGINT is the console's Ctrl+C, anything else
            // ends the run from outside, as the task manager would.
            if (signal != SIGINT || !send_ctrl_c(p.processId())) p.kill();
#else
            ::kill(static_cast<pid_t>(p.processId()), signal);
#endif
            break;
        }
    }
    r.out += console_text(pending);
    // Leaves at least a second for an orderly end. With a limit of 10000 ms and a trigger after
    // 9800 ms, the process gets 1000 ms and not 200.
    const qint64 left = std::max<qint64>(1000, timeout_ms - clock.elapsed());
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended, which would be reported as a timeout.
    finish(p, p.state() == QProcess::NotRunning || p.waitForFinished(static_cast<int>(left)), r);
    return r;
}

bool CliHarness::login(FarmRole role) {
    const FarmAccount a = farm_.account(role);
    const CliResult r =
        run({QStringLiteral("login"), QString::fromStdString(a.user), QStringLiteral("--remember")},
            QByteArray::fromStdString(a.password) + "\n");
    return r.code == 0;
}

QString CliHarness::import_project(const CliJson& record) {
    const CliResult r =
        run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
            QByteArray::fromStdString(record.dump()));
    // Records a test failure but does not stop the test; the caller gets an empty string then, and
    // otherwise the trimmed output.
    EXPECT_EQ(r.code, 0) << r.dump();
    if (r.code != 0) return QString();
    return r.out.trimmed();
}

CliJson cli_project(const char* order, const CliJson& keys) {
    CliJson p = {
        {"wikikey", "www"}, {"name", "p"}, {"order", order}, {"thread_num", 3}, {"sleep_time", 1}};
    // The given keys are applied last and replace defaults of the same name: a thread_num of 1
    // overrides the 3 above.
    for (auto it = keys.begin(); it != keys.end(); ++it) p[it.key()] = it.value();
    return p;
}

std::optional<QString> CliHarness::page_text(const QString& title) const {
    WikiClient wiki(QStringLiteral("www"));
    wiki.raw(title, QString(), QString(), false);
    // Results are read only after the wait. An existing page with no text gives an empty string,
    // while nullopt means that no result held any text.
    wiki.wait_threads();
    for (const Json& result : wiki.get_result()) {
        if (result.is_object() && result.contains("rawtext") && result["rawtext"].is_string())
            return QString::fromStdString(result["rawtext"].get<std::string>());
    }
    return std::nullopt;
}

bool write_workbook(const QString& path, const std::vector<std::vector<QString>>& rows) {
    QJsonArray data;
    for (const auto& row : rows) {
        QJsonArray cells;
        // Each cell is stored as text, so "3" does not become a number. Tests that need numbers,
        // dates or several sheets use write_xlsx.
        for (const QString& c : row) cells.append(c);
        data.append(cells);
    }
    const QString script = QStringLiteral(
        "import json,sys,openpyxl\n"
        "wb=openpyxl.Workbook();ws=wb.active\n"
        "for row in json.loads(sys.stdin.read()): ws.append(row)\n"
        "wb.save(sys.argv[1])\n");
    // With -c, Python puts the first argument after the script into sys.argv[1], which is the
    // path; the rows travel through standard input.
    const PeerRun p =
        run_python({QStringLiteral("-c"), script, path}, QJsonDocument(data).toJson());
    return p.ok() && QFileInfo::exists(path);
}

namespace {

// Runs the workbook tool of the test data; its standard output, or nullopt
// when it failed.
std::optional<QByteArray> xlsx_tool(const QStringList& args) {
    const PeerRun p =
        run_python(QStringList{qEnvironmentVariable("ZELVO_TEST_DATA_DIR",
                                                    QStringLiteral(ZELVO_TEST_DATA_DIR)) +
                               QStringLiteral("/workbook_tasks/xlsx_tool.py")} +
                       args,
                   {}, 300000);
    if (!p.ok()) {
        // Reports the tool's own error text here, so callers only pass the failure on.
        ADD_FAILURE() << "xlsx_tool " << args.join(QLatin1Char(' ')).toStdString() << ": "
                      << p.err.toStdString();
        return std::nullopt;
    }
    return p.out;
}

}  // namespace

bool write_xlsx(const QString& path, const CliJson& layout) {
    QDir().mkpath(QFileInfo(path).path());
    // The layout lies next to the workbook for a moment, t.xlsx.json for t.xlsx, and is removed
    // whether or not the tool succeeded, so that folder listings in tests don't show it.
    const QString layout_path = path + QStringLiteral(".json");
    write_bytes(layout_path, QByteArray::fromStdString(layout.dump()));
    const bool ok = xlsx_tool({QStringLiteral("write"), layout_path, path}).has_value();
    QFile::remove(layout_path);
    return ok;
}

CliJson read_xlsx(const QString& path) {
    const auto out = xlsx_tool({QStringLiteral("read"), path});
    if (!out) return CliJson();
    // Parsing does not throw: bad output gives a discarded value and a failed tool a null one.
    // Neither is an object, so sheet_rows answers null for both.
    return CliJson::parse(out->toStdString(), nullptr, false);
}

bool set_xlsx_cell(const QString& path, const QString& sheet, const QString& cell,
                   const CliJson& value) {
    return xlsx_tool(
               {QStringLiteral("set"), path, sheet, cell, QString::fromStdString(value.dump())})
        .has_value();
}

// The result points into `book`, which must outlive it; a temporary passed in here would leave it
// dangling.
const CliJson* sheet_rows(const CliJson& book, const std::string& name) {
    if (!book.is_object() || !book.contains("sheets")) return nullptr;
    for (const CliJson& s : book["sheets"])
        if (s["name"] == name) return &s["rows"];
    return nullptr;
}

// Taking a vector keeps the JSON library from reading a braced list of pairs that start with a
// string as an object: {{"a", 1}, {"b", 2}} would become {"a":1,"b":2} instead of two rows. A
// value in braces of its own may arrive as a plain value, so 12345 is wrapped into [12345].
CliJson xlsx_rows(std::vector<CliJson> list) {
    CliJson out = CliJson::array();
    for (CliJson& r : list)
        out.push_back(r.is_array() ? std::move(r) : CliJson::array({std::move(r)}));
    return out;
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

// The low 24 bits of the seed become the three colour bytes, lowest first: 0x010203 gives 3, 2, 1.
// Seeds that differ in these bits give different files, higher bits are ignored.
QByteArray tiny_png(int seed) {
    // 1x1 RGB PNG built by hand: signature, IHDR, IDAT (stored deflate), IEND.
    auto crc = [](const QByteArray& data) -> quint32 {
        quint32 c = 0xffffffffu;
        for (char ch : data) {
            // The cast matters where char is signed: a byte above 127 would otherwise be extended
            // with ones and spoil the upper bits.
            c ^= static_cast<quint8>(ch);
            // The term in brackets is all ones when the lowest bit is set and zero otherwise, so
            // the polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    auto be32 = [](quint32 v) -> QByteArray {
        QByteArray b(4, '\0');
        b[0] = char(v >> 24);
        b[1] = char(v >> 16);
        b[2] = char(v >> 8);
        b[3] = char(v);
        return b;
    };
    auto chunk = [&](const char* type, const QByteArray& body) -> QByteArray {
        QByteArray td = QByteArray(type);
        td.append(body);
        // The length covers the body alone, while the checksum covers the type and the body.
        QByteArray out = be32(static_cast<quint32>(body.size()));
        out.append(td);
        out.append(be32(crc(td)));
        return out;
    };
    QByteArray ihdr = be32(1);
    ihdr.append(be32(1));
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    ihdr.append(QByteArray("\x08\x02\x00\x00\x00", 5));
    QByteArray raw;
    // Each PNG row starts with a filter byte, 0 for none, so the raw data is 4 bytes for one
    // pixel.
    raw.append('\0');
    raw.append(char(seed & 0xff));
    raw.append(char((seed >> 8) & 0xff));
    raw.append(char((seed >> 16) & 0xff));
    // zlib stream with one stored block and its Adler-32.
    quint32 a = 1, b = 0;
    for (char ch : raw) {
        a = (a + static_cast<quint8>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    QByteArray z("\x78\x01", 2);
    z.append('\x01');
    // A stored block gives its length and the complement of it, low byte first: 4 is written as 04
    // 00 FB FF.
    z.append(char(raw.size() & 0xff));
    z.append(char(raw.size() >> 8));
    z.append(char(~raw.size() & 0xff));
    z.append(char((~raw.size() >> 8) & 0xff));
    z.append(raw);
    // Unlike the block length, the checksum is written high byte first. For seed 0 the four zero
    // bytes leave a at 1 and bring b to 4, which gives 00 04 00 01.
    z.append(be32((b << 16) | a));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(chunk("IHDR", ihdr));
    png.append(chunk("IDAT", z));
    png.append(chunk("IEND", QByteArray()));
    return png;
}

}  // namespace zelvo::test
