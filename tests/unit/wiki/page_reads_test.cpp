// Batched page reads against a scripted wiki that behaves like MediaWiki's
// prop=revisions: a limit on titles per request, a result size limit with
// continuation, normalised titles, missing and invalid pages.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include "answer_gate.h"
#include "client_fixture.h"
#include "project/project_record.h"
#include "sheets/excel_writer.h"
#include "tasks/task_context.h"
#include "tasks/template_workbook_task.h"

namespace zelvo::test {
namespace {

// The scripted wiki's state, shared with the server's handler.
struct FakeWiki {
    // The server's handler takes this lock after the fault hook has run, so a hook that blocks, as
    // the gate in the last stop test does, leaves other requests free to proceed. A hook that
    // touches the maps gets no protection from it.
    std::mutex mutex;
    std::map<std::string, std::string> pages;   // title -> text
    std::map<std::string, std::string> models;  // title -> content model
    // Changes nothing but the rights list in the userinfo answer. The wiki goes on accepting
    // max_values titles per request either way, so batches of 50 in a test come from the client's
    // own choice and not from a refusal here.
    bool high_limits = true;                    // the account has apihighlimits
    std::size_t max_values = 500;               // titles the wiki takes per request
    // Measured on page text alone; titles and the JSON around them don't count. Ten pages of 1000
    // bytes under a limit of 4000 therefore give exactly four pages in the first answer.
    std::size_t max_result = 8u * 1024 * 1024;  // bytes of content per answer
    // Atomic because tests reset and read it without taking the mutex.
    std::atomic<int> rights_asked{0};
    std::vector<std::pair<std::string, std::string>> edits;                 // title, baserevid
    // Returning false lets the normal answer follow, so a hook can also be used just to watch
    // requests or to call stop() at a chosen moment.
    std::function<bool(const RecordedRequest&, httplib::Response&)> fault;  // true: answered

    // Keeps empty parts, so the size of the result is the number of bars plus one: "A|B" gives two
    // titles, "A|" gives "A" and an empty title, and an empty string gives one empty title.
    static std::vector<std::string> split(const std::string& joined) {
        std::vector<std::string> out;
        std::size_t start = 0;
        // The comparison includes the end of the string, which is what yields the last empty part
        // after a trailing bar. Setting the missing bar to size() makes the next start size() + 1
        // and ends the loop.
        while (start <= joined.size()) {
            std::size_t bar = joined.find('|', start);
            if (bar == std::string::npos) bar = joined.size();
            out.push_back(joined.substr(start, bar - start));
            start = bar + 1;
        }
        return out;
    }

    // "a_b" becomes "A b" and "lower" becomes "Lower". The capital is made for ASCII letters only,
    // so a title that starts with a Chinese character keeps its bytes.
    static std::string normalise(std::string t) {
        std::replace(t.begin(), t.end(), '_', ' ');
        if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 32);
        return t;
    }

