#include "app/app_settings.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include "app/settings_file.h"
#include "app/settings_merge.h"
#include "app/stored_keys.h"

namespace zelvo {

using json = nlohmann::ordered_json;

namespace {

// A write holds the lock for a moment. A dead writer's lock is noticed by
// its process id and taken over at once; a lock this old belongs to a
// writer that hung, or to one on another machine whose process cannot be
// looked at.
constexpr int kStaleLockMs = 10 * 60 * 1000;

// The parts of the start-up rules that also hold after taking in the disk's
// sign-in: autologin a boolean, userinfo a mapping.
void settle_sign_in(json& p) {
    if (p.contains(settings_key::kAutologin)) {
        p[settings_key::kAutologin] =
            p[settings_key::kAutologin].is_boolean() && p[settings_key::kAutologin].get<bool>();
    } else {
        p[settings_key::kAutologin] = false;
        p[settings_key::kUserinfo] = json::object();
    }
    if (!p.contains(settings_key::kUserinfo) || !p[settings_key::kUserinfo].is_object())
        p[settings_key::kUserinfo] = json::object();
}

json sign_in_of(const json& doc) {
    json s = json::object();
    for (const char* key : {settings_key::kAutologin, settings_key::kUserinfo})
        if (doc.is_object() && doc.contains(key)) s[key] = doc.at(key);
    return s;
}

}  // namespace

AppSettings AppSettings::load(const QString& base_folder) {
    AppSettings s;
    const QString config = QDir(base_folder).filePath(QStringLiteral("config.dat"));
    SettingsFile::ReadObj disk = SettingsFile::read_obj(config);
    if (disk.state == SettingsFile::ReadObj::State::Read) s.params_ = std::move(disk.doc);
    json& p = s.params_;
    p[settings_key::kBasePath] = QDir::fromNativeSeparators(base_folder).toStdString();
    p[settings_key::kConfigPath] = QDir::fromNativeSeparators(config).toStdString();
    if (disk.state == SettingsFile::ReadObj::State::Unreadable)
        s.note_damage(disk.error, disk.bytes, !disk.bytes.isEmpty());
    if (p.contains(settings_key::kAutologin)) {
        const bool autologin =
            p[settings_key::kAutologin].is_boolean() && p[settings_key::kAutologin].get<bool>();
        p[settings_key::kAutologin] = autologin;
        p[settings_key::kNeedLogin] = !autologin;
    } else {
        p[settings_key::kAutologin] = false;
        p[settings_key::kNeedLogin] = true;
        p[settings_key::kUserinfo] = json::object();
    }
    if (!p.contains(settings_key::kUserinfo) || !p[settings_key::kUserinfo].is_object())
        p[settings_key::kUserinfo] = json::object();
    // The jar lives beside the mapping; the file's copy only seeds it.
    json& user = p[settings_key::kUserinfo];
    if (user.contains(settings_key::kCookie)) {
        s.jar_->from_json(user[settings_key::kCookie]);
        user.erase(settings_key::kCookie);
    }
    s.baseline_ = s.document();
    return s;
}

QString AppSettings::config_path() const {
    auto it = params_.find(settings_key::kConfigPath);
    return it != params_.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

QString AppSettings::base_folder() const {
    auto it = params_.find(settings_key::kBasePath);
    return it != params_.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

bool AppSettings::autologin() const {
    auto it = params_.find(settings_key::kAutologin);
    return it != params_.end() && it->is_boolean() && it->get<bool>();
}

json AppSettings::document() const {
    json doc = params_;
    if (doc.contains(settings_key::kUserinfo) && doc[settings_key::kUserinfo].is_object()) {
        json& user = doc[settings_key::kUserinfo];
        user.erase(settings_key::kCookie);
        if (autologin() && !user.empty()) user[settings_key::kCookie] = jar_->to_json();
    }
    return doc;
}

bool AppSettings::changed() const { return document() != baseline_; }

void AppSettings::note_damage(const QString& why, const QByteArray& bytes, bool readable) {
    // The same damage met again keeps its copy and the user's answer.
    if (damage_ && !damage_->accepted && readable && damage_->bytes == bytes &&
        !damage_->copy.isEmpty())
        return;
    Damage d;
    d.why = why;
    d.bytes = bytes;
    if (readable && !bytes.isEmpty()) {
        const Result<QString> copy = keep_damaged_copy(config_path(), bytes, kKeptDamagedCopies);
        if (copy) d.copy = *copy;
        d.copy_error = copy.error();
    } else {
        d.copy_error = QStringLiteral("文件内容无法读出");
    }
    damage_ = std::move(d);
}

QString AppSettings::damage_message() const {
    if (!damage_) return QString();
    if (!damage_->copy.isEmpty())
        return QStringLiteral(
                   "配置文件 %1 已损坏，无法读取（%2）。原文件未被改动，已另存一份副本：%3。")
            .arg(QDir::toNativeSeparators(config_path()), damage_->why,
                 QDir::toNativeSeparators(damage_->copy));
    return QStringLiteral("配置文件 %1 无法读取（%2），也无法另存副本（%3）。原文件未被改动。")
        .arg(QDir::toNativeSeparators(config_path()), damage_->why, damage_->copy_error);
}

bool AppSettings::accept_damaged() {
    if (!damage_ || damage_->copy.isEmpty()) return false;
    damage_->accepted = true;
    return true;
}

bool AppSettings::fail(const QString& why, QString* error) const {
    if (notice_)
        notice_(QStringLiteral("配置文件保存失败：") + config_path() + QStringLiteral("（") + why +
                QStringLiteral("）。设置仍保留在内存中，下次保存时将重试。"));
    if (error) *error = why;
    return false;
}

bool AppSettings::write(QString* error) {
    const QString path = config_path();
    if (path.isEmpty()) return fail(QStringLiteral("没有配置文件的路径"), error);

    const QString lock_path = path + QStringLiteral(".lock");
    QLockFile lock(lock_path);
    lock.setStaleLockTime(kStaleLockMs);
    // Another writer holds the lock only while it reads, merges and writes:
    // wait for it however busy the machine is, and say so after a while.
    QElapsedTimer waiting;
    waiting.start();
    bool told = false;
    while (!lock.tryLock(100)) {
        if (lock.error() != QLockFile::LockFailedError)
            return fail(
                QStringLiteral("无法创建锁文件 %1").arg(QDir::toNativeSeparators(lock_path)),
                error);
        if (!told && waiting.elapsed() >= lock_wait_ms_) {
            told = true;
            qint64 pid = 0;
            QString host, app;
            lock.getLockInfo(&pid, &host, &app);
            if (notice_)
                notice_(QStringLiteral("配置文件正被另一个程序（进程 %1）写入，已等待 %2 "
                                       "秒，继续等待锁文件 %3 释放…")
                            .arg(pid)
                            .arg(waiting.elapsed() / 1000)
                            .arg(QDir::toNativeSeparators(lock_path)));
        }
    }

    // What is on disk now, written by whichever process wrote last.
    SettingsFile::ReadObj disk = SettingsFile::read_obj(path);
    json theirs;
    switch (disk.state) {
        case SettingsFile::ReadObj::State::Read:
            theirs = std::move(disk.doc);
            break;
        case SettingsFile::ReadObj::State::Missing:
            // Gone since it was read (or the damaged file was moved away):
            // nothing there to keep, everything here is.
            theirs = baseline_;
            break;
        case SettingsFile::ReadObj::State::Unreadable:
            // Only the very file the user agreed to replace (and whose copy
            // exists) may be written over; anything else is asked about again.
            if (!damage_ || !damage_->accepted || damage_->bytes != disk.bytes ||
                disk.bytes.isEmpty()) {
                lock.unlock();
                note_damage(disk.error, disk.bytes, !disk.bytes.isEmpty());
                return fail(damage_message(), error);
            }
            theirs = baseline_;
            break;
    }

    json merged = merge_settings(baseline_, document(), theirs);
    // The cookie rule holds for every write, also over a file that broke it.
    const auto autologin_on = merged.find(settings_key::kAutologin);
    const bool remembered =
        autologin_on != merged.end() && autologin_on->is_boolean() && autologin_on->get<bool>();
    if (!remembered && merged.contains(settings_key::kUserinfo) &&
        merged[settings_key::kUserinfo].is_object())
        merged[settings_key::kUserinfo].erase(settings_key::kCookie);
    const bool same_as_disk =
        disk.state == SettingsFile::ReadObj::State::Read &&
        SettingsFile::dump_obj(merged) == std::string(disk.bytes.constData(), disk.bytes.size());
    if (!same_as_disk) {
        const Result<void> saved = SettingsFile::save_obj(merged, path);
        if (!saved) {
            lock.unlock();
            return fail(saved.error(), error);
        }
    }
    // Only reading, merging and writing happen under the lock.
    lock.unlock();
    adopt(std::move(merged));
    damage_.reset();
    return true;
}

void AppSettings::adopt(json merged) {
    // The disk's sign-in won over an unchanged one here: its cookies come in
    // a jar of their own, so that runs still going keep the jar they have.
    if (sign_in_of(merged) != sign_in_of(document())) {
        auto user = merged.find(settings_key::kUserinfo);
        if (user != merged.end() && user->is_object() && user->contains(settings_key::kCookie)) {
            auto jar = std::make_shared<CookieJar>();
            jar->from_json(user->at(settings_key::kCookie));
            jar_ = std::move(jar);
        }
    }
    if (merged.contains(settings_key::kUserinfo) && merged[settings_key::kUserinfo].is_object())
        merged[settings_key::kUserinfo].erase(settings_key::kCookie);
    settle_sign_in(merged);
    params_ = std::move(merged);
    baseline_ = document();
}

Result<QString> keep_damaged_copy(const QString& path, const QByteArray& bytes, int keep) {
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    const QString prefix = info.fileName() + QStringLiteral(".bad-");
    const QStringList pattern{prefix + QLatin1Char('*')};
    // The names sort by time; a copy of the same bytes is not made twice, so
    // repeated attempts do not push older, different copies out.
    QStringList copies = dir.entryList(pattern, QDir::Files, QDir::Name);
    if (!copies.isEmpty()) {
        QFile newest(dir.filePath(copies.last()));
        if (newest.size() == bytes.size() && newest.open(QIODevice::ReadOnly) &&
            newest.readAll() == bytes)
            return newest.fileName();
    }
    const QString stem =
        prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString target = dir.filePath(stem);
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = dir.filePath(stem + QStringLiteral("-%1").arg(n));
    QSaveFile out(target);
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok) {
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = out.write(bytes) == bytes.size() && out.commit();
    }
    if (!ok) {
        Failure failed{out.errorString()};
        out.cancelWriting();
        return failed;
    }
    copies = dir.entryList(pattern, QDir::Files, QDir::Name);
    while (copies.size() > keep) QFile::remove(dir.filePath(copies.takeFirst()));
    return target;
}

QString project_id_key(double id) { return QString::fromStdString(json(id).dump()); }

std::optional<double> project_id_from_key(const QString& key) {
    const std::string text = key.toStdString();
    // A key is a plain number; anything with brackets is not one (and is not
    // worth parsing however deep it goes).
    if (text.find_first_of("[{") != std::string::npos) return std::nullopt;
    const json v = json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_number()) return std::nullopt;
    return v.get<double>();
}

}  // namespace zelvo
