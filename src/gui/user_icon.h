#pragma once
#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>

#include "app/clock.h"

namespace zelvo {

// Fetches the signed-in user's avatar on its own thread: one plain HTTPS GET
// (no cookies), certificates checked with the program's extra CA besides the
// system's. Status 200 sends the bytes through signal_img; any other status
// ends the thread without an image; no answer at all (connection failure or
// time-out) is tried again after kRetryPause, until an answer comes or
// request_stop(). A request under way is abandoned within a fraction of a
// second of request_stop(), so the window closing never waits long.
class UserIcon : public QThread {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRetryPause{8};
    static constexpr long kDefaultTimeoutSeconds = 15;

    explicit UserIcon(const QString& address, ClockPtr clock = real_clock(),
                      QObject* parent = nullptr);
    // Stops and waits for the thread: a QThread must not die running.
    ~UserIcon() override;

    void request_stop() { stop_ = true; }
    bool stop_requested() const { return stop_.load(); }
    void set_timeout_seconds(long seconds) { timeout_seconds_ = seconds; }
    // Requests made so far (for tests and the log).
    int attempts() const { return attempts_.load(); }
    const QString& address() const { return address_; }

signals:
    void signal_img(const QByteArray& bytes);

protected:
    void run() override;

private:
    struct Answer {
        bool answered = false;
        long status = 0;
        QByteArray body;
    };
    Answer fetch_once();

    QString address_;
    ClockPtr clock_;
    std::atomic_bool stop_{false};
    std::atomic_int attempts_{0};
    long timeout_seconds_ = kDefaultTimeoutSeconds;
};

}  // namespace zelvo