    // Tells requests apart by their parameters, in order: fault hook, raw read, rights, category
    // listing, edit. Whatever is left is treated as a batched read of "titles", so a new kind of
    // request needs its branch before that point.
    void serve(const RecordedRequest& r, httplib::Response& res) {
        if (fault && fault(r, res)) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (r.path.find("index.php") != std::string::npos) {
            // The raw read looks the title up as sent, without normalise(), so "a_b" would get a
            // 404 even when "A b" exists.
            auto it = pages.find(r.param("title"));
            if (it == pages.end()) {
                res.status = 404;
                return;
            }
            // max_result is not applied here, which is why a page too large for a batched answer
            // can still be read whole this way.
            res.set_content(it->second, "text/x-wiki");
            return;
        }
        if (r.param("meta") == "userinfo") {
            ++rights_asked;
            Json rights = Json::array({"read", "edit"});
            if (high_limits) rights.push_back("apihighlimits");
            reply_json(res, Json{{"query",
                                  {{"userinfo",
                                    {{"id", 1},
                                     {"name", "Bot"},
                                     {"groups", Json::array({"bot", "sysop"})},
                                     {"rights", rights}}}}}}
                                .dump());
            return;
        }
        if (r.param("list") == "categorymembers") {
            Json members = Json::array();
            // Every page is listed, whatever category was asked for, in the map's sorted order and
            // in one answer without continuation.
            for (const auto& [title, text] : pages)
                members.push_back({{"ns", 0}, {"title", title}});
            reply_json(res, Json{{"query", {{"categorymembers", members}}}}.dump());
            return;
        }
        if (r.param("action") == "edit") {
            // The base revision is recorded for the test to check but not compared with anything,
            // so an edit never ends in a conflict here.
            edits.push_back({r.param("title"), r.param("baserevid")});
            pages[r.param("title")] = r.param("text");
            reply_json(res,
                       Json{{"edit", {{"result", "Success"}, {"title", r.param("title")}}}}.dump());
            return;
        }
        const std::vector<std::string> titles = split(r.param("titles"));
        // The refusal covers the whole request: no page is looked up, so the client must send all
        // the titles again in smaller groups.
        if (titles.size() > max_values) {
            reply_json(res, R"({"error":{"code":"toomanyvalues","info":"Too many values"}})");
            return;
        }
        // The continuation value is an index into this request's own title list. It makes sense
        // only if the client sends the same titles in the same order again, together with the
        // value.
        const std::size_t first = r.has("rvcontinue") ? std::stoul(r.param("rvcontinue")) : 0;
        Json normalized = Json::array();
        Json list = Json::array();
        std::size_t used = 0;
        std::size_t next = 0;  // 0: everything fit
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const std::string& asked = titles[i];
            // An invalid title is answered under the spelling that was asked for. It gets no
            // normalised entry and uses none of the result size.
            if (asked.find('[') != std::string::npos) {
                list.push_back(
                    {{"title", asked}, {"invalidreason", "标题含有非法字符"}, {"invalid", true}});
                continue;
            }
            const std::string title = normalise(asked);
            // The client needs this entry to get from the answer's title back to the one it asked
            // for. Two spellings of one page, such as "a_b" and "A b", both end at "A b", and each
            // adds its own entry to the page list.
            if (title != asked) normalized.push_back({{"from", asked}, {"to", title}});
            auto it = pages.find(title);
            if (it == pages.end()) {
                list.push_back({{"ns", 0}, {"title", title}, {"missing", true}});
                continue;
            }
            // The page id is 1000 plus the page's position in the sorted map, so the first page
            // has 1000 and the second 1001. Adding a page that sorts earlier shifts the ids, and
            // with them the revision ids built below.
            Json page = {
                {"pageid", 1000 + std::distance(pages.begin(), it)}, {"ns", 0}, {"title", title}};
            // Pages before the continuation point or after the cut are still listed, but without
            // "revisions". The client must take such an entry as "text not in this answer" and not
            // as a missing or empty page.
            if (i >= first && next == 0) {
                // The cut falls before the page that would pass the limit, so a page is never
                // split. With 1000-byte pages and a limit of 4000, page 4 finds used at 4000 and
                // becomes the next start.
                if (used > 0 && used + it->second.size() > max_result) {
                    next = i;
                } else if (it->second.size() > max_result) {
                    next = i;  // never fits: MediaWiki keeps answering the same continuation
                } else {
                    used += it->second.size();
                    const std::string model = models.count(title) ? models[title] : "wikitext";
                    // The revision id is 5000 plus the page id, hence 6000 for the first page in
                    // the map, 6001 for the second, and so on. The template merge test relies on
                    // these numbers.
                    page["revisions"] = Json::array(
                        {{{"revid", 5000 + page["pageid"].get<int>()},
                          {"timestamp", "2026-01-02T03:04:05Z"},
                          {"sha1", "abc"},
                          {"slots",
                           {{"main", {{"contentmodel", model}, {"content", it->second}}}}}}});
                }
            }
            list.push_back(std::move(page));
        }
        Json answer = Json::object();
        if (next) {
            // The value travels as text and comes back through std::stoul above. The warning's
            // wording is fixed and names 8,388,608 bytes even when a test sets a smaller
            // max_result.
            answer["continue"] = {{"rvcontinue", std::to_string(next)}, {"continue", "||"}};
            answer["warnings"] = {{"result",
                                   {{"warnings",
                                     "This result was truncated because it would otherwise be "
                                     "larger than the limit of 8,388,608 bytes."}}}};
        }
        answer["curtimestamp"] = "2026-01-02T03:05:00Z";
        Json query = Json::object();
        // Left out altogether when no title changed, so the client has to cope with answers that
        // lack the key.
        if (!normalized.empty()) query["normalized"] = normalized;
        query["pages"] = list;
        answer["query"] = query;
        reply_json(res, answer.dump());
    }
};

