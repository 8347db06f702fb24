/*
 * Downloads one image on a thread of its own and hands over the bytes by signal. run() repeats
 * fetch_once() until a server has answered, pausing between attempts; the status then decides
 * whether the signal is sent. The atomic stop flag ties this together: the loop and curl's
 * progress callback read it, and the pause is given its address.
 */
#include "user_icon.h"

#include <curl/curl.h>

#include <QFile>

#include "app/program_settings.h"

namespace zelvo {

namespace {
// curl may deliver a body in several pieces, so each is appended. Returning a number other than
// the bytes received would make curl fail the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<QByteArray*>(user)->append(data, static_cast<int>(size * count));
    return size * count;
}

// Non-zero aborts the transfer: how a closing window abandons the request.
int abort_when_stopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic_bool*>(user)->load() ? 1 : 0;
}
}  // namespace

UserIcon::UserIcon(const QString& address, ClockPtr clock, QObject* parent)
    : QThread(parent), address_(address), clock_(clock ? std::move(clock) : real_clock()) {
    setObjectName(QStringLiteral("头像"));
}

// The flag must be set before the wait, which would otherwise last as long as the retries do.
UserIcon::~UserIcon() {
    request_stop();
    wait();
}

UserIcon::Answer UserIcon::fetch_once() {
    Answer answer;
    CURL* h = curl_easy_init();
    // No handle counts as no answer, so run() tries again after the pause.
    if (!h) return answer;
    const QByteArray url = address_.toUtf8();
#ifdef Q_OS_WIN
    // curl built for Unicode and OpenSSL both read file names as UTF-8 here.
    const QByteArray extra_ca = ProgramSettings::current().ca_bundle.toUtf8();
#else
    const QByteArray extra_ca = QFile::encodeName(ProgramSettings::current().ca_bundle);
#endif
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for time-outs, which does not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A redirect is not followed: a 302 is an answer other than 200 and ends the thread without an
    // image.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef Q_OS_WIN
    // The Windows certificate store, with the extra bundle trusted beside it.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    apply_proxy(h, ProgramSettings::current().proxy_setting(), url.toStdString());
    if (!extra_ca.isEmpty()) {
        // CAINFO alone would replace the system's store; its folder of hashed
        // certificates stays in use through CAPATH.
        char* default_path = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CAPATH, &default_path) == CURLE_OK && default_path) {
            const QByteArray keep(default_path);
            curl_easy_setopt(h, CURLOPT_CAPATH, keep.constData());
        }
        curl_easy_setopt(h, CURLOPT_CAINFO, extra_ca.constData());
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds_);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout_seconds_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    // curl calls the progress function only while NOPROGRESS is 0; without this line the stop flag
    // would go unread during a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_when_stopped);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop_);
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        answer.answered = true;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
        answer.body.clear();
    }
    curl_easy_cleanup(h);
    return answer;
}

void UserIcon::run() {
    if (address_.isEmpty()) return;
    while (!stop_) {
        ++attempts_;
        const Answer a = fetch_once();
        // Checked before the answer is used, so that a stop noticed here sends no image.
        if (stop_) return;
        if (a.answered) {
            if (a.status == 200) emit signal_img(a.body);
            return;
        }
        if (!clock_->sleep_for(kRetryPause, &stop_)) return;
    }
}

}  // namespace zelvo
