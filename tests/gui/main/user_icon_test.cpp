// The avatar thread against a small scripted HTTP server on loopback: an
// image, a 404 that is not asked again, an unreachable address retried every
// 8 seconds of an injected clock, and a hanging request abandoned at stop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "user_icon.h"

using namespace zelvo;

namespace {
// One-connection-at-a-time HTTP server on 127.0.0.1; answers by path.
class ScriptedServer {
public:
    // In Hang mode a request is read and counted as usual, but the connection is then held without
    // an answer until the server is destroyed or about 6 seconds (300 × 20 ms) have passed.
    enum class Mode { Answer, Hang };
    explicit ScriptedServer(Mode mode = Mode::Answer) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads the chosen number back
        // for url(), so no fixed port has to be free on the machine.
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // done_ is set first so that a hanging connection leaves its sleep loop at the next 20 ms
        // step; the shutdown is there to wake an accept() that is still blocking, after which
        // join() can return.
        done_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
    }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        while (!done_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // Counted once the header has been read and before an answer goes out, so a test that
            // sees 1 here knows that the client is waiting for its reply.
            ++requests_;
            if (mode_ == Mode::Hang) {
                for (int i = 0; i < 300 && !done_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::close(c);
                continue;
            }
            // Searching backwards from position 0 tests the start of the request; the blank after
            // the path keeps longer paths from matching.
            const bool found = request.rfind("GET /ok.png ", 0) == 0;
            // The length is given explicitly: one byte \x89 and the nine characters of "PNG-bytes"
            // make 10.
            const std::string body =
                found ? std::string("\x89PNG-bytes", 10) : std::string("missing");
            const std::string head =
                std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n";
            const std::string out = head + body;
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic_bool done_{false};
    std::atomic_int requests_{0};
    std::thread thread_;
};

// Records every pause instead of waiting; stops the avatar thread at the
// given pause.
class FakeClock : public Clock {
public:
    explicit FakeClock(int stop_at) : stop_at_(stop_at) {}
    bool sleep_for(std::chrono::milliseconds d, const std::atomic_bool* stop) override {
        std::lock_guard<std::mutex> lock(mutex_);
        pauses.push_back(d);
        // The current pause is already in the list, so stop_at_ 3 asks for the stop during the
        // third pause. Without a target the clock just records. The stop flag is read afterwards,
        // so a stop asked for here can already show in the result.
        if (static_cast<int>(pauses.size()) >= stop_at_ && target) target->request_stop();
        return !(stop && stop->load());
    }
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses;
    UserIcon* target = nullptr;

private:
    int stop_at_;
};

// Binds to a port the system picks, notes its number and closes the socket again without
// listening, so that a connection to the address is refused at once instead of timing out.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // nothing listens there now
    return ntohs(addr.sin_port);
}
}  // namespace

class UserIconTest : public QObject {
    Q_OBJECT
private slots:
    void image_arrives_once() {
        ScriptedServer server;
        auto clock = std::make_shared<FakeClock>(1000);
        UserIcon icon(server.url("/ok.png"), clock);
        QSignalSpy spy(&icon, &UserIcon::signal_img);
        icon.start();
        QVERIFY(icon.wait(10000));
        // The thread has ended by now, but a signal queued from it needs the event loop, which
        // QTRY_COMPARE keeps running while it waits.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("\x89PNG-bytes", 10));
        QCOMPARE(icon.attempts(), 1);
        QVERIFY(clock->pauses.empty());
    }

    void not_found_is_not_asked_again() {
        ScriptedServer server;
        auto clock = std::make_shared<FakeClock>(1000);
        UserIcon icon(server.url("/my_wiki_0_m.png"), clock);
        QSignalSpy spy(&icon, &UserIcon::signal_img);
        icon.start();
        QVERIFY(icon.wait(10000));
        // Gives a wrongly sent, still queued signal the chance to arrive before the count is
        // compared with 0.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(server.requests(), 1);
        QVERIFY(clock->pauses.empty());
    }

    void unreachable_is_retried_every_eight_seconds() {
        auto clock = std::make_shared<FakeClock>(3);
        UserIcon icon(QStringLiteral("http://127.0.0.1:%1/a.png").arg(closed_port()), clock);
        // The clock goes into the icon's constructor, so its target can be set only afterwards,
        // and has to be before start().
        clock->target = &icon;
        icon.start();
        QVERIFY(icon.wait(20000));
        // Attempt and pause take turns: the stop comes in the third pause, which leaves three
        // attempts and three pauses.
        QCOMPARE(icon.attempts(), 3);
        QCOMPARE(clock->pauses.size(), size_t(3));
        for (auto p : clock->pauses)
            QCOMPARE(p.count(), std::chrono::milliseconds(std::chrono::seconds(8)).count());
    }

    void stop_abandons_a_hanging_request() {
        ScriptedServer server(ScriptedServer::Mode::Hang);
        UserIcon icon(server.url("/ok.png"));
        icon.start();
        // The stop must hit a request that is under way, so the test first waits until the server
        // has read one. The limit of 3 seconds lies well below the 6 seconds for which the server
        // holds the connection, so waiting for its close would fail.
        QTRY_COMPARE(server.requests(), 1);
        QElapsedTimer timer;
        timer.start();
        icon.request_stop();
        QVERIFY(icon.wait(5000));
        QVERIFY2(timer.elapsed() < 3000, "the window must not wait long for the avatar");
    }

    void empty_address_asks_nothing() {
        UserIcon icon(QString(), std::make_shared<FakeClock>(1));
        icon.start();
        QVERIFY(icon.wait(1000));
        QCOMPARE(icon.attempts(), 0);
    }
};

QTEST_GUILESS_MAIN(UserIconTest)
#include "user_icon_test.moc"
