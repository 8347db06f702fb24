/*
 * Runs the command-line program as a child process against the local farm and collects its exit
 * code and output. The constructor sets up a scratch folder, a base folder in it and the farm's
 * variables; login() and import_project() are calls of run() that feed the child through standard
 * input. page_text() asks the wiki from the test process instead, so that process needs the farm's
 * settings as well. The free functions make input files: workbooks, raw bytes and small images.
 */
#include "cli_harness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

#include "app/program_settings.h"
#include "wiki/zelvo_wiki.h"

namespace zelvo::test {

CliHarness::CliHarness(const FarmEnv& farm) : farm_(farm) {
    base_ = tmp_.path() + QStringLiteral("/base");
    QDir().mkpath(base_);
    tag_ = QUuid::createUuid().toString(QUuid::Id128).left(8);
    env = QProcessEnvironment::systemEnvironment();
    // Each value goes to the child through env and into this process through qputenv, where
    // page_text() has a client of its own. The settings are loaded at the end, once these are in
    // place.
    for (const char* key : {"ZELVOWIKI_URL_PATTERN", "ZELVOWIKI_CA_BUNDLE", "ZELVOWIKI_AVATAR_URL", "ZELVOWIKI_PRIVILEGED"}) {
        env.insert(QString::fromLatin1(key), QString::fromStdString(farm.value(key)));
        qputenv(key, QByteArray::fromStdString(farm.value(key)));
    }
    env.remove(QStringLiteral("ZELVOWIKI_BASE"));
    ProgramSettings::set_current(ProgramSettings::load(base_));
}

QString CliHarness::cli_path() {
    QString dir = qEnvironmentVariable("ZELVO_BINARY_DIR", QStringLiteral(ZELVO_BINARY_DIR));
    return dir + QStringLiteral("/src/cli/zelvowiki_cli");
}

QString CliHarness::path(const QString& name) const { return tmp_.path() + QLatin1Char('/') + name; }

// `code` stays -1 when the program does not start, runs past the limit or crashes. The output is
// kept only if the program ended by itself, a crash included.
CliResult CliHarness::run(const QStringList& args, const QByteArray& input, int timeout_ms) const {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(cli_path(), QStringList{QStringLiteral("--base"), base_} + args);
    CliResult r;
    if (!p.waitForStarted()) return r;
    p.write(input);
    // Ends the child's input, so a command that reads to the end of it does not wait for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool CliHarness::login(FarmRole role) {
    const FarmAccount a = farm_.account(role);
    const CliResult r = run({QStringLiteral("login"), QString::fromStdString(a.user), QStringLiteral("--remember")},
                            QByteArray::fromStdString(a.password) + "\n");
    return r.code == 0;
}

QString CliHarness::import_project(const nlohmann::ordered_json& record) {
    const CliResult r = run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("--yes")},
                            QByteArray::fromStdString(record.dump()));
    if (r.code != 0) return QString();
    return r.out.trimmed();
}

// nullopt means that no result carried a rawtext, while an empty rawtext gives an empty string.
// Results are read only after wait_threads(), when the request is done.
std::optional<QString> CliHarness::page_text(const QString& title) const {
    ZelvoWiki wiki(QStringLiteral("www"));
    wiki.raw(title, QString(), QString(), false);
    wiki.wait_threads();
    for (const Json& result : wiki.get_result()) {
        if (result.is_object() && result.contains("rawtext") && result["rawtext"].is_string())
            return QString::fromStdString(result["rawtext"].get<std::string>());
    }
    return std::nullopt;
}

// Cells travel as JSON strings, so "12" arrives in the sheet as text. The file's existence is
// checked besides the exit code, which alone does not show that Python ever started.
bool write_workbook(const QString& path, const std::vector<std::vector<QString>>& rows) {
    QJsonArray data;
    for (const auto& row : rows) {
        QJsonArray cells;
        for (const QString& c : row) cells.append(c);
        data.append(cells);
    }
    const QString script = QStringLiteral(
        "import json,sys,openpyxl\n"
        "wb=openpyxl.Workbook();ws=wb.active\n"
        "for row in json.loads(sys.stdin.read()): ws.append(row)\n"
        "wb.save(sys.argv[1])\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    p.waitForStarted();
    p.write(QJsonDocument(data).toJson());
    p.closeWriteChannel();
    p.waitForFinished();
    return p.exitCode() == 0 && QFileInfo::exists(path);
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

QByteArray tiny_png(int seed) {
    // 1x1 RGB PNG built by hand: signature, IHDR, IDAT (stored deflate), IEND.
    auto crc = [](const QByteArray& data) -> quint32 {
        quint32 c = 0xffffffffu;
        for (char ch : data) {
            c ^= static_cast<quint8>(ch);
            // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    auto be32 = [](quint32 v) -> QByteArray {
        QByteArray b(4, '\0');
        b[0] = char(v >> 24); b[1] = char(v >> 16); b[2] = char(v >> 8); b[3] = char(v);
        return b;
    };
    auto chunk = [&](const char* type, const QByteArray& body) -> QByteArray {
        QByteArray td = QByteArray(type);
        td.append(body);
        QByteArray out = be32(static_cast<quint32>(body.size()));
        out.append(td);
        out.append(be32(crc(td)));
        return out;
    };
    QByteArray ihdr = be32(1);
    ihdr.append(be32(1));
    ihdr.append(QByteArray("\x08\x02\x00\x00\x00", 5));
    QByteArray raw;
    // A filter byte of 0, then the three colour bytes: seed 0x010203 gives 3, 2, 1. Only the low
    // 24 bits of the seed count.
    raw.append('\0');
    raw.append(char(seed & 0xff));
    raw.append(char((seed >> 8) & 0xff));
    raw.append(char((seed >> 16) & 0xff));
    // zlib stream with one stored block and its Adler-32.
    quint32 a = 1, b = 0;
    for (char ch : raw) { a = (a + static_cast<quint8>(ch)) % 65521; b = (b + a) % 65521; }
    QByteArray z("\x78\x01", 2);
    z.append('\x01');
    // A stored block gives its length and then the complement, low byte first: the 4 bytes of
    // `raw` make 04 00 FB FF.
    z.append(char(raw.size() & 0xff)); z.append(char(raw.size() >> 8));
    z.append(char(~raw.size() & 0xff)); z.append(char((~raw.size() >> 8) & 0xff));
    z.append(raw);
    z.append(be32((b << 16) | a));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(chunk("IHDR", ihdr));
    png.append(chunk("IDAT", z));
    png.append(chunk("IEND", QByteArray()));
    return png;
}

}  // namespace zelvo::test
