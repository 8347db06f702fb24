/*
 * Runs a Linux program to its end and returns what it printed and how it ended, with the body
 * chosen at build time. A Windows build packs the call into a JSON request, posts it to a loopback
 * server whose port and token are read from files, and unpacks the base64 answer into a PeerRun.
 * Any other build drives a QProcess directly. Either way the caller blocks until there is a result
 * or a wait has run out.
 */
#include "linux_peer.h"

#include <QFile>
#include <QProcess>

#ifdef Q_OS_WIN
#include <httplib.h>
#include <windows.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>
#endif

namespace zelvo::test {

#ifdef Q_OS_WIN
namespace {

// wine's own export: the Linux path of a Windows one.
QString unix_path(const QString& path) {
    using ToUnix = char*(__cdecl*)(LPCWSTR);
    // Only wine has this export. Where the lookup gives null, paths go through unchanged.
    static const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) return path;
    const std::wstring wide = path.toStdWString();
    char* name = to_unix(wide.c_str());
    if (name == nullptr) return path;
    const QString out = QString::fromUtf8(name);
    // wine allocates the name on the process heap, so it is freed here, after the copy into a
    // QString.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// The environment variable overrides the folder compiled in. A file that cannot be opened gives an
// empty array, which toInt() turns into port 0.
QByteArray peer_file(const char* name) {
    QFile f(qEnvironmentVariable("ZELVO_BINARY_DIR", QStringLiteral(ZELVO_BINARY_DIR)) +
            QStringLiteral("/linux-peer/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

}  // namespace

PeerRun run_linux_program(const QString& program, const QStringList& args, const QByteArray& input,
                          int timeout_ms, bool merge_channels) {
    using Json = nlohmann::json;
    // A drive path, or a path from the root of the current drive (the Linux
    // root under wine) that a Windows join gave backslashes.
    static const QRegularExpression windows_path(
        QStringLiteral("^([A-Za-z]:[/\\\\]|[/\\\\].*\\\\)"));
    Json argv = Json::array({program.toStdString()});
    // "C:\t\a" and "\tmp\a" match and are translated; "/tmp/a" holds no backslash and is sent as
    // it is.
    for (const QString& a : args)
        argv.push_back((windows_path.match(a).hasMatch() ? unix_path(a) : a).toStdString());
    const Json request = {{"argv", argv},
                          {"stdin", input.toBase64().toStdString()},
                          {"timeout", timeout_ms / 1000.0},
                          {"merge", merge_channels}};
    PeerRun run;
    const int port = peer_file("port").toInt();
    if (port <= 0) {
        run.err = "no peer server (linux-peer/port)";
        return run;
    }
    httplib::Client client("127.0.0.1", port);
    // Thirty seconds more than the program gets, so the server can still report a timeout: 600000
    // ms gives 630 s.
    const time_t seconds = timeout_ms / 1000 + 30;
    client.set_read_timeout(seconds, 0);
    client.set_write_timeout(seconds, 0);
    const httplib::Headers headers = {{"X-Peer-Token", peer_file("token").toStdString()}};
    const auto res = client.Post("/run", headers, request.dump(), "application/json");
    if (!res || res->status != 200) {
        run.err = "peer server did not answer";
        return run;
    }
    // Bad JSON gives a discarded value here instead of an exception; the run then keeps its
    // defaults and ok() is false.
    const Json answer = Json::parse(res->body, nullptr, false);
    if (!answer.is_object()) return run;
    run.started = answer.value("started", false);
    run.finished = answer.value("finished", false);
    run.exit_code = answer.value("exit", -1);
    run.out = QByteArray::fromBase64(QByteArray::fromStdString(answer.value("stdout", "")));
    run.err = QByteArray::fromBase64(QByteArray::fromStdString(answer.value("stderr", "")));
    return run;
}

#else

PeerRun run_linux_program(const QString& program, const QStringList& args, const QByteArray& input,
                          int timeout_ms, bool merge_channels) {
    QProcess p;
    if (merge_channels) p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    PeerRun run;
    run.started = p.waitForStarted(30000);
    if (!run.started) return run;
    p.write(input);
    // A program that reads its input to the end waits for this close.
    p.closeWriteChannel();
    run.finished = p.waitForFinished(timeout_ms);
    if (!run.finished) {
        // The second wait lets the killed process end before its output is read; finished stays
        // false.
        p.kill();
        p.waitForFinished(30000);
    }
    run.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

#endif

}  // namespace zelvo::test
