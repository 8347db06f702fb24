// Debian's tinyproxy on a free loopback port, started and ended by the test
// that holds it; its log names every tunnel it opened.
#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zelvo::test {

class LocalProxy {
public:
    // Opens tunnels only to `connect_port` (the farm's https port).
    explicit LocalProxy(int connect_port);
    ~LocalProxy();
    LocalProxy(const LocalProxy&) = delete;
    LocalProxy& operator=(const LocalProxy&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    int port() const { return port_; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString log() const;
    // Ends the proxy (its own process only); later connections are refused.
    void stop();

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

}  // namespace zelvo::test
