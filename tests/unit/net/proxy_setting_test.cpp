// Which proxy a request takes: the setting first, else the standard
// environment variables, and no_proxy exempting hosts.
#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdlib>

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
        qputenv("https_proxy", QByteArray(c.https_env));
        qputenv("http_proxy", QByteArray(c.http_env));
        qputenv("no_proxy", QByteArray(c.no_proxy_env));
        qunsetenv("HTTPS_PROXY");
        qunsetenv("ALL_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("NO_PROXY");
        EXPECT_EQ(proxy_for({c.proxy, c.no_proxy}, c.url), c.expected) << c.url << " " << c.proxy;
    }
    qunsetenv("https_proxy");
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
}

TEST(ProxySetting, ShownWithoutPassword) {
    EXPECT_EQ(proxy_shown("http://user:Geheim@127.0.0.1:3128"), "http://127.0.0.1:3128");
    EXPECT_EQ(proxy_shown("socks5h://u@proxy:1080"), "socks5h://proxy:1080");
    EXPECT_EQ(proxy_shown("127.0.0.1:3128"), "127.0.0.1:3128");
}

}  // namespace
}  // namespace zelvo
