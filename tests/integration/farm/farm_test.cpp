// The local wiki farm as the program meets it: HTTPS with the farm's own CA
// (the program adds that CA as extra trust through its settings, the tests
// through CURLOPT_CAINFO), one sign-in for every wiki of the farm, the farm's
// profile and query modules, uploads and the avatar host. Plain libcurl, so
// these tests check the farm and not the program's own client.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "farm_env.h"

namespace {

using json = nlohmann::json;
using zelvo::test::FarmEnv;
using zelvo::test::FarmRole;

// Result of one transfer. status stays 0 when no HTTP answer arrived, for instance after a failed
// TLS handshake, so code must be read first to tell a transport error from an HTTP one.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string content_type;
    // The false argument turns exceptions off: a body that is not JSON, such as an HTML error
    // page, gives a discarded value. contains() is false on it, and dump() still works in failure
    // messages.
    json as_json() const { return json::parse(body, nullptr, false); }
};

// libcurl calls this once per chunk, so the body grows over several calls. The data has no
// terminating zero, hence the explicit length. Returning fewer bytes than were offered would make
// libcurl abort the transfer with a write error.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One client with one cookie store, as the program keeps one jar for the farm.
class Client {
public:
    // trust_farm_ca=false leaves the farm's bundle out of the request while verification stays on,
    // which lets a test show that the certificate is really checked.
    explicit Client(std::string ca_bundle, bool trust_farm_ca = true)
        : ca_(std::move(ca_bundle)), trust_(trust_farm_ca), curl_(curl_easy_init()) {
        curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory
    }
    ~Client() { curl_easy_cleanup(curl_); }
    // The object owns its curl handle; a copy would clean up the same handle twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::string escape(const std::string& text) {
        char* out = curl_easy_escape(curl_, text.c_str(), static_cast<int>(text.size()));
        std::string escaped(out);
        curl_free(out);
        return escaped;
    }

    // Builds a urlencoded body in the order given: {action, edit} and {format, json} become
    // action=edit&format=json. Names and values are both escaped, so an & or = inside page text
    // cannot split a field.
    std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string body;
        for (const auto& [name, value] : fields) {
            if (!body.empty()) body += '&';
            body += escape(name) + '=' + escape(value);
        }
        return body;
    }

    Reply get(const std::string& url) { return perform(url, nullptr, nullptr); }

    // The encoded body is a local that outlives the transfer. This matters because perform hands
    // libcurl a bare pointer to it.
    Reply post(const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& fields) {
        const std::string body = form(fields);
        return perform(url, &body, nullptr);
    }

    // The mime structure stays with the caller, who frees it after this returns and not before,
    // since libcurl reads it during the transfer.
    Reply post_mime(const std::string& url, curl_mime* mime) { return perform(url, nullptr, mime); }

    // The structure is tied to this client's handle, so it has to be posted through the same
    // client.
    curl_mime* new_mime() { return curl_mime_init(curl_); }

private:
    // Shared path of all requests. The handle is reused, which keeps cookies and open connections
    // between calls, so each option that varies is set again here. At most one of body and mime is
    // given; with neither, the request is a GET.
    Reply perform(const std::string& url, const std::string* body, curl_mime* mime) {
        Reply reply;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, "Kestrin-Tool/0.1");
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_body);
        // Points into the local reply, so it has to be set anew for each transfer.
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate names the host of the URL, a check separate
        // from the trust in the CA.
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl_, CURLOPT_CAINFO, trust_ ? ca_.c_str() : nullptr);
        // The option set last decides the method of a reused handle.
        if (body != nullptr) {
            // The explicit size keeps libcurl from measuring the body with strlen, and replaces
            // the size left by an earlier POST on this handle.
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->c_str());
        } else if (mime != nullptr) {
            curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime);
        } else {
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        }
        reply.code = curl_easy_perform(curl_);
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
        // The string belongs to the handle and is null when the answer had no Content-Type header,
        // so it is copied only when present.
        char* type = nullptr;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
        if (type != nullptr) reply.content_type = type;
        return reply;
    }

    std::string ca_;
    bool trust_;
    CURL* curl_;
};

