#pragma once
#include <QString>
#include <QStringList>

#include "net/proxy_setting.h"

namespace zelvo {

// Settings of the program itself (not of the user): where the farm is, which
// extra CA to trust, where avatars live and which accounts are privileged.
// Read from zelvowiki.ini beside config.dat (group [farm]); each value can be
// overridden by an environment variable, which tests and the demo use.
struct ProgramSettings {
    static constexpr const char* kDefaultFarmDomain = "zelvowiki.com";
    static constexpr const char* kDefaultAvatarHost = "avatar.zelvowiki.com";

    QString farm_domain =
        QString::fromLatin1(kDefaultFarmDomain);  // farm_domain / ZELVOWIKI_FARM_DOMAIN
    QString avatar_host =
        QString::fromLatin1(kDefaultAvatarHost);  // avatar_host / ZELVOWIKI_AVATAR_HOST
    // A wiki's base address; "{key}" is replaced by the wiki key, and
    // "api.php" / "index.php" are appended. Default "https://{key}.<farm domain>/".
    QString url_pattern;  // url_pattern / ZELVOWIKI_URL_PATTERN
    QString ca_bundle;    // ca_bundle / ZELVOWIKI_CA_BUNDLE: a CA file trusted besides the system's
    // Avatar address; "{id}" is replaced by the user id.
    // Default "https://<avatar host>/my_wiki_{id}_m.png".
    QString avatar_url;               // avatar_url / ZELVOWIKI_AVATAR_URL
    QStringList privileged_accounts;  // privileged_accounts / ZELVOWIKI_PRIVILEGED, "|"-separated
    // [farm] allow_insecure_http / ZELVOWIKI_ALLOW_INSECURE_HTTP: without it a
    // password is never sent to an http:// address.
    bool allow_insecure_http = false;
    // [api] maxlag: the maxlag field of every API request, in seconds; 0 sends none.
    int maxlag = 5;
    // [api] max_answer_mib: the longest answer body accepted, counted decoded.
    qint64 max_answer_bytes = 64LL * 1024 * 1024;

    // [net] proxy and no_proxy / ZELVOWIKI_PROXY, ZELVOWIKI_NO_PROXY: the
    // proxy of every request (http://, https://, socks5:// or socks5h://,
    // optionally with user and password). Empty: the standard environment
    // variables decide.
    QString proxy;
    QString no_proxy;

    // What was wrong with zelvowiki.ini or the files it names, one Chinese
    // line each; empty when all is well. Start-up reports these instead of
    // going on with defaults in their place.
    QStringList problems;

    // Reads base_folder/zelvowiki.ini and the environment. A missing file
    // gives the defaults.
    static ProgramSettings load(const QString& base_folder);

    // The process-wide settings: set once at start-up, read by every facade.
    static const ProgramSettings& current();
    static void set_current(const ProgramSettings& settings);

    QString wiki_base_url(const QString& key) const;  // ends with "/"
    QString api_url(const QString& key) const {
        return wiki_base_url(key) + QStringLiteral("api.php");
    }
    QString index_url(const QString& key) const {
        return wiki_base_url(key) + QStringLiteral("index.php");
    }
    QString avatar_address(qint64 user_id) const;
    // The proxy setting as the transports take it.
    ProxySetting proxy_setting() const { return {proxy.toStdString(), no_proxy.toStdString()}; }
};

}  // namespace zelvo