// Records the run's counts beside its lines.
class CountingRunner : public RecordingOutput {
public:
    using RecordingOutput::count;
    // Overriding this overload would hide the base class's count() for lines of text, which the
    // tests also call; the using-declaration above keeps both reachable. The lock lets worker
    // threads report while counts_ is being changed.
    void count(ItemOutcome o) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[static_cast<int>(o)];
    }
    // An outcome that was never reported reads as 0, because the map's operator[] creates the
    // missing entry.
    int counted(ItemOutcome o) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[static_cast<int>(o)];
    }

private:
    std::mutex mutex_;
    std::map<int, int> counts_;
};

// Each test gets its own fixture and so its own FakeWiki. Tests set up pages, limits and faults
// through wiki_state, run a read, wait for the threads, and then compare the runner's lines and
// the requests the server recorded.
class PageReadsTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // The handler captures its own shared pointer instead of the fixture, so the state stays
        // alive for as long as the server keeps the handler.
        auto w = wiki_state;
        server.on([w](const RecordedRequest& r, httplib::Response& res) { w->serve(r, res); });
    }

    // The titles each read request named (rights and raw reads left out).
    std::vector<std::vector<std::string>> batches() const {
        // Refused, failed, retried and continued requests are all in here, since the filter looks
        // at the request and not at its answer. Tests use the length as a count of attempts.
        std::vector<std::vector<std::string>> out;
        for (const auto& r : server.requests())
            if (r.param("prop") == "revisions") out.push_back(FakeWiki::split(r.param("titles")));
        return out;
    }

    // The two empty strings are the path to save the source to and the path of its mirror copy;
    // left empty, the page is read without writing a file.
    static std::vector<WikiClient::PageToRead> to_read(const std::vector<std::string>& titles) {
        std::vector<WikiClient::PageToRead> out;
        for (const auto& t : titles)
            out.push_back({QString::fromStdString(t), QString(), QString()});
        return out;
    }

    // Names are padded to five digits so that the map's text order is also the numeric order.
    // Texts repeat one letter that changes with the index: page 7 of the default size is
    // "hhhhhhhhhh". Pages already in the wiki under other names stay.
    std::vector<std::string> many(int n, std::size_t size = 10) {
        std::vector<std::string> titles;
        std::lock_guard<std::mutex> lock(wiki_state->mutex);
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "P%05d", i);
            titles.push_back(name);
            wiki_state->pages[name] = std::string(size, static_cast<char>('a' + i % 26));
        }
        return titles;
    }

    std::shared_ptr<FakeWiki> wiki_state = std::make_shared<FakeWiki>();
};