std::string unique_suffix() {
    // One generator serves the whole process, so later calls continue its sequence. The clock is
    // mixed in so that the seed does not rest on random_device alone.
    static std::mt19937_64 rng(std::random_device{}() ^
                               static_cast<unsigned long long>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
    // Gives one to nine digits without padding: 1234000000042 % 1000000000 becomes "42". Since
    // there is no leading zero, the result is a plain decimal number, which the test of numeric
    // page titles relies on.
    return std::to_string(rng() % 1000000000ULL);
}

// Signs in on www through clientlogin; returns the answer of the login.
json sign_in(Client& client, const FarmEnv& farm, const zelvo::test::FarmAccount& account) {
    // The login token is bound to the session whose cookie comes with the first answer, so both
    // requests must use the same client. The checks are EXPECT because ASSERT returns without a
    // value and does not compile in a function that returns json. They cover only the transport;
    // the caller judges the status, PASS or FAIL.
    const std::string api = farm.api_url("www");
    const Reply tokens = client.get(api + "?action=query&meta=tokens&type=login&format=json");
    EXPECT_EQ(tokens.code, CURLE_OK);
    const json token_answer = tokens.as_json();
    const std::string token = token_answer["query"]["tokens"]["logintoken"].get<std::string>();
    const Reply login = client.post(api, {{"action", "clientlogin"},
                                          {"format", "json"},
                                          {"username", account.user},
                                          {"password", account.password},
                                          {"logintoken", token},
                                          {"loginreturnurl", farm.base_url("www")},
                                          {"rememberMe", "1"}});
    EXPECT_EQ(login.code, CURLE_OK);
    return login.as_json();
}

class FarmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TEST_F(FarmTest, SignInOnWwwServesEveryWikiOfTheFarm) {
    ZELVO_FARM_OR_SKIP(farm);
    Client client(farm.ca_bundle());
    const json login = sign_in(client, farm, farm.account(FarmRole::Bot));
    ASSERT_EQ(login["clientlogin"]["status"], "PASS") << login.dump();

    const json profile =
        client.get(farm.api_url("www") + "?action=zelvo&module=userprofile&format=json").as_json();
    EXPECT_EQ(profile["profile"]["name"], farm.account(FarmRole::Bot).user) << profile.dump();
    // Asserted before the typed read below, which would throw on a missing or non-numeric id.
    ASSERT_TRUE(profile["profile"]["id"].is_number_integer()) << profile.dump();
    EXPECT_GT(profile["profile"]["id"].get<long long>(), 0);

    // The token and the edit go to the wiki "test", with the cookies of the sign-in on www.
    const std::string test_api = farm.api_url("test");
    const json tokens =
        client.get(test_api + "?action=query&meta=tokens&type=csrf&format=json").as_json();
    const std::string csrf = tokens["query"]["tokens"]["csrftoken"].get<std::string>();
    ASSERT_NE(csrf, "+\\") << "the session of www is not valid on test";

    // The Chinese characters, the space and the slash also exercise escaping, in the POST body
    // here and in the query strings further down.
    const std::string title = "农场测试/编辑 " + unique_suffix();
    // The wiki drops trailing line breaks on save; the text has none.
    const std::string text = "第一行\n[[分类:农场测试]]";
    const json edit = client
                          .post(test_api, {{"action", "edit"},
                                           {"format", "json"},
                                           {"title", title},
                                           {"text", text},
                                           {"summary", "farm test"},
                                           {"bot", "1"},
                                           {"token", csrf}})
                          .as_json();
    ASSERT_EQ(edit["edit"]["result"], "Success") << edit.dump();

    // Read back on yet another wiki key through the API and the raw page source.
    Client reader(farm.ca_bundle());
    // The reader has its own empty cookie store, so this is an anonymous read. The page was saved
    // through test and is read through www, which shows that both serve the same content. With
    // formatversion=2, pages is an array, hence the index 0.
    const json read =
        reader
            .get(farm.api_url("www") + "?action=query&prop=revisions&rvprop=content&rvslots=main&" +
                 "format=json&formatversion=2&titles=" + reader.escape(title))
            .as_json();
    EXPECT_EQ(read["query"]["pages"][0]["revisions"][0]["slots"]["main"]["content"], text)
        << read.dump();
    // action=raw returns the bare wikitext without any JSON around it, so the whole body can be
    // compared with the saved text.
    const Reply raw =
        reader.get(farm.index_url("test") + "?action=raw&title=" + reader.escape(title));
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, text);
    // The random suffix keeps this title from matching a page left by an earlier run.
    const Reply missing = reader.get(farm.index_url("test") + "?action=raw&title=" +
                                     reader.escape("不存在的页面 " + unique_suffix()));
    EXPECT_EQ(missing.status, 404);
}

