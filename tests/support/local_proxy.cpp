/*
 * Runs tinyproxy as a child process on a loopback port. The constructor picks the port, writes a
 * configuration into the temporary folder, launches the program and returns once the port accepts
 * a connection or error_ holds the reason it failed. Callers therefore check ok() before they use
 * the address. The log is read back from the file that the configuration names.
 */
#include "local_proxy.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvo::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A port the kernel hands out as free (port 0), given back at once.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    // Binding to port 0 makes the kernel choose, and getsockname() reads the choice back. If
    // either call fails, port stays 0, which the constructor takes as failure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A completed connect shows that something listens on the port; no data is sent.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

LocalProxy::LocalProxy(int connect_port) {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (exe.isEmpty()) {
        error_ = QStringLiteral("tinyproxy missing (bash tools/install_deps.sh wikifarm)");
        return;
    }
    port_ = free_port();
    if (port_ == 0) {
        error_ = QStringLiteral("no free port");
        return;
    }
    QFile conf(dir_.filePath(QStringLiteral("tinyproxy.conf")));
    if (!conf.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write the proxy's configuration");
        return;
    }
    conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nLogFile \"%2\"\n"
                              "LogLevel Connect\nMaxClients 50\nAllow 127.0.0.1\nConnectPort %3\n")
                   .arg(port_)
                   .arg(dir_.filePath(QStringLiteral("tinyproxy.log")))
                   .arg(connect_port)
                   .toUtf8());
    // Closing flushes the buffered text, so tinyproxy finds the whole configuration.
    conf.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // The -d flag keeps tinyproxy in the foreground, so process_ stays the proxy itself and stop()
    // can end it.
    process_.start(exe, {QStringLiteral("-d"), QStringLiteral("-c"), conf.fileName()});
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("tinyproxy did not start");
        return;
    }
    // Up to 100 tries, 50 ms apart, give it about five seconds. A process that has already ended
    // breaks the loop early, and its output goes into the error.
    for (int i = 0; i < 100; ++i) {
        if (accepts(port_)) return;
        if (process_.state() != QProcess::Running) break;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("tinyproxy does not listen: ") + QString::fromUtf8(process_.readAll());
}

LocalProxy::~LocalProxy() { stop(); }

void LocalProxy::stop() {
    // The destructor calls this again after an explicit stop, and then returns here.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString LocalProxy::log() const {
    QFile f(dir_.filePath(QStringLiteral("tinyproxy.log")));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

}  // namespace zelvo::test