TEST_F(PageReadsTest, BatchesFollowTheAccountsLimitAskedOncePerFacade) {
    struct Case {
        const char* name;
        bool high;
        int pages;
        std::vector<std::size_t> sizes;
    };
    // All cases run with four workers. 2100 / 4 is 525, above the limit of 500, so full batches
    // are sent and 100 pages are left over. 700 / 4 is 175, which is used as it is. 130 / 4 is
    // about 33, below 50, so 50 is used.
    const Case cases[] = {
        {"usual limits", false, 120, {50, 50, 20}},
        {"high limits, batches at once", true, 2100, {500, 500, 500, 500, 100}},
        // Fewer pages than four full batches: an even share for each
        // helper, never below the usual limit.
        {"high limits, an even share each", true, 700, {175, 175, 175, 175}},
        {"high limits, shares of the usual limit", true, 130, {50, 50, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.clear();
        wiki_state->high_limits = c.high;
        wiki_state->rights_asked = 0;
        const std::vector<std::string> titles = many(c.pages);
        // The server lives through all the cases and keeps its record, so each case looks only at
        // requests from this index on.
        const std::size_t before = server.requests().size();
        auto wiki = facade(4);
        WikiClient::ReadPagesOptions o;
        o.keep_text = true;
        wiki->read_pages(to_read(titles), o);
        wiki->wait_threads();
        // A second read on the same facade shows that the rights answer is kept: rights_asked must
        // still be 1 afterwards. Waiting for the first read beforehand is what makes this request
        // the last one recorded.
        wiki->read_pages(to_read({titles[0]}), o);
        wiki->wait_threads();
        EXPECT_EQ(wiki_state->rights_asked.load(), 1);
        std::vector<std::size_t> sizes;
        const auto reqs = server.requests();
        for (std::size_t i = before; i < reqs.size(); ++i) {
            if (reqs[i].param("prop") != "revisions") continue;
            sizes.push_back(FakeWiki::split(reqs[i].param("titles")).size());
            EXPECT_EQ(reqs[i].method, "POST");
            EXPECT_EQ(reqs[i].param("rvprop"), "ids|timestamp|content");
            EXPECT_EQ(reqs[i].param("rvslots"), "main");
            EXPECT_EQ(reqs[i].param("maxlag"), "5");
        }
        // The second read (one page) comes last; the batches of the first
        // may be sent at the same time, so they arrive in any order.
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.back(), 1u);
        sizes.pop_back();
        // Sorted largest first to match the table, since batches sent together arrive in no fixed
        // order.
        std::sort(sizes.begin(), sizes.end(), std::greater<>());
        EXPECT_EQ(sizes, c.sizes);
        // Each page has its own line and step, in the order given.
        const std::vector<QString> got = lines();
        ASSERT_EQ(got.size(), titles.size() + 1);
        for (std::size_t i = 0; i < titles.size(); ++i)
            EXPECT_EQ(
                got[i],
                q("[线程-01] [[%1]] 源代码读取完成。").arg(QString::fromStdString(titles[i])));
        // One step per page, plus one for the single page of the second read; the number of
        // batches has no influence.
        EXPECT_EQ(runner.steps(), c.pages + 1);
        // Results of both reads add up in the same facade, with the second read's page at the end.
        const std::vector<Json> results = wiki->get_result();
        ASSERT_EQ(results.size(), titles.size() + 1);
        for (std::size_t i = 0; i < titles.size(); ++i) {
            EXPECT_EQ(results[i].at("title"), titles[i]);
            EXPECT_EQ(results[i].at("rawtext"), wiki_state->pages[titles[i]]);
        }
    }
}

TEST_F(PageReadsTest, AListingsPagesAreReadWithoutAPauseAtTheSignInsLimits) {
    // The project's pause paces writes; a read of the pages just listed
    // follows the listing at once, in batches of the size the rights check
    // at the run's start found.
    const std::vector<std::string> titles = many(600);
    auto wiki = facade(1);
    // A non-zero pause is set on purpose; the check on the clock's waits at the end shows that
    // neither the listing nor the read used it.
    wiki->set_sleep_time(1);
    // Asks for the rights before any read, so the read below finds the limit already known and
    // rights_asked stays at 1.
    wiki->check_usergroups();
    wiki->categorymembers(QStringLiteral("成员"));
    wiki->wait_threads();
    const std::vector<Json> listed = wiki->get_result();
    // The whole listing is a single result, an array of 600 members, unlike a page read, which
    // adds one result per page.
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].size(), titles.size());
    wiki->read_pages(to_read(titles), WikiClient::ReadPagesOptions());
    wiki->wait_threads();
    EXPECT_EQ(runner.count(q("源代码读取完成。")), 600);
    EXPECT_EQ(wiki_state->rights_asked.load(), 1);
    EXPECT_EQ(batches().size(), 2u);  // 500 and 100
    EXPECT_TRUE(clock->waits().empty());
}

