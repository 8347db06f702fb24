/*
 * Runs a workbook task directly in the test process, signed in to the farm wiki, and seeds, reads
 * and edits pages around it. farm_cookies() puts the farm's settings in place, signs in the bot
 * account once and hands out one shared cookie jar, which run_task() and page_text() use.
 * other_account() keeps a second sign-in, so that edit_as_other_account() can change a page under
 * another name. The settings have to stand before the first client is made, so both sign-ins go
 * through farm_cookies().
 */
#include "harness.h"

#include <QFile>

namespace wbt {

using zelvo::test::FarmEnv;
using zelvo::test::FarmRole;

namespace {

void use_farm_settings() {
    static std::once_flag once;
    std::call_once(once, [] {
        const FarmEnv& farm = FarmEnv::instance();
        zelvo::ProgramSettings s;
        s.url_pattern = QString::fromStdString(farm.url_pattern());
        s.ca_bundle = QString::fromStdString(farm.ca_bundle());
        for (const auto& p : farm.privileged_accounts())
            s.privileged_accounts << QString::fromStdString(p);
        zelvo::ProgramSettings::set_current(s);
    });
}

}  // namespace

// The sign-in is tried once per process: if it is refused, the jar stays null for later calls too,
// and run_task() then returns early with a failed expectation.
zelvo::CookieJarPtr farm_cookies() {
    static zelvo::CookieJarPtr jar;
    static std::once_flag once;
    std::call_once(once, [] {
        use_farm_settings();
        const auto account = FarmEnv::instance().account(FarmRole::Bot);
        zelvo::WikiClient login(QStringLiteral("www"));
        auto answer = login.login(QString::fromStdString(account.user),
                                  QString::fromStdString(account.password));
        if (answer) jar = login.cookies();
    });
    return jar;
}

RunResult run_task(const Task& task, const zelvo::ProjectRecord& rec,
                   const std::function<void(zelvo::WikiClient&)>& prepare) {
    RunResult r;
    r.link = std::make_shared<zelvo::test::RecordingOutput>();
    auto jar = farm_cookies();
    EXPECT_TRUE(jar) << "sign-in failed";
    if (!jar) return r;
    // The client gets a plain pointer to the recorder; r.link owns it, so it outlives the client
    // and goes back to the test with the messages.
    zelvo::WikiClient wiki(QStringLiteral("www"), QStringLiteral("WIKI"), jar, r.link.get());
    const int level = wiki.check_usergroups();
    EXPECT_GT(level, 0);
    EXPECT_TRUE(wiki.get_edit_token());
    wiki.reset();
    wiki.set_thread_number(4);
    wiki.set_sleep_time(0);
    wiki.set_summary(QStringLiteral("workbook task test"));
    wiki.set_timeout(60);
    // Runs after the defaults above, so a test can change them, for example the 4 threads or the
    // zero pause.
    if (prepare) prepare(wiki);
    std::atomic_bool stop{false};
    zelvo::TaskContext ctx(wiki, *r.link, stop);
    r.ok = task(ctx, rec);
    wiki.wait_threads();
    return r;
}

// The title must equal the one in the result exactly. Without `found`, a missing page and an empty
// one look the same.
std::string page_text(const std::string& title, bool* found) {
    zelvo::WikiClient wiki(QStringLiteral("www"), QStringLiteral("WIKI"), farm_cookies());
    wiki.set_sleep_time(0);
    wiki.raw(QString::fromStdString(title), QString(), QString(), false);
    wiki.wait_threads();
    for (const auto& r : wiki.get_result()) {
        if (r.value("title", std::string()) == title) {
            if (found) *found = true;
            return r.value("rawtext", std::string());
        }
    }
    if (found) *found = false;
    return std::string();
}

void seed(const std::map<std::string, std::string>& pages) {
    std::string error;
    ASSERT_TRUE(FarmEnv::instance().seed_pages(pages, &error)) << error;
}

zelvo::ProjectRecord record(const Json& keys) {
    Json data = Json::object();
    data["wikikey"] = "WWW";
    data["name"] = "test";
    // Copied last, so `keys` can replace the default wikikey and name.
    for (auto it = keys.begin(); it != keys.end(); ++it) data[it.key()] = it.value();
    return zelvo::ProjectRecord(data);
}

zelvo::CookieJarPtr other_account() {
    static zelvo::CookieJarPtr jar;
    static std::once_flag once;
    std::call_once(once, [] {
        farm_cookies();  // the farm's settings
        const auto account = zelvo::test::FarmEnv::instance().account(FarmRole::Sysop);
        zelvo::WikiClient login(QStringLiteral("www"));
        if (login.login(QString::fromStdString(account.user),
                        QString::fromStdString(account.password)))
            jar = login.cookies();
    });
    return jar;
}

void edit_as_other_account(const std::string& title, const std::string& text) {
    auto link = std::make_shared<zelvo::test::RecordingOutput>();
    zelvo::WikiClient wiki(QStringLiteral("www"), QStringLiteral("WIKI"), other_account(),
                           link.get());
    wiki.set_sleep_time(0);
    ASSERT_TRUE(wiki.get_edit_token());
    wiki.edit(QString::fromStdString(title), QString::fromStdString(text), QString(),
              QStringLiteral("另一账号的修改"));
    wiki.wait_threads();
    // The recorded message is what shows that the edit went through, so it is looked for only
    // after the wait.
    ASSERT_TRUE(link->contains(QStringLiteral("更新完成"))) << link->dump();
}

}  // namespace wbt
