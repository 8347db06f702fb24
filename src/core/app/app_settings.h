#pragma once
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "net/cookie_jar.h"
#include "text/result.h"

namespace zelvo {

// The settings of the process ("params") and the file config.dat that keeps
// them. The signed-in user's cookie jar is held beside the mapping as a live
// object (shared with every wiki facade of a run); it is written into
// userinfo -> cookie only while autologin is true, whoever writes the file.
//
// Several processes may use one file (the windows, scheduled command-line
// runs). Every write takes the lock config.dat.lock, reads the file again and
// lays only this process's own changes over it (settings_merge.h), so no
// writer drops another's projects. A file that exists but cannot be read is
// never replaced behind the user's back: it is copied to
// config.dat.bad-<time> and writes are refused until the user has chosen.
// Used from the interface thread only; the jar has its own lock.
class AppSettings {
public:
    using Json = nlohmann::ordered_json;
    // How many damaged copies are kept beside config.dat (the newest).
    static constexpr int kKeptDamagedCopies = 5;

    // Loads config.dat from base_folder and sets base_path, config_path, and
    // autologin / need_login / userinfo by the start-up rules. A missing
    // file is a first start. A file that cannot be read gives the same empty
    // mapping, but marks the settings damaged (see damaged()).
    static AppSettings load(const QString& base_folder);

    // The mapping. A write may replace its content (it becomes the merged
    // document), never the object itself.
    Json& params() { return params_; }
    const Json& params() const { return params_; }
    const CookieJarPtr& cookie_jar() const { return jar_; }
    void set_cookie_jar(CookieJarPtr jar) {
        jar_ = jar ? std::move(jar) : std::make_shared<CookieJar>();
    }

    QString config_path() const;
    // The base folder the settings were loaded from.
    QString base_folder() const;
    bool autologin() const;

    // True while config.dat exists but cannot be read and the user has not
    // yet chosen what to do: every write is refused while the file stays so
    // (once mended or moved away, the next write goes ahead).
    bool damaged() const { return damage_.has_value() && !damage_->accepted; }
    // The Chinese account of the damage: the file, why it cannot be read and
    // where its copy is (or that no copy could be made).
    QString damage_message() const;
    // The copy config.dat.bad-<time>; empty when none could be made.
    QString damaged_copy() const { return damage_ ? damage_->copy : QString(); }
    // The user chose to go on: the next write replaces the damaged file,
    // whose copy stays. Refused (false) when no copy could be made.
    bool accept_damaged();
    // The user chose to leave the damaged file as it is for now: writes stay
    // refused, and the windows do not ask again about this same content.
    void decline_damaged() {
        if (damage_) damage_->declined = true;
    }
    bool damage_declined() const { return damage_ && damage_->declined; }

    // Whether this process holds anything the file did not have when it was
    // last read or written (a project, the filter, the sign-in, the content
    // of the cookie jar while remembered).
    bool changed() const;

    // Lays this process's changes over the file on disk under the lock and
    // replaces the file atomically; writes nothing when the result equals
    // the file. On failure the settings stay in memory, one Chinese line
    // goes to the notice sink, the reason to *error, and false comes back;
    // the next write tries again.
    bool write(QString* error = nullptr);

    // Where write() says what the user should know while it works (a long
    // wait for another writer's lock, a failed write). The front end hands
    // in its own (the programs print them); without one they are dropped.
    using Notice = std::function<void(const QString&)>;
    void set_notice(Notice notice) { notice_ = std::move(notice); }

    // The document that write() merges onto the disk (the cookie rule applied).
    Json document() const;

    // How long a write waits for another writer's lock before it says so to
    // the notice sink (milliseconds); it goes on waiting while the lock's
    // process lives, and takes over the lock of one that died.
    void set_lock_wait(int ms) { lock_wait_ms_ = ms; }

private:
    struct Damage {
        QString why;
        QString copy;
        QString copy_error;
        QByteArray bytes;
        bool accepted = false;
        bool declined = false;
    };
    // Records a file that cannot be read and keeps a copy of its bytes.
    void note_damage(const QString& why, const QByteArray& bytes, bool readable);
    // Makes the merged document this process's state.
    void adopt(Json merged);
    bool fail(const QString& why, QString* error) const;

    Json params_ = Json::object();
    CookieJarPtr jar_ = std::make_shared<CookieJar>();
    Json baseline_ = Json::object();
    std::optional<Damage> damage_;
    int lock_wait_ms_ = 10000;
    Notice notice_;
};

// Copies the bytes of a damaged settings file to <path>.bad-<time>, owner
// only (it may hold the sign-in cookies), unless the newest such copy holds
// the same bytes already; keeps the newest `keep` copies. The copy's path,
// or the system's reason it could not be made.
Result<QString> keep_damaged_copy(const QString& path, const QByteArray& bytes, int keep);

// Project ids are reals in [0, 1); as keys of alldata they are written in the
// shortest form that reads back to the same double.
QString project_id_key(double id);
// The id a key stands for; nullopt for a key that is not a number.
std::optional<double> project_id_from_key(const QString& key);

}  // namespace zelvo