TEST_F(PageReadsTest, CutResultsAreContinuedAndLonePagesReadOnTheirOwn) {
    // 700 pages of 26 KB: an 8 MB result limit cuts the 500-page answer.
    struct Case {
        const char* name;
        int pages;
        std::size_t size;
        std::vector<std::pair<std::string, std::size_t>> huge;  // a page alone past the limit
        int raw_reads;
    };
    // 8 MB is 8,388,608 bytes and a page 26,624, so 315 pages fit and a 500-page answer is cut at
    // index 315. In the second case pages 0 to 4 fit, and the continuation at page 5 brings
    // nothing and points to 5 again; that page has to come through the raw read.
    const Case cases[] = {
        {"continuation", 700, 26 * 1024, {}, 0},
        {"a 30 MB page among others", 12, 1000, {{"P00005", 30u * 1024 * 1024}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.clear();
        const std::size_t before = server.requests().size();
        std::vector<std::string> titles = many(c.pages, c.size);
        // Replaces the text many() gave this page, so it has to come after that call.
        for (const auto& [t, size] : c.huge) wiki_state->pages[t] = std::string(size, 'z');
        auto wiki = facade();
        // A 30 MB answer on a loaded machine can take longer than the
        // fixture's five seconds; a retry would count as a second read.
        wiki->set_timeout(60);
        WikiClient::ReadPagesOptions o;
        o.keep_text = true;
        wiki->read_pages(to_read(titles), o);
        wiki->wait_threads();
        const std::vector<Json> results = wiki->get_result();
        ASSERT_EQ(results.size(), titles.size());
        for (std::size_t i = 0; i < titles.size(); ++i) {
            ASSERT_EQ(results[i].at("title"), titles[i]);
            // Sizes are compared instead of texts, through a reference, so a 30 MB string is
            // neither copied nor printed when the check fails.
            ASSERT_EQ(results[i].at("rawtext").get_ref<const std::string&>().size(),
                      wiki_state->pages[titles[i]].size())
                << titles[i];
        }
        EXPECT_EQ(runner.count(q("源代码读取完成。")), c.pages);
        int raw = 0;
        bool continued = false;
        const auto reqs = server.requests();
        for (std::size_t i = before; i < reqs.size(); ++i) {
            if (reqs[i].path.find("index.php") != std::string::npos) ++raw;
            if (reqs[i].has("rvcontinue")) continued = true;
        }
        EXPECT_EQ(raw, c.raw_reads);
        EXPECT_TRUE(continued);
        // many() overwrites only the names it makes, so the pages of a larger case would otherwise
        // stay for the next one.
        wiki_state->pages.clear();
    }
}

TEST_F(PageReadsTest, TitlesMapBackToTheCallersOwn) {
    wiki_state->pages = {{"A b", "甲"},
                         {"Lower", "乙"},
                         {"Mod", "return {}"},
                         {"Data.json", "{\"a\":1}"},
                         {"Style.css", "body{}"}};
    // Titles not named here are served as "wikitext". The other models must come back as plain
    // text too: the JSON page's result is the string {"a":1} and not a parsed object.
    wiki_state->models = {{"Mod", "Scribunto"}, {"Data.json", "json"}, {"Style.css", "css"}};
    auto wiki = facade();
    WikiClient::ReadPagesOptions o;
    o.keep_text = true;
    wiki->read_pages(
        to_read({"a_b", "lower", "Gone", "Bad[title", "Mod", "Data.json", "Style.css", "A b"}), o);
    wiki->wait_threads();
    EXPECT_EQ(lines(),
              (std::vector<QString>{
                  q("[线程-01] [[a_b]] 源代码读取完成。"),
                  q("[线程-01] [[lower]] 源代码读取完成。"),
                  q("[线程-01] [[Gone]] 页面不存在。"),
                  q("[线程-01][错误] [[Bad[title]] 源代码读取出错：标题无效（标题含有非法字符）。"),
                  q("[线程-01] [[Mod]] 源代码读取完成。"),
                  q("[线程-01] [[Data.json]] 源代码读取完成。"),
                  q("[线程-01] [[Style.css]] 源代码读取完成。"),
                  q("[线程-01] [[A b]] 源代码读取完成。"),
              }));
    const std::vector<Json> results = wiki->get_result();
    // Eight titles were asked for and six have a result. The missing and the invalid one get a
    // line each but no entry, so positions in the results don't match positions in the request.
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0], (Json{{"title", "a_b"}, {"rawtext", "甲"}}));
    EXPECT_EQ(results[1], (Json{{"title", "lower"}, {"rawtext", "乙"}}));
    EXPECT_EQ(results[2].at("rawtext"), "return {}");
    EXPECT_EQ(results[3].at("rawtext"), "{\"a\":1}");
    EXPECT_EQ(results[4].at("rawtext"), "body{}");
    EXPECT_EQ(results[5], (Json{{"title", "A b"}, {"rawtext", "甲"}}));
    // Both spellings of "A b" were served by the one request, and neither the odd titles nor the
    // other content models caused a further read.
    EXPECT_EQ(batches().size(), 1u);
}