TEST_F(FarmTest, AnonymousCallersCannotEditOrReadTheProfile) {
    ZELVO_FARM_OR_SKIP(farm);
    Client client(farm.ca_bundle());
    const json profile =
        client.get(farm.api_url("www") + "?action=zelvo&module=userprofile&format=json").as_json();
    // The answer must carry an error and no profile at all; an empty profile would not pass.
    EXPECT_FALSE(profile.contains("profile")) << profile.dump();
    EXPECT_TRUE(profile.contains("error")) << profile.dump();

    const json tokens =
        client.get(farm.api_url("www") + "?action=query&meta=tokens&type=csrf&format=json")
            .as_json();
    EXPECT_EQ(tokens["query"]["tokens"]["csrftoken"], "+\\");
    // The anonymous token is a valid one for an anonymous session, so the request gets past the
    // token check. The refusal then has to come from the rights, as permissiondenied and not as
    // badtoken.
    const json edit = client
                          .post(farm.api_url("www"), {{"action", "edit"},
                                                      {"format", "json"},
                                                      {"title", "匿名编辑 " + unique_suffix()},
                                                      {"text", "x"},
                                                      {"token", "+\\"}})
                          .as_json();
    ASSERT_TRUE(edit.contains("error")) << edit.dump();
    EXPECT_EQ(edit["error"]["code"], "permissiondenied") << edit.dump();
}

TEST_F(FarmTest, WrongPasswordIsRefused) {
    ZELVO_FARM_OR_SKIP(farm);
    Client client(farm.ca_bundle());
    // A copy, so the changed password does not reach the accounts of the shared farm.
    auto account = farm.account(FarmRole::Bot);
    account.password += "x";
    const json login = sign_in(client, farm, account);
    // A refused login is still a normal HTTP exchange: the transport checks in sign_in pass and
    // only the status tells.
    EXPECT_EQ(login["clientlogin"]["status"], "FAIL") << login.dump();
}

