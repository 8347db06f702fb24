#include "app/program_settings.h"

#include <QDir>
#include <QSettings>

#include <memory>
#include <mutex>
#include <vector>

namespace zelvo {
namespace {
std::mutex g_mutex;
// Every settings object ever made current is kept until the end, so that
// references handed out earlier stay valid.
std::vector<std::unique_ptr<ProgramSettings>>& g_all() {
    static std::vector<std::unique_ptr<ProgramSettings>> all;
    return all;
}
ProgramSettings* g_current = nullptr;

QString env_or(const char* name, const QString& fallback) {
    if (qEnvironmentVariableIsSet(name)) return qEnvironmentVariable(name);
    return fallback;
}
}  // namespace

ProgramSettings ProgramSettings::load(const QString& base_folder) {
    ProgramSettings s;
    // Without a base folder only the defaults and the environment count.
    const QString path = base_folder.isEmpty()
                             ? QString()
                             : QDir(base_folder).filePath(QStringLiteral("zelvowiki.ini"));
    QSettings ini(path.isEmpty() ? QStringLiteral("/nonexistent/zelvowiki.ini") : path,
                  QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("farm"));
    auto value = [&](const char* key, const QString& fallback) {
        return ini.value(QString::fromLatin1(key), fallback).toString();
    };
    s.farm_domain = env_or("ZELVOWIKI_FARM_DOMAIN", value("farm_domain", s.farm_domain));
    s.avatar_host = env_or("ZELVOWIKI_AVATAR_HOST", value("avatar_host", s.avatar_host));
    s.url_pattern = env_or("ZELVOWIKI_URL_PATTERN", value("url_pattern", QString()));
    s.ca_bundle = env_or("ZELVOWIKI_CA_BUNDLE", value("ca_bundle", QString()));
    s.avatar_url = env_or("ZELVOWIKI_AVATAR_URL", value("avatar_url", QString()));
    // QSettings reads "a|b" as one text, and "a,b" as a list; accept both.
    QVariant names = ini.value(QStringLiteral("privileged_accounts"));
    QString joined = names.type() == QVariant::StringList ? names.toStringList().join(QLatin1Char('|'))
                                                          : names.toString();
    joined = env_or("ZELVOWIKI_PRIVILEGED", joined);
    for (const QString& n : joined.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        if (!n.trimmed().isEmpty()) s.privileged_accounts << n.trimmed();
    }
    if (s.url_pattern.isEmpty()) {
        s.url_pattern = QStringLiteral("https://{key}.") + s.farm_domain + QStringLiteral("/");
    }
    if (s.avatar_url.isEmpty()) {
        s.avatar_url = QStringLiteral("https://") + s.avatar_host + QStringLiteral("/my_wiki_{id}_m.png");
    }
    return s;
}

const ProgramSettings& ProgramSettings::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_current) {
        g_all().push_back(std::make_unique<ProgramSettings>(load(QString())));
        g_current = g_all().back().get();
    }
    return *g_current;
}

void ProgramSettings::set_current(const ProgramSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_all().push_back(std::make_unique<ProgramSettings>(settings));
    g_current = g_all().back().get();
}

QString ProgramSettings::wiki_base_url(const QString& key) const {
    QString url = url_pattern;
    url.replace(QStringLiteral("{key}"), key);
    if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
    return url;
}

QString ProgramSettings::avatar_address(qint64 user_id) const {
    QString url = avatar_url;
    url.replace(QStringLiteral("{id}"), QString::number(user_id));
    return url;
}

}  // namespace zelvo