TEST_F(PageReadsTest, TooManyValuesHalvesTheBatch) {
    // The account still reports high limits, so the client starts with all 300 pages in one
    // request and learns of the lower limit from the refusal.
    wiki_state->max_values = 120;  // lower than the account's high limit
    const std::vector<std::string> titles = many(300);
    auto wiki = facade();
    wiki->read_pages(to_read(titles), {});
    wiki->wait_threads();
    EXPECT_EQ(runner.count(q("源代码读取完成。")), 300);
    std::vector<std::size_t> sizes;
    for (const auto& b : batches()) sizes.push_back(b.size());
    // 300 refused, 150 refused, 75 + 75 read, then 75-page batches.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{300, 150, 75, 75, 75, 75}));
    EXPECT_EQ(runner.count(q("维基限制了每次读取的页面数")), 1);
    // The notice appears at the first halving, with 150; the second one, down to 75, adds no line,
    // as the count of 1 above shows.
    EXPECT_EQ(runner.count(q("改为每次读取 150 个页面。")), 1);
}

TEST_F(PageReadsTest, AFailedBatchFailsOnlyItsPagesEachNamed) {
    const std::vector<std::string> titles = many(120);
    wiki_state->high_limits = false;
    // The second batch keeps failing with a status the core retries five times.
    wiki_state->fault = [](const RecordedRequest& r, httplib::Response& res) {
        // rfind with position 0 is a prefix test. With batches of 50, the titles starting with
        // P00050 are the second batch, so the first and third are answered normally.
        if (r.param("titles").rfind("P00050|", 0) != 0) return false;
        res.status = 500;
        return true;
    };
    // The client is built by hand here, because the counts have to reach this runner and not the
    // fixture's.
    CountingRunner counting;
    WikiClient wiki(q("test"), QString(), nullptr, &counting);
    // The waits between the retries go to the fake clock, so five retries cost no real time.
    wiki.set_clock(clock);
    wiki.set_sleep_time(0);
    wiki.read_pages(to_read(titles), {});
    wiki.wait_threads();
    // Each page is one item of the run's counts, the read itself none.
    EXPECT_EQ(counting.counted(ItemOutcome::Done), 70);
    EXPECT_EQ(counting.counted(ItemOutcome::Failed), 50);
    EXPECT_EQ(counting.count(q("源代码读取完成。")), 70);
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ(
            counting.count(q("[[%1]] 源代码读取出错：").arg(QString::fromStdString(titles[i]))), 1);
    // The retries belong to the batch, so giving up is reported once, while the 50 pages it held
    // are each named in an error line of their own.
    EXPECT_EQ(counting.count(q("出错5次，该请求跳过。")), 1);
    EXPECT_EQ(counting.steps(), 120);
    EXPECT_EQ(batches().size(), 3u + 5u);  // the failed batch: once and five retries
}

TEST_F(PageReadsTest, AContinuationThatFailsKeepsThePagesAlreadyRead) {
    const std::vector<std::string> titles = many(10, 1000);
    wiki_state->max_result = 4000;  // four pages per answer
    wiki_state->fault = [](const RecordedRequest& r, httplib::Response& res) {
        // Matches just the follow-up request, which starts at page 4; the first answer with pages
        // 0 to 3 has already arrived by then.
        if (r.param("rvcontinue") != "4") return false;
        res.status = 403;
        return true;
    };
    auto wiki = facade();
    wiki->read_pages(to_read(titles), {});
    wiki->wait_threads();
    EXPECT_EQ(runner.count(q("源代码读取完成。")), 4);
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(runner.count(q("[[%1]] 源代码读取出错：").arg(QString::fromStdString(titles[i]))),
                  1);
    // Four pages read and six failed: a failed page takes its step too, so the progress still
    // reaches the total.
    EXPECT_EQ(runner.steps(), 10);
}

TEST_F(PageReadsTest, AnAnswerThatIsNotJsonIsReadAgainInSmallerBatches) {
    const std::vector<std::string> titles = many(8);
    auto broken = std::make_shared<std::atomic<int>>(0);
    wiki_state->fault = [broken](const RecordedRequest& r, httplib::Response& res) {
        // The request type is tested first, so the rights request doesn't use up the counter.
        // fetch_add returns the old value, which makes the first page read the broken one.
        if (r.param("prop") != "revisions" || broken->fetch_add(1) != 0) return false;
        // The HTTP answer itself is complete and successful; just the JSON in it ends early. That
        // is what sets this case apart from the dropped connection in the next test.
        res.set_content("{\"query\":{\"pages\":[", "application/json");
        return true;
    };
    auto wiki = facade();
    wiki->read_pages(to_read(titles), {});
    wiki->wait_threads();
    EXPECT_EQ(runner.count(q("源代码读取完成。")), 8);
    std::vector<std::size_t> sizes;
    for (const auto& b : batches()) sizes.push_back(b.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 4, 4}));
}