TEST_F(FarmTest, CertificateIsCheckedWithoutTheFarmCa) {
    ZELVO_FARM_OR_SKIP(farm);
    Client untrusting(farm.ca_bundle(), /*trust_farm_ca=*/false);
    const Reply reply = untrusting.get(farm.api_url("www") + "?action=query&format=json");
    // The handshake fails before any HTTP is spoken, so the result is in code and not in status.
    EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(reply.code);

    // A host outside the certificate's names fails even with the CA.
    Client trusting(farm.ca_bundle());
    // Same port, so the same server answers; only the name in the URL differs. The chain is
    // trusted here, which leaves the host name as the reason for the failure.
    const Reply other = trusting.get("https://localhost:" + std::to_string(farm.https_port()) +
                                     "/api.php?action=query&format=json");
    EXPECT_EQ(other.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(other.code);
}

// Each account's groups decide its permission level in the program.
TEST_F(FarmTest, AccountsCoverEveryPermissionLevel) {
    ZELVO_FARM_OR_SKIP(farm);
    // has and lacks are not complete lists: a group in neither, such as bureaucrat for Priv, is
    // left unchecked. privileged says whether the account must appear in the farm's list of
    // privileged accounts.
    struct Case {
        FarmRole role;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
        bool privileged;
    };
    const std::vector<Case> cases = {
        {FarmRole::Bot, {"bot", "sysop", "bureaucrat"}, {"staff"}, false},      // 1
        {FarmRole::Priv, {"bot", "sysop"}, {"staff"}, true},                    // 311
        {FarmRole::Staff, {"staff"}, {"bot", "sysop"}, false},                  // 999
        {FarmRole::BotOnly, {"bot"}, {"sysop", "bureaucrat", "staff"}, false},  // -2
        {FarmRole::Sysop, {"sysop"}, {"bot", "staff"}, false},                  // -1
        {FarmRole::Demo, {"bot", "sysop"}, {}, false},
    };
    // Priv and Demo both expect bot and sysop; this list is what sets them apart.
    const auto privileged = farm.privileged_accounts();
    for (const auto& c : cases) {
        const auto account = farm.account(c.role);
        // Adds the account name to each failure below, since all cases run in one test. An ASSERT
        // that fails ends the remaining cases too.
        SCOPED_TRACE(account.user);
        ASSERT_FALSE(account.user.empty());
        ASSERT_GE(account.password.size(), 10u);
        // A new client per case starts without cookies, so no session of the previous account can
        // answer for this one.
        Client client(farm.ca_bundle());
        const json login = sign_in(client, farm, account);
        ASSERT_EQ(login["clientlogin"]["status"], "PASS") << login.dump();
        // Sign-in was on www and the groups are asked on test, so this also checks that the
        // session carries over for each account.
        const json info =
            client
                .get(farm.api_url("test") + "?action=query&meta=userinfo&uiprop=groups&format=json")
                .as_json();
        EXPECT_EQ(info["query"]["userinfo"]["name"], account.user);
        const auto groups = info["query"]["userinfo"]["groups"].get<std::vector<std::string>>();
        for (const auto& g : c.has)
            EXPECT_NE(std::find(groups.begin(), groups.end(), g), groups.end()) << g;
        for (const auto& g : c.lacks)
            EXPECT_EQ(std::find(groups.begin(), groups.end(), g), groups.end()) << g;
        const bool listed =
            std::find(privileged.begin(), privileged.end(), account.user) != privileged.end();
        EXPECT_EQ(listed, c.privileged);
    }
}

// The pages are seeded once and shared by all tests of this class through static members, so the
// tests must only read them. Each test first passes SetUp, which skips it without a farm and fails
// it when seeding failed.
class FarmQueryTest : public FarmTest {
protected:
    // Pages seeded once for the suite: five in one category, two of them also in
    // a second, a page whose title is a number, and a redirect.
    static void SetUpTestSuite() {
        // This function hides the one of the base class, so the libcurl setup has to be called by
        // hand.
        FarmTest::SetUpTestSuite();
        const FarmEnv& farm = FarmEnv::instance();
        // The pointers stay null here. That is fine because SetUp skips on the same condition
        // before it looks at them.
        if (!farm.ok()) return;
        // The suffix is part of both category names, so pages of earlier runs in a reused farm do
        // not change the expected counts.
        suffix_ = new std::string(unique_suffix());
        const std::string cat = "询问" + *suffix_;
        const std::string both = "双重" + *suffix_;
        std::map<std::string, std::string> pages;
        // Pages 1 to 4 all go into the first category, and the even ones, 2 and 4, into the second
        // as well. With the numeric page below, the first category has five members and the second
        // has two.
        for (int i = 1; i <= 4; ++i) {
            pages["询问页" + *suffix_ + "/" + std::to_string(i)] =
                "正文 [[分类:" + cat + "]]" + (i % 2 == 0 ? "[[Category:" + both + "]]" : "");
        }
        pages[*suffix_] = "[[分类:" + cat + "]]";  // the title is made of digits only
        // Carries no category, so it does not count among the five. It is the only seeded redirect
        // and points to page 1.
        pages["询问重定向" + *suffix_] = "#重定向 [[询问页" + *suffix_ + "/1]]";
        // A failure is stored and not raised here; SetUp reports it with seed_error_ in each test.
        seeded_ = new bool(farm.seed_pages(pages, &seed_error_));
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also holds when no farm was there. The reset to null
        // lets a repeated run of the suite start afresh.
        delete suffix_;
        delete seeded_;
        suffix_ = nullptr;
        seeded_ = nullptr;
    }
    void SetUp() override {
        // The skip must come first: without a farm seeded_ is null, and the assertion below would
        // turn a skip into a failure.
        if (!FarmEnv::instance().ok()) GTEST_SKIP() << FarmEnv::instance().error();
        ASSERT_TRUE(seeded_ && *seeded_) << seed_error_;
    }

    // Sends the query without signing in. Escaping is needed for the brackets, pipes and Chinese
    // names; limit and offset are part of the query text, as in [[分类:X]]|limit=2|offset=4.
    json ask(Client& client, const std::string& query) {
        return client
            .get(FarmEnv::instance().api_url("www") +
                 "?action=ask&format=json&query=" + client.escape(query))
            .as_json();
    }

    // Pointers, so null can stand for "not seeded". They are valid from the seeding until
    // TearDownTestSuite.
    static std::string* suffix_;
    static bool* seeded_;
    static std::string seed_error_;
};
std::string* FarmQueryTest::suffix_ = nullptr;
bool* FarmQueryTest::seeded_ = nullptr;
std::string FarmQueryTest::seed_error_;

TEST_F(FarmQueryTest, AskPagesThroughResultsWithOffsets) {
    const FarmEnv& farm = FarmEnv::instance();
    Client client(farm.ca_bundle());
    const std::string cat = "[[分类:询问" + *suffix_ + "]]";
    std::vector<std::string> seen;
    int offset = 0;
    // Five members at two per page take three rounds: offset 0 gives two and continues at 2,
    // offset 2 gives two and continues at 4, offset 4 gives one and no continuation. The bound of
    // five only stops an answer that would continue forever.
    for (int round = 0; round < 5; ++round) {
        const json answer = ask(client, cat + "|limit=2|offset=" + std::to_string(offset));
        // items() on an array would yield the indexes "0", "1" as keys, so the object form is
        // asserted before the titles are collected.
        ASSERT_TRUE(answer["query"]["results"].is_object()) << answer.dump();
        for (const auto& [key, entry] : answer["query"]["results"].items()) {
            EXPECT_EQ(entry["fulltext"], key);
            seen.push_back(key);
        }
        if (!answer.contains("query-continue-offset")) break;
        const int next = answer["query-continue-offset"].get<int>();
        ASSERT_EQ(next, offset + 2) << answer.dump();
        offset = next;
    }
    EXPECT_EQ(seen.size(), 5u);
    // PHP turns an array key made only of digits into an integer, which can change how the results
    // are encoded as JSON. The numeric page guards against its title getting lost that way.
    EXPECT_NE(std::find(seen.begin(), seen.end(), *suffix_), seen.end())
        << "a numeric title must stay an object key";
    // unique only finds equal neighbours, so the titles are sorted first.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "pages repeat across offsets";
}

TEST_F(FarmQueryTest, AskAndsConditionsAndAnswersEmptyListWithoutMatch) {
    const FarmEnv& farm = FarmEnv::instance();
    Client client(farm.ca_bundle());
    // Two conditions side by side mean both must hold, which leaves pages 2 and 4. The first uses
    // the Chinese namespace name and the second the English one, so both spellings are covered.
    const json both = ask(client, "[[分类:询问" + *suffix_ + "]][[Category:双重" + *suffix_ + "]]");
    ASSERT_TRUE(both["query"]["results"].is_object()) << both.dump();
    EXPECT_EQ(both["query"]["results"].size(), 2u);
    EXPECT_TRUE(both["query"]["results"].contains("询问页" + *suffix_ + "/2"));
    EXPECT_FALSE(both.contains("query-continue-offset"));

    const json none = ask(client, "[[分类:不存在" + *suffix_ + "]]|limit=10");
    // With no match the results are an empty array, not an empty object. A caller has to accept
    // both types.
    ASSERT_TRUE(none["query"]["results"].is_array()) << none.dump();
    EXPECT_TRUE(none["query"]["results"].empty());
    EXPECT_FALSE(none.contains("query-continue-offset"));

    // An offset beyond the five matches gives the same array form as a query without matches.
    const json past_end = ask(client, "[[分类:询问" + *suffix_ + "]]|offset=50");
    EXPECT_TRUE(past_end["query"]["results"].is_array()) << past_end.dump();
}

TEST_F(FarmQueryTest, SeededCategoriesAndRedirectsAreQueryable) {
    const FarmEnv& farm = FarmEnv::instance();
    Client client(farm.ca_bundle());
    // The category list of the standard API must agree with the ask module: five members, well
    // under the limit of 50.
    const json members =
        client
            .get(farm.api_url("www") + "?action=query&list=categorymembers&cmlimit=50&format=json" +
                 "&cmtitle=" + client.escape("分类:询问" + *suffix_))
            .as_json();
    EXPECT_EQ(members["query"]["categorymembers"].size(), 5u) << members.dump();

    // arfrom and arto bound the targets of redirects, not their sources. The range ends at page 1,
    // so pages 2 to 4 are outside it, and the suffix keeps out targets of other runs.
    const json redirects =
        client
            .get(farm.api_url("www") +
                 "?action=query&list=allredirects&arprop=ids|title&arlimit=500&format=json" +
                 "&arfrom=" + client.escape("询问页" + *suffix_) +
                 "&arto=" + client.escape("询问页" + *suffix_ + "/1"))
            .as_json();
    ASSERT_EQ(redirects["query"]["allredirects"].size(), 1u) << redirects.dump();
    // title is the page the redirect points to, hence page 1 and not the redirect's own name.
    EXPECT_EQ(redirects["query"]["allredirects"][0]["title"], "询问页" + *suffix_ + "/1");
}

TEST_F(FarmTest, UploadedImagesAreServedAndTheAvatarHostAnswers) {
    ZELVO_FARM_OR_SKIP(farm);
    Client avatar_client(farm.ca_bundle());
    const Reply avatar = avatar_client.get(farm.avatar_url(7));
    ASSERT_EQ(avatar.code, CURLE_OK) << curl_easy_strerror(avatar.code);
    EXPECT_EQ(avatar.status, 200);
    EXPECT_EQ(avatar.content_type, "image/png");
    ASSERT_GE(avatar.body.size(), 8u);
    // The eight-byte PNG signature. Checking it shows that the body is an image and not an error
    // page sent under an image type.
    EXPECT_EQ(avatar.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Id 0 and a name with a further extension must both give 404, so the host does not answer
    // every path with a picture.
    EXPECT_EQ(avatar_client.get(farm.avatar_url(0)).status, 404);
    EXPECT_EQ(avatar_client.get(farm.avatar_url(7) + ".txt").status, 404);

    // Upload the avatar's bytes under a fresh name and fetch them back through img_auth.php.
    Client client(farm.ca_bundle());
    ASSERT_EQ(sign_in(client, farm, farm.account(FarmRole::Bot))["clientlogin"]["status"], "PASS");
    const json tokens =
        client.get(farm.api_url("www") + "?action=query&meta=tokens&type=csrf&format=json")
            .as_json();
    const std::string csrf = tokens["query"]["tokens"]["csrftoken"].get<std::string>();
    const std::string name = "农场测试" + unique_suffix() + ".png";
    // Distinct bytes on every run: identical ones would be refused as a duplicate.
    std::string bytes = avatar.body;
    bytes += "tEXt" + unique_suffix();

    curl_mime* mime = client.new_mime();
    // curl_mime_data copies the bytes, so value may be a temporary. The lambda adds to the one
    // mime structure in the order of the calls.
    auto field = [&](const char* key, const std::string& value) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, key);
        curl_mime_data(part, value.c_str(), value.size());
    };
    field("action", "upload");
    field("format", "json");
    field("filename", name);
    field("ignorewarnings", "1");
    field("token", csrf);
    // The file name makes this part a file upload, although the bytes come from memory. The
    // explicit size is needed because image data contains zero bytes.
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_name(file, "file");
    curl_mime_filename(file, name.c_str());
    curl_mime_type(file, "image/png");
    curl_mime_data(file, bytes.data(), bytes.size());
    const json upload = client.post_mime(farm.api_url("www"), mime).as_json();
    // Freed only now, after the transfer that reads it and before the handle goes away with
    // client.
    curl_mime_free(mime);
    ASSERT_EQ(upload["upload"]["result"], "Success") << upload.dump();

    // Uploaded through www and looked up through test, so the file has to be shared by both wikis.
    const json info =
        client
            .get(farm.api_url("test") +
                 "?action=query&prop=imageinfo&iiprop=url&format=json&formatversion=2" +
                 "&titles=" + client.escape("文件:" + name))
            .as_json();
    const std::string url = info["query"]["pages"][0]["imageinfo"][0]["url"].get<std::string>();
    // The address must lead through the script and not straight to a stored file. The fetch below
    // uses the signed-in client and expects the exact bytes back.
    EXPECT_NE(url.find("img_auth.php"), std::string::npos) << url;
    const Reply image = client.get(url);
    EXPECT_EQ(image.status, 200) << url;
    EXPECT_EQ(image.body, bytes);
}

