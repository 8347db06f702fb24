// Which proxy a request takes: the setting first, else the standard
// environment variables, and no_proxy exempting hosts.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <cstdlib>
#include <map>

#include "net/proxy_setting.h"

namespace zelvo {
namespace {

TEST(ProxySetting, SettingThenEnvironment) {
    struct Case {
        const char* proxy;
        const char* no_proxy;
        const char* https_env;
        const char* http_env;
        const char* no_proxy_env;
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"http://p:8080", "", "", "", "", "https://www.zelvowiki.com/api.php", "http://p:8080"},
        {"http://p:8080", "zelvowiki.com", "", "", "", "https://www.zelvowiki.com/api.php", ""},
        {"http://p:8080", ".zelvowiki.com", "", "", "", "https://zelvowiki.com/api.php", ""},
        {"http://p:8080", "wiki.com", "", "", "", "https://www.zelvowiki.com/api.php",
         "http://p:8080"},
        {"http://p:8080", "*", "", "", "", "https://www.zelvowiki.com/api.php", ""},
        // The setting wins over the environment, no_proxy of the environment included.
        {"http://p:8080", "", "http://env:1", "", "zelvowiki.com", "https://a.zelvowiki.com/",
         "http://p:8080"},
        {"", "", "http://env:1", "http://plain:2", "", "https://a.zelvowiki.com/", "http://env:1"},
        {"", "", "http://env:1", "http://plain:2", "", "http://a.zelvowiki.com/", "http://plain:2"},
        {"", "", "http://env:1", "", "a.zelvowiki.com", "https://a.zelvowiki.com:8443/x", ""},
        {"", "", "", "", "", "https://a.zelvowiki.com/", ""},
    };
    for (const Case& c : cases) {
        // Upper case first: Windows' variable names ignore case.
        qunsetenv("HTTPS_PROXY");
        qunsetenv("ALL_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("NO_PROXY");
        qputenv("https_proxy", QByteArray(c.https_env));
        qputenv("http_proxy", QByteArray(c.http_env));
        qputenv("no_proxy", QByteArray(c.no_proxy_env));
        EXPECT_EQ(proxy_for({c.proxy, c.no_proxy}, c.url), c.expected) << c.url << " " << c.proxy;
    }
    qunsetenv("https_proxy");
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
}

#ifdef Q_OS_WIN
// Neither the setting nor the environment names a proxy: the one of the
// Windows internet options (HKCU), with its exceptions; loopback always direct.
TEST(ProxySetting, WindowsInternetOptionsLast) {
    struct Case {
        int enable;
        const char* server;
        const char* exceptions;
        const char* setting;
        const char* https_env;
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {1, "sys:3128", "", "", "", "https://www.zelvowiki.com/api.php", "sys:3128"},
        {0, "sys:3128", "", "", "", "https://www.zelvowiki.com/api.php", ""},
        {1, "sys:3128", "", "http://p:8080", "", "https://www.zelvowiki.com/", "http://p:8080"},
        {1, "sys:3128", "", "", "http://env:1", "https://www.zelvowiki.com/", "http://env:1"},
        {1, "http=h:1;https=s:2;socks=k:3", "", "", "", "https://www.zelvowiki.com/", "s:2"},
        {1, "http=h:1;https=s:2", "", "", "", "http://www.zelvowiki.com/", "h:1"},
        {1, "socks=k:3", "", "", "", "https://www.zelvowiki.com/", "socks4://k:3"},
        {1, "sys:3128", "*.zelvowiki.com;<local>", "", "", "https://a.zelvowiki.com/", ""},
        {1, "sys:3128", "*.zelvowiki.com;<local>", "", "", "https://intranet/", ""},
        {1, "sys:3128", "10.*", "", "", "https://10.1.2.3/", ""},
        {1, "sys:3128", "*.zelvowiki.com", "", "", "https://zelvowiki.org/", "sys:3128"},
        {1, "sys:3128", "", "", "", "https://www.farm.localhost:8443/", ""},
        {1, "sys:3128", "", "", "", "http://127.0.0.1:8080/", ""},
    };
    QSettings options(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                       "Settings"),
        QSettings::NativeFormat);
    const QStringList keys = {QStringLiteral("ProxyEnable"), QStringLiteral("ProxyServer"),
                              QStringLiteral("ProxyOverride")};
    std::map<QString, QVariant> before;
    for (const QString& k : keys) before[k] = options.value(k);
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
        qunsetenv(v);
    for (const Case& c : cases) {
        options.setValue(keys[0], c.enable);
        options.setValue(keys[1], QString::fromUtf8(c.server));
        options.setValue(keys[2], QString::fromUtf8(c.exceptions));
        options.sync();
        qputenv("https_proxy", QByteArray(c.https_env));
        EXPECT_EQ(proxy_for({c.setting, ""}, c.url), c.expected)
            << c.url << " " << c.server << " " << c.exceptions;
    }
    qunsetenv("https_proxy");
    for (const QString& k : keys) {
        if (before[k].isValid())
            options.setValue(k, before[k]);
        else
            options.remove(k);
    }
}
#endif

TEST(ProxySetting, ShownWithoutPassword) {
    EXPECT_EQ(proxy_shown("http://user:Geheim@127.0.0.1:3128"), "http://127.0.0.1:3128");
    EXPECT_EQ(proxy_shown("socks5h://u@proxy:1080"), "socks5h://proxy:1080");
    EXPECT_EQ(proxy_shown("127.0.0.1:3128"), "127.0.0.1:3128");
}

}  // namespace
}  // namespace zelvo
