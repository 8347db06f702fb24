/*
 * Loading starts from the defaults, lays the ini file's values over them and lets environment
 * variables override both, while faults are collected as texts in problems instead of stopping the
 * load. Addresses that were not given are derived last, from the domain and host read before. The
 * result becomes process-wide through set_current; if current is called first, it loads the
 * settings without a file. The address methods then fill the stored patterns in.
 */
#include "app/program_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>
#include <mutex>
#include <vector>

namespace zelvo {
namespace {
// Guards both the list of kept settings and g_current, which points at the newest element of that
// list.
std::mutex g_mutex;
// Every settings object ever made current is kept until the end, so that
// references handed out earlier stay valid.
std::vector<std::unique_ptr<ProgramSettings>>& g_all() {
    static std::vector<std::unique_ptr<ProgramSettings>> all;
    return all;
}
ProgramSettings* g_current = nullptr;

// A variable that is set but empty still wins over the fallback, so an empty ZELVOWIKI_PROXY
// switches off a proxy named in the file.
QString env_or(const char* name, const QString& fallback) {
    if (qEnvironmentVariableIsSet(name)) return qEnvironmentVariable(name);
    return fallback;
}

// QSettings reads almost anything without complaint and drops what it cannot
// read; a line it would drop is reported here instead.
QStringList ini_syntax_problems(const QString& path) {
    QStringList out;
    QFile f(path);
    if (!f.exists()) return out;
    if (!f.open(QIODevice::ReadOnly)) {
        out << QStringLiteral("无法读取程序设置文件%1。").arg(QDir::toNativeSeparators(path));
        return out;
    }
    const QByteArray bytes = f.readAll();
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 decode to U+FFFD, which encodes back to different bytes, so
    // the round trip exposes them. Line checks are skipped then, as their texts would be garbled.
    if (text.toUtf8() != bytes) {
        out << QStringLiteral("程序设置文件%1不是UTF-8编码的文本。")
                   .arg(QDir::toNativeSeparators(path));
        return out;
    }
    int number = 0;
    // Blank and comment lines are counted too, so the reported number matches the one a text
    // editor shows. Trimming also removes the '\r' of files with CRLF line ends.
    for (QString line : text.split(QLatin1Char('\n'))) {
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // The shortest accepted group line is "[a]", with 3 characters; "[]" has 2 and is
            // reported.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                out << QStringLiteral("程序设置文件%1第%2行的分组名格式错误：%3")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(number)
                           .arg(line);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // indexOf gives -1 when there is no "=" and 0 when the name before it is missing, as in
        // "=5"; both are reported. An empty value, as in "maxlag=", passes.
        if (eq <= 0)
            out << QStringLiteral("程序设置文件%1第%2行无法识别（应为“名称=值”）：%3")
                       .arg(QDir::toNativeSeparators(path))
                       .arg(number)
                       .arg(line);
    }
    return out;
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
    if (!path.isEmpty()) {
        s.problems << ini_syntax_problems(path);
        // The general message is added only when the line check found nothing, so one fault is not
        // reported twice.
        if (s.problems.isEmpty() && ini.status() != QSettings::NoError)
            s.problems << QStringLiteral("程序设置文件%1格式错误，无法读取。")
                              .arg(QDir::toNativeSeparators(path));
    }
    // Reads one number from group [api], with the environment taking precedence. Empty text means
    // the fallback without a complaint; text that is no integer, or one below least, means the
    // fallback plus an entry in problems. With least 0, "-1" is reported and "0" accepted.
    auto whole_number = [&](const char* env, const char* key, qint64 fallback, qint64 least) {
        const QString shown = QString::fromLatin1(key);
        QString text = ini.value(QStringLiteral("api/") + shown).toString().trimmed();
        text = env_or(env, text).trimmed();
        if (text.isEmpty()) return fallback;
        bool ok = false;
        const qint64 v = text.toLongLong(&ok);
        if (!ok || v < least) {
            s.problems << QStringLiteral("程序设置[api] %1的值“%2”无效，应为不小于%3的整数。")
                              .arg(shown, text)
                              .arg(least);
            return fallback;
        }
        return v;
    };
    s.maxlag = static_cast<int>(whole_number("ZELVOWIKI_MAXLAG", "maxlag", s.maxlag, 0));
    // The setting is in MiB but the field is in bytes: a value of 2 becomes 2 * 1024 * 1024 =
    // 2097152.
    s.max_answer_bytes =
        whole_number("ZELVOWIKI_MAX_ANSWER_MIB", "max_answer_mib", 64, 1) * 1024 * 1024;
    s.proxy =
        env_or("ZELVOWIKI_PROXY", ini.value(QStringLiteral("net/proxy")).toString()).trimmed();
    // QSettings reads "a,b" as a list.
    const QVariant bypass = ini.value(QStringLiteral("net/no_proxy"));
    s.no_proxy = env_or("ZELVOWIKI_NO_PROXY", bypass.type() == QVariant::StringList
                                                  ? bypass.toStringList().join(QLatin1Char(','))
                                                  : bypass.toString())
                     .trimmed();
    if (!s.proxy.isEmpty()) {
        const int sep = s.proxy.indexOf(QStringLiteral("://"));
        const QString scheme = sep < 0 ? QStringLiteral("http") : s.proxy.left(sep).toLower();
        static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                            QStringLiteral("socks5"), QStringLiteral("socks5h")};
        if (!schemes.contains(scheme) || s.proxy.size() <= (sep < 0 ? 0 : sep + 3)) {
            // The address as shown never carries the proxy's password.
            s.problems << QStringLiteral(
                              "程序设置[net] proxy的值“%1”无效，应为http://、https://、socks5://"
                              "或socks5h://开头的代理服务器地址，如http://127.0.0.1:8080。")
                              .arg(QString::fromStdString(proxy_shown(s.proxy.toStdString())));
            // A refused address is dropped after it has been reported, so proxy_setting never
            // hands it on.
            s.proxy.clear();
        }
    }
    // From here on keys are relative to [farm]. The reads of "api/..." and "net/..." must stay
    // above this line, or they would look inside the farm group.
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
    // A file value of "a|b,c" arrives as the list "a|b", "c" and is joined to "a|b|c", which gives
    // three accounts. The environment's text is split at "|" only, so a comma there stays part of
    // a name.
    QString joined = names.type() == QVariant::StringList
                         ? names.toStringList().join(QLatin1Char('|'))
                         : names.toString();
    joined = env_or("ZELVOWIKI_PRIVILEGED", joined);
    for (const QString& n : joined.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        if (!n.trimmed().isEmpty()) s.privileged_accounts << n.trimmed();
    }
    const QString insecure = env_or("ZELVOWIKI_ALLOW_INSECURE_HTTP",
                                    value("allow_insecure_http", QStringLiteral("false")))
                                 .trimmed()
                                 .toLower();
    // Case and surrounding blanks do not matter, so " TRUE " allows it. Unrecognised text leaves
    // the flag at false and is reported, so a typing error cannot switch insecure addresses on.
    if (insecure == QLatin1String("true") || insecure == QLatin1String("1") ||
        insecure == QLatin1String("yes")) {
        s.allow_insecure_http = true;
    } else if (!(insecure.isEmpty() || insecure == QLatin1String("false") ||
                 insecure == QLatin1String("0") || insecure == QLatin1String("no"))) {
        s.problems << QStringLiteral(
                          "程序设置[farm] allow_insecure_http的值“%1”无效，应为true或false。")
                          .arg(insecure);
    }
    // The path is kept even when the file is missing; only the entry in problems tells the caller.
    if (!s.ca_bundle.isEmpty() && !QFileInfo(s.ca_bundle).isFile())
        s.problems << QStringLiteral("程序设置ca_bundle指定的证书文件不存在：%1")
                          .arg(QDir::toNativeSeparators(s.ca_bundle));
    // This must come after farm_domain has been read, so that a changed domain also changes the
    // default pattern. The avatar address below depends on avatar_host in the same way.
    if (s.url_pattern.isEmpty()) {
        s.url_pattern = QStringLiteral("https://{key}.") + s.farm_domain + QStringLiteral("/");
    }
    if (s.avatar_url.isEmpty()) {
        s.avatar_url =
            QStringLiteral("https://") + s.avatar_host + QStringLiteral("/my_wiki_{id}_m.png");
    }
    return s;
}

const ProgramSettings& ProgramSettings::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the first call without an earlier set_current gets here; the settings it makes stay
    // current until set_current replaces them.
    if (!g_current) {
        g_all().push_back(std::make_unique<ProgramSettings>(load(QString())));
        g_current = g_all().back().get();
    }
    return *g_current;
}

void ProgramSettings::set_current(const ProgramSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The settings are copied to the heap and added to the list. Growing the vector moves only the
    // pointers, so a reference from an earlier current() stays valid but keeps showing the old
    // values.
    g_all().push_back(std::make_unique<ProgramSettings>(settings));
    g_current = g_all().back().get();
}

QString ProgramSettings::wiki_base_url(const QString& key) const {
    QString url = url_pattern;
    // Every "{key}" in the pattern is replaced, and the key goes in as it is, without
    // percent-encoding.
    url.replace(QStringLiteral("{key}"), key);
    // api_url and index_url append a bare file name, so a configured pattern without a final slash
    // gets one here.
    if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
    return url;
}

QString ProgramSettings::avatar_address(qint64 user_id) const {
    QString url = avatar_url;
    // For user 42, "my_wiki_{id}_m.png" becomes "my_wiki_42_m.png"; QString::number adds no group
    // separators.
    url.replace(QStringLiteral("{id}"), QString::number(user_id));
    return url;
}

}  // namespace zelvo
