// The three-way merge of config.dat: only this process's own changes are laid
// over what another process wrote meanwhile.
#include <gtest/gtest.h>

#include "app/settings_merge.h"

using namespace zelvo;
using json = nlohmann::ordered_json;

namespace {

// The id stays a number inside the record. The same id appears as text when it serves as a key of
// alldata, so one project carries both forms.
json rec(double id, const char* name) { return {{"id", id}, {"name", name}}; }

// A document with the given projects in this order.
json doc(std::initializer_list<std::pair<double, const char*>> projects,
         json extra = json::object()) {
    // The merge result is compared as text later, so the order in which these four keys are laid
    // down is part of what a case expects.
    json d = {{"autologin", false},
              {"userinfo", json::object()},
              {"alldata", json::object()},
              {"alldata_order", json::array()}};
    for (const auto& [id, name] : projects) {
        // The key is the number's JSON text, so 0.1 is stored under "0.1".
        d["alldata"][json(id).dump()] = rec(id, name);
        // The order list holds the id as a number, not as the key's text, so a merge has to match
        // 0.1 here with "0.1" in alldata.
        d["alldata_order"].push_back(id);
    }
    // Keys in `extra` that exist already are overwritten where they stand, and new ones are
    // appended. A sign-in therefore replaces autologin and userinfo in place, while wiki_filter
    // comes after alldata_order.
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

struct Case {
    const char* name;
    // `base` is the state both sides started from, `mine` is this process's state and `theirs` is
    // what the disk holds now. A difference between `mine` and `base` is a change made here; one
    // between `theirs` and `base` was made by the other process.
    json base, mine, theirs, expected;
};

}  // namespace

TEST(SettingsMerge, ProjectsFilterAndSignIn) {
    // Both sign-in fixtures set autologin and userinfo together, because the cases below expect
    // the sign-in to be taken from one side as a unit, with no mixing of one user's name and
    // another's cookies.
    const json signed_in = {
        {"autologin", true},
        {"userinfo", {{"name", "甲"}, {"id", 1}, {"cookie", json::array({{{"name", "s"}}})}}}};
    const json other_user = {
        {"autologin", true},
        {"userinfo", {{"name", "乙"}, {"id", 2}, {"cookie", json::array({{{"name", "t"}}})}}}};
    // Example of the rule: with base 0.1, mine 0.1 and 0.3, and disk 0.1 and 0.2, only 0.3 is new
    // here, so it is appended to the disk's order, giving 0.1, 0.2, 0.3. The base_path and
    // need_login case is the exception: they are equal in base and mine, yet mine still beats the
    // disk.
    const std::vector<Case> cases = {
        {"nothing changed here: the disk wins whole", doc({{0.1, "a"}}), doc({{0.1, "a"}}),
         doc({{0.1, "a"}, {0.2, "b"}}, {{"wiki_filter", "www"}}),
         doc({{0.1, "a"}, {0.2, "b"}}, {{"wiki_filter", "www"}})},
        {"added here and added there: both, the disk's first", doc({{0.1, "a"}}),
         doc({{0.1, "a"}, {0.3, "mine"}}), doc({{0.1, "a"}, {0.2, "theirs"}}),
         doc({{0.1, "a"}, {0.2, "theirs"}, {0.3, "mine"}})},
        {"changed here, other record changed there", doc({{0.1, "a"}, {0.2, "b"}}),
         doc({{0.1, "a2"}, {0.2, "b"}}), doc({{0.1, "a"}, {0.2, "b2"}}),
         doc({{0.1, "a2"}, {0.2, "b2"}})},
        {"deleted here: deleted there too, the rest kept", doc({{0.1, "a"}, {0.2, "b"}}),
         doc({{0.2, "b"}}), doc({{0.1, "a"}, {0.2, "b"}, {0.4, "new"}}),
         doc({{0.2, "b"}, {0.4, "new"}})},
        {"deleted there, untouched here: stays deleted", doc({{0.1, "a"}, {0.2, "b"}}),
         doc({{0.1, "a"}, {0.2, "b"}}), doc({{0.2, "b"}}), doc({{0.2, "b"}})},
        {"changed here, deleted there: the change comes back at the end",
         doc({{0.1, "a"}, {0.2, "b"}}), doc({{0.1, "a2"}, {0.2, "b"}}), doc({{0.2, "b"}}),
         doc({{0.2, "b"}, {0.1, "a2"}})},
        {"both changed one record: this process's change wins", doc({{0.1, "a"}}),
         doc({{0.1, "mine"}}), doc({{0.1, "theirs"}}), doc({{0.1, "mine"}})},
        {"added here, already listed there: listed once", doc({}), doc({{0.3, "c"}}),
         doc({{0.3, "c"}}), doc({{0.3, "c"}})},
        {"order follows the disk", doc({{0.1, "a"}, {0.2, "b"}}),
         doc({{0.1, "a"}, {0.2, "b"}, {0.3, "c"}}), doc({{0.2, "b"}, {0.1, "a"}}),
         doc({{0.2, "b"}, {0.1, "a"}, {0.3, "c"}})},
        {"filter changed here", doc({}, {{"wiki_filter", "全部"}}),
         doc({}, {{"wiki_filter", "abc"}}), doc({{0.2, "b"}}, {{"wiki_filter", "x"}}),
         doc({{0.2, "b"}}, {{"wiki_filter", "abc"}})},
        {"filter changed there only", doc({}, {{"wiki_filter", "全部"}}),
         doc({{0.1, "a"}}, {{"wiki_filter", "全部"}}), doc({}, {{"wiki_filter", "x"}}),
         doc({{0.1, "a"}}, {{"wiki_filter", "x"}})},
        {"a key removed here is removed there", doc({}, {{"last_log_path", "/tmp"}}), doc({}),
         doc({}, {{"last_log_path", "/tmp"}, {"newer", 1}}), doc({}, {{"newer", 1}})},
        {"sign-in here (login) replaces the disk's whole", doc({}), doc({}, signed_in),
         doc({{0.2, "b"}}, other_user), doc({{0.2, "b"}}, signed_in)},
        {"sign-in there (another login) is kept when untouched here", doc({}, signed_in),
         doc({{0.1, "a"}}, signed_in), doc({}, other_user), doc({{0.1, "a"}}, other_user)},
        {"logout here empties the sign-in there", doc({}, signed_in), doc({}),
         doc({{0.2, "b"}}, signed_in), doc({{0.2, "b"}})},
        {"fresh cookies here are a sign-in change", doc({}, signed_in),
         doc({}, {{"autologin", true},
                  {"userinfo",
                   {{"name", "甲"}, {"id", 1}, {"cookie", json::array({{{"name", "s2"}}})}}}}),
         doc({}, signed_in),
         doc({}, {{"autologin", true},
                  {"userinfo",
                   {{"name", "甲"}, {"id", 1}, {"cookie", json::array({{{"name", "s2"}}})}}}})},
        {"the process's own paths always", doc({}, {{"base_path", "/a"}, {"need_login", false}}),
         doc({}, {{"base_path", "/a"}, {"need_login", false}}),
         doc({}, {{"base_path", "/b"}, {"need_login", true}}),
         doc({}, {{"base_path", "/a"}, {"need_login", false}})},
        {"a disk without projects gets this process's new one", doc({}), doc({{0.5, "e"}}),
         json{{"autologin", false}, {"userinfo", json::object()}},
         json{{"autologin", false},
              {"userinfo", json::object()},
              {"alldata", {{"0.5", rec(0.5, "e")}}},
              {"alldata_order", {0.5}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json got = merge_settings(c.base, c.mine, c.theirs);
        // Comparing the dumped text makes the order of keys count as well as the values, so a
        // merge that moves a key or a project fails here.
        EXPECT_EQ(got.dump(), c.expected.dump());
    }
}

// Values of an unexpected type must neither throw nor cost this process its own change.
TEST(SettingsMerge, ForeignShapesOnDiskDoNotBreakTheMerge) {
    // A hand-edited file: alldata a list, the order holding a text.
    json theirs = {{"alldata", json::array({1, 2})}, {"alldata_order", json::array({"x", 0.2})}};
    // The base has no projects, so 0.1 counts as added here and has to be written even though the
    // disk's alldata is no object.
    const json got = merge_settings(doc({}), doc({{0.1, "a"}}), theirs);
    // A list cannot hold records by id, so it gives way to an object with just the new record.
    EXPECT_EQ(got["alldata"], json({{"0.1", rec(0.1, "a")}}));
    // The order is still an array, so its entries survive, even the text and the id without a
    // record, and the new id goes to the end.
    EXPECT_EQ(got["alldata_order"], json::array({"x", 0.2, 0.1}));
}