TEST_F(PageReadsTest, ADroppedConnectionIsAnAttemptOfItsBatch) {
    const std::vector<std::string> titles = many(30);
    auto cut = std::make_shared<std::atomic<int>>(0);
    wiki_state->fault = [cut](const RecordedRequest& r, httplib::Response& res) {
        if (r.param("prop") != "revisions" || cut->fetch_add(1) != 0) return false;
        // 200 bytes are announced and 12 are sent before the provider gives up, so the client sees
        // a transfer that ended short and not a short but finished body.
        res.set_content_provider(200, "application/json",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write("{\"query\":{\"pa", 12);
                                     return false;  // the connection closes mid-answer
                                 });
        return true;
    };
    auto wiki = facade();
    WikiClient::ReadPagesOptions o;
    o.keep_text = true;
    wiki->read_pages(to_read(titles), o);
    wiki->wait_threads();
    EXPECT_EQ(wiki->get_result().size(), 30u);
    EXPECT_EQ(runner.count(q("源代码读取完成。")), 30);
    // The whole batch was sent a second time. Had the client halved it, as it does for broken
    // JSON, there would be three requests.
    EXPECT_EQ(batches().size(), 2u);
}

TEST_F(PageReadsTest, StopEndsTheReadAtOnce) {
    const std::vector<std::string> titles = many(1200);
    auto wiki = facade();
    WikiClient* raw = wiki.get();
    auto seen = std::make_shared<std::atomic<int>>(0);
    wiki_state->fault = [seen, raw](const RecordedRequest& r, httplib::Response&) {
        // The old value is 1 on the second page read, so stop() is called while that request is
        // still waiting for its answer. The hook then returns false and the server answers as
        // usual.
        if (r.param("prop") == "revisions" && seen->fetch_add(1) == 1) raw->stop();
        return false;
    };
    wiki->read_pages(to_read(titles), {});
    wiki->wait_threads();
    EXPECT_EQ(batches().size(), 2u);
    // These are the pages of the first batch. Those of the second are not reported although the
    // server answered it, and the last 200 are never asked for.
    EXPECT_EQ(runner.count(q("源代码读取完成。")), 500);
    EXPECT_EQ(runner.steps(), 500);
}

TEST_F(PageReadsTest, StopEndsBatchesReadAtTheSameTime) {
    const std::vector<std::string> titles = many(2100);
    auto gate = AnswerGate::make();
    wiki_state->fault = [gate](const RecordedRequest& r, httplib::Response&) {
        // Holds page reads only, so the rights request before them passes and the batches can be
        // sent.
        if (r.param("prop") == "revisions") gate->hold(std::chrono::seconds(20));
        return false;
    };
    auto wiki = facade(4);
    wiki->read_pages(to_read(titles), {});
    ASSERT_TRUE(gate->wait_entered(std::chrono::seconds(10)));
    // Real time is measured here, not the fake clock, because the test is about how long the
    // caller is blocked.
    const auto before = std::chrono::steady_clock::now();
    wiki->stop();
    wiki->wait_threads();
    // Has to come after wait_threads(): released earlier, the answers themselves could end the
    // wait and the test would prove nothing about stop(). The hold of 20 seconds is well above the
    // 10 allowed below.
    gate->release();
    // The held transfers end with the stop, not with the answers.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(runner.count(q("源代码读取完成。")), 0);
    EXPECT_EQ(runner.steps(), 0);
}