// --- start and stop of a second farm -------------------------------------------------

bool port_listens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::vector<int> recorded_groups(const std::string& dir) {
    std::vector<int> groups;
    for (const char* name : {"php", "nginx"}) {
        // A missing file or one that does not start with a number is left out, so the caller sees
        // from the size whether both groups were recorded.
        std::ifstream in(dir + "/run/" + name + ".pgid");
        int pgid = 0;
        if (in >> pgid) groups.push_back(pgid);
    }
    return groups;
}

// A negative id addresses the whole process group, and signal 0 only tests for it without sending
// anything. EPERM means the group exists but belongs to someone else. errno is read only after
// kill has failed.
bool group_alive(int pgid) { return ::kill(-pgid, 0) == 0 || errno == EPERM; }

TEST(FarmLifecycle, StartAndStopTwiceLeaveNoProcessAndNoPort) {
    const char* binary = std::getenv("ZELVO_BINARY_DIR");
    // The environment variable wins over the path compiled in; an empty value counts as unset.
    const std::string root = (binary != nullptr && *binary != '\0') ? binary : ZELVO_BINARY_DIR;
    // A directory of its own keeps this farm apart from the one the other tests share.
    const std::string dir = root + "/wikifarm-lifecycle";
    // Leftovers of an aborted earlier run are stopped first; the farm itself is reused.
    FarmEnv::run_farm_script("stop", dir);

    // The second round starts from what the first stop left behind, so state that blocks a restart
    // shows up here.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto started = FarmEnv::run_farm_script("start", dir);
        ASSERT_TRUE(started.ok()) << started.output;
        const FarmEnv farm = FarmEnv::load(dir);
        ASSERT_TRUE(farm.ok()) << farm.error();
        struct stat info {};
        ASSERT_EQ(::stat((dir + "/farm.env").c_str(), &info), 0);
        // The mask drops the file type bits of st_mode, so only the permissions are compared: read
        // and write for the owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "farm.env holds passwords";

        const int https = farm.https_port();
        const int php = farm.php_port();
        // Both farms may run at the same time, so their ports must differ. Without a main farm
        // there is nothing to compare.
        if (const FarmEnv& main = FarmEnv::instance(); main.ok()) {
            EXPECT_NE(https, main.https_port());
            EXPECT_NE(php, main.php_port());
        }
        EXPECT_TRUE(port_listens(https));
        EXPECT_TRUE(port_listens(php));
        EXPECT_TRUE(FarmEnv::run_farm_script("status", dir).ok());
        // Starting a running farm changes nothing.
        const auto again = FarmEnv::run_farm_script("start", dir);
        EXPECT_TRUE(again.ok()) << again.output;
        // Loaded from the directory again, so a second start that had moved the farm to another
        // port would be noticed.
        EXPECT_EQ(FarmEnv::load(dir).https_port(), https);

        Client client(farm.ca_bundle());
        EXPECT_EQ(sign_in(client, farm, farm.account(FarmRole::Priv))["clientlogin"]["status"],
                  "PASS");

        // Collected while the farm runs; the same ids are needed after the stop to show that both
        // groups are gone.
        const auto groups = recorded_groups(dir);
        ASSERT_EQ(groups.size(), 2u);
        for (const int pgid : groups) EXPECT_TRUE(group_alive(pgid));

        // The second pass stops a farm that is already down, which must succeed as well.
        for (int stop = 0; stop < 2; ++stop) {
            const auto stopped = FarmEnv::run_farm_script("stop", dir);
            EXPECT_TRUE(stopped.ok()) << stopped.output;
        }
        // The group is tested and not a single process, so a worker that outlives its parent still
        // fails the test.
        for (const int pgid : groups) EXPECT_FALSE(group_alive(pgid)) << "process group " << pgid;
        EXPECT_FALSE(port_listens(https));
        EXPECT_FALSE(port_listens(php));
        // status must fail for a stopped farm, the counterpart of the check made while it was
        // running.
        EXPECT_FALSE(FarmEnv::run_farm_script("status", dir).ok());
    }
}

}  // namespace
