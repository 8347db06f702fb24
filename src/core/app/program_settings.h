#pragma once
#include <QString>
#include <QStringList>

namespace zelvo {

// Settings of the program itself (not of the user): where the farm is, which
// extra CA to trust, where avatars live and which accounts are privileged.
// Read from zelvowiki.ini beside config.dat (group [farm]); each value can be
// overridden by an environment variable, which tests and the demo use.
struct ProgramSettings {
    static constexpr const char* kDefaultFarmDomain = "zelvowiki.com";
    static constexpr const char* kDefaultAvatarHost = "avatar.zelvowiki.com";

    QString farm_domain = QString::fromLatin1(kDefaultFarmDomain);  // farm_domain / ZELVOWIKI_FARM_DOMAIN
    QString avatar_host = QString::fromLatin1(kDefaultAvatarHost);  // avatar_host / ZELVOWIKI_AVATAR_HOST
    // A wiki's base address; "{key}" is replaced by the wiki key, and
    // "api.php" / "index.php" are appended. Default "https://{key}.<farm domain>/".
    QString url_pattern;   // url_pattern / ZELVOWIKI_URL_PATTERN
    QString ca_bundle;     // ca_bundle / ZELVOWIKI_CA_BUNDLE: a CA file trusted besides the system's
    // Avatar address; "{id}" is replaced by the user id.
    // Default "https://<avatar host>/my_wiki_{id}_m.png".
    QString avatar_url;    // avatar_url / ZELVOWIKI_AVATAR_URL
    QStringList privileged_accounts;  // privileged_accounts / ZELVOWIKI_PRIVILEGED, "|"-separated

    // Reads base_folder/zelvowiki.ini and the environment. A missing file
    // gives the defaults.
    static ProgramSettings load(const QString& base_folder);

    // The process-wide settings: set once at start-up, read by every facade.
    static const ProgramSettings& current();
    static void set_current(const ProgramSettings& settings);

    QString wiki_base_url(const QString& key) const;  // ends with "/"
    QString api_url(const QString& key) const { return wiki_base_url(key) + QStringLiteral("api.php"); }
    QString index_url(const QString& key) const { return wiki_base_url(key) + QStringLiteral("index.php"); }
    QString avatar_address(qint64 user_id) const;
};

}  // namespace zelvo