TEST_F(PageReadsTest, SavedSourcesAndBlankEditReadAhead) {
    QTemporaryDir dir;
    wiki_state->pages = {{"A", "一"}, {"B", "二"}};
    const QString save_a = dir.filePath(q("A.wiki"));
    const QString mirror_a = dir.filePath(q("A.txt"));
    QFile f(dir.filePath(q("B.wiki")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The same bytes as page B on the wiki, so the read must report the source as unchanged. The
    // file is closed before the read so that its content is on disk by then.
    f.write("二");
    f.close();
    auto wiki = facade();
    wiki->read_pages({{q("A"), save_a, mirror_a},
                      {q("B"), dir.filePath(q("B.wiki")), QString()},
                      {q("C"), dir.filePath(q("C.wiki")), QString()}},
                     {});
    wiki->wait_threads();
    EXPECT_EQ(lines(), (std::vector<QString>{q("[线程-01] [[A]] 源代码保存完成。"),
                                             q("[线程-01] [[B]] 源代码未修改。"),
                                             q("[线程-01] [[C]] 页面不存在。")}));
    EXPECT_TRUE(QFile::exists(mirror_a));
    // A missing page must not leave an empty file behind at its save path.
    EXPECT_FALSE(QFile::exists(dir.filePath(q("C.wiki"))));
    EXPECT_TRUE(wiki->get_result().empty());  // nothing kept unless asked

    // Read ahead for blank edits: lines hidden, no steps, a state per page.
    runner.clear();
    WikiClient::ReadPagesOptions o;
    o.keep_states = true;
    o.items = false;
    o.notice = false;
    wiki->read_pages(to_read({"A", "C"}), o);
    wiki->wait_threads();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(runner.steps(), 0);
    // The first read kept nothing, so these two states are all there is. They carry no text, just
    // whether the page was found.
    const std::vector<Json> states = wiki->get_result();
    EXPECT_EQ(states, (std::vector<Json>{{{"title", "A"}, {"read", "found"}},
                                         {{"title", "C"}, {"read", "missing"}}}));
}

TEST_F(PageReadsTest, TemplateSlotMergesReadAheadAndEditOnTheirOwnRevision) {
    // Page A has text on both sides of the template, which shows whether a merge keeps the rest of
    // the page. The workbook below changes a from 1 to 2 on all three pages.
    wiki_state->pages = {{"A", "前 {{Box|a=1}} 后"}, {"B", "{{Box|a=1}}"}, {"C", "{{Box|a=1}}"}};
    QTemporaryDir dir;
    const QString book = dir.filePath(q("t.xlsx"));
    Json headers = {{"数据", {"Box", "__index__", "a"}}};
    Json rows = {{"数据",
                  {{"A", {{"Box", "A"}, {"__index__", 1}, {"a", "2"}}},
                   {"B", {{"Box", "B"}, {"__index__", 1}, {"a", "2"}}},
                   {"C", {{"Box", "C"}, {"__index__", 1}, {"a", "2"}}}}}};
    ASSERT_TRUE(save_to_excel(headers, rows, book).result);
    const ProjectRecord record = rebuild_record(
        ProjectRecord(Json{{"wikikey", "test"},
                           {"name", "n"},
                           {"order", "上传Excel文件（模板）"},
                           {"template_excel_path", book.toStdString()},
                           {"template_tonly", true},
                           {"template_compare", false},
                           {"template_wikitext_dir", dir.filePath(q("m")).toStdString()}}));
    auto wiki = facade(3);
    std::atomic_bool stop{false};
    TaskContext ctx(*wiki, runner, stop);
    // No wait_threads() follows, so the checks below rely on the edits having reached the wiki
    // when this call returns.
    ASSERT_TRUE(push_template_workbook(ctx, record));
    // One read for the three pages, no read of its own per merge.
    EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{{"A", "B", "C"}}));
    // Collected by title because three workers may send their edits in any order. The expected ids
    // are 6000 plus the page's position: A is 0, B is 1, C is 2.
    std::map<std::string, std::string> base;
    for (const auto& [title, revid] : wiki_state->edits) base[title] = revid;
    // Each edit rests on the revision its page was read at.
    EXPECT_EQ(base,
              (std::map<std::string, std::string>{{"A", "6000"}, {"B", "6001"}, {"C", "6002"}}));
    const std::string merged = wiki_state->pages["A"];
    EXPECT_EQ(merged.rfind("前 {{Box", 0), 0u) << merged;
    EXPECT_NE(merged.find("a=2"), std::string::npos) << merged;
    // Four bytes: the space and the three UTF-8 bytes of the character after it.
    EXPECT_EQ(merged.substr(merged.size() - 4), " 后") << merged;
}

}  // namespace
}  // namespace zelvo::test
