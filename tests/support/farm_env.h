// Access to the local wiki farm from integration tests: its addresses, the CA
// that signs its certificate, its accounts by permission level, and seeding
// through tests/wikifarm/farm.sh.
//
//   TEST(Something, Works) {
//     ZELVO_FARM_OR_SKIP(farm);
//     farm.seed_pages({{"Foo", "[[分类:X]]"}});
//     auto url = farm.api_url("www");
//   }
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo::test {

// Roles of the farm's accounts, one per permission level the tool tells apart.
enum class FarmRole {
    Bot,          // bot + sysop + bureaucrat: level 1
    Priv,         // bot + sysop, named in the privileged list: level 311
    Staff,        // staff: level 999
    BotOnly,      // bot without an administrator group: level -2
    Sysop,        // sysop without bot: level -1
    Demo,         // the account the demo signs in with
    TwoStep,      // bot + sysop with two-step verification (codes from two_step_code())
    BotPassword,  // Bot's bot password "FarmBot@app" (grants in FARM_BOTPW_GRANTS, no delete)
};

struct FarmAccount {
    std::string user;
    std::string password;
};

struct FarmCommandResult {
    int exit_code = -1;
    std::string output;  // standard output and error together
    bool ok() const { return exit_code == 0; }
};

class FarmEnv {
public:
    // The farm of $ZELVO_FARM_DIR, loaded once per process. ok() is false (with
    // error() saying why) when the variable or the farm's farm.env is missing.
    static const FarmEnv& instance();

    // Reads DIR/farm.env.
    static FarmEnv load(const std::string& dir);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    const std::string& dir() const { return dir_; }
    // Any key of farm.env; empty when absent.
    std::string value(const std::string& key) const;
    const std::map<std::string, std::string>& values() const { return values_; }

    // "https://{key}.farm.localhost:PORT/"
    std::string url_pattern() const { return value("ZELVOWIKI_URL_PATTERN"); }
    std::string ca_bundle() const { return value("ZELVOWIKI_CA_BUNDLE"); }
    // "https://avatar.farm.localhost:PORT/my_wiki_{id}_m.png"
    std::string avatar_url_pattern() const { return value("ZELVOWIKI_AVATAR_URL"); }
    std::vector<std::string> privileged_accounts() const;
    int https_port() const;
    int php_port() const;

    std::string base_url(const std::string& key) const;  // ends with "/"
    std::string api_url(const std::string& key) const;
    std::string index_url(const std::string& key) const;
    std::string avatar_url(long long id) const;

    FarmAccount account(FarmRole role) const;
    // A code for the TwoStep account that the wiki has not taken yet
    // (oathtool, key through standard input); empty on failure.
    std::string two_step_code() const;

    // Runs tests/wikifarm/farm.sh COMMAND DIR ARGS... for this farm.
    FarmCommandResult run_farm(const std::string& command,
                               const std::vector<std::string>& args = {}) const;
    // Creates or replaces pages (title -> wikitext) through an XML import, then
    // brings categories, links and redirects up to date and drains the jobs.
    // Far faster than editing through the API for hundreds of pages.
    bool seed_pages(const std::map<std::string, std::string>& pages,
                    std::string* error = nullptr) const;
    bool import_xml(const std::string& path, std::string* error = nullptr) const;
    bool run_jobs(std::string* error = nullptr) const;

    // Path of tests/wikifarm/farm.sh in the source tree.
    static std::string farm_script();
    // Runs farm.sh COMMAND DIR ARGS... for any farm folder.
    static FarmCommandResult run_farm_script(const std::string& command, const std::string& dir,
                                             const std::vector<std::string>& args = {});
    // An XML import dump holding the given pages.
    static std::string import_dump(const std::map<std::string, std::string>& pages);

private:
    std::string dir_;
    std::string error_;
    std::map<std::string, std::string> values_;
};

}  // namespace zelvo::test

// Declares `var` as the farm of this test run, or skips the test with the reason.
#define ZELVO_FARM_OR_SKIP(var)                                             \
    const ::zelvo::test::FarmEnv& var = ::zelvo::test::FarmEnv::instance(); \
    if (!var.ok()) GTEST_SKIP() << "local wiki farm unavailable: " << var.error()
