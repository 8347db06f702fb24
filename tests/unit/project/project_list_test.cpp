/*
 * Checks how ProjectList keeps project records and their display order in step inside a settings
 * object. The list works on the caller's JSON in place: records sit in alldata under a text key
 * made from the id, and alldata_order holds the ids as numbers. The tests therefore call the list
 * and then read the same JSON to see what it did. Ids are doubles in [0, 1) compared exactly, and
 * a scripted id source fixes the draws where a test depends on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "app/app_settings.h"
#include "project/project_list.h"
#include "project/project_record.h"

using zelvo::ProjectList;
using Json = nlohmann::ordered_json;

namespace {
QString q(const char* s) { return QString::fromUtf8(s); }

Json project(double id, const char* key, const char* name) {
    return Json{
        {"id", id}, {"wikikey", key}, {"name", name}, {"desc", ""}, {"order", "以文本更新"}};
}

// params with the given projects stored in this order.
Json params_with(std::initializer_list<Json> projects) {
    // The id goes into three places: the map key, the record and the order array. sweep() leaves a
    // project alone only when the three agree.
    Json p = Json::object();
    p["alldata"] = Json::object();
    p["alldata_order"] = Json::array();
    for (const Json& r : projects) {
        const double id = r["id"].get<double>();
        p["alldata"][zelvo::project_id_key(id).toStdString()] = r;
        p["alldata_order"].push_back(id);
    }
    return p;
}

// An id source that hands out the given values in turn.
ProjectList::IdSource scripted(std::deque<double> values) {
    // Copies of the returned callable share one queue through this pointer. front() on an empty
    // deque is undefined, so a test must list at least as many values as the code will draw.
    auto shared = std::make_shared<std::deque<double>>(std::move(values));
    return [shared] {
        const double v = shared->front();
        shared->pop_front();
        return v;
    };
}
}  // namespace

TEST(ProjectList, CreatesCollectionsWhereMissingOrOfWrongKind) {
    // One collection is a string and the other is absent; the constructor must replace both in the
    // caller's object before any other call.
    Json p = {{"alldata", "broken"}};
    ProjectList list(p);
    EXPECT_TRUE(p["alldata"].is_object());
    EXPECT_TRUE(p["alldata_order"].is_array());
    EXPECT_EQ(list.filter_choices(), QStringList{q("全部")});
    EXPECT_TRUE(list.shown_ids(q("全部")).empty());
}

TEST(ProjectList, SweepRemovesEveryKindOfDamage) {
    Json p = params_with({project(0.1, "A", "a"), project(0.2, "B", "b"), project(0.3, "C", "c")});
    p["alldata"][zelvo::project_id_key(0.2).toStdString()]["id"] = 0.25;  // carries another id
    p["alldata"][zelvo::project_id_key(0.3).toStdString()].erase("id");   // carries none
    p["alldata_order"].push_back(0.4);                                    // no record
    p["alldata_order"].push_back("0.5");                                  // not a number
    ProjectList list(p);
    // Two records and two order entries are counted. The order entries 0.2 and 0.3 go as well,
    // along with their records, but do not add to the total.
    EXPECT_EQ(list.sweep(), 4);
    EXPECT_EQ(list.order(), std::vector<double>{0.1});
    EXPECT_EQ(p["alldata"].size(), 1u);
    EXPECT_EQ(list.sweep(), 0);
}

TEST(ProjectList, FilterFallsBackWhenItsKeyIsGone) {
    Json p =
        params_with({project(0.5, "ZH", "x"), project(0.6, "EN", "y"), project(0.7, "ZH", "z")});
    ProjectList list(p);
    // wiki_keys() keeps the order of first appearance, while filter_choices() sorts the keys
    // behind the fixed "all" entry, so EN moves ahead of ZH.
    EXPECT_EQ(list.wiki_keys(), (QStringList{q("ZH"), q("EN")}));
    EXPECT_EQ(list.filter_choices(), (QStringList{q("全部"), q("EN"), q("ZH")}));
    EXPECT_EQ(list.effective_filter(q("ZH")), q("ZH"));
    EXPECT_EQ(list.effective_filter(q("JA")), q("全部"));
    EXPECT_EQ(list.effective_filter(QString()), q("全部"));
    EXPECT_EQ(list.shown_ids(q("ZH")), (std::vector<double>{0.5, 0.7}));
    // This was the sole EN project, so a filter still set to EN would otherwise show an empty
    // list.
    list.remove(0.6);
    EXPECT_EQ(list.effective_filter(q("EN")), q("全部"));
    EXPECT_EQ(list.shown_ids(q("全部")), (std::vector<double>{0.5, 0.7}));
}

TEST(ProjectList, StoreDrawsIdOnceAndReplacesInPlace) {
    Json p = params_with({project(0.1, "A", "a"), project(0.2, "B", "b")});
    // The first draw collides with an existing id and must be drawn again.
    ProjectList list(p, scripted({0.1, 0.9}));
    Json fresh = {{"wikikey", "C"}, {"name", "c"}};
    // store() writes the drawn id back into the caller's JSON, which is why fresh is not a
    // temporary.
    EXPECT_EQ(list.store(fresh), 0.9);
    EXPECT_EQ(fresh["id"].get<double>(), 0.9);
    EXPECT_EQ(list.order(), (std::vector<double>{0.1, 0.2, 0.9}));

    Json changed = project(0.1, "A", "renamed");
    // The script is used up by now, so storing a record that already has an id must not draw
    // another.
    EXPECT_EQ(list.store(changed), 0.1);
    EXPECT_EQ(list.order(), (std::vector<double>{0.1, 0.2, 0.9}));
    EXPECT_EQ((*list.record(0.1))["name"], "renamed");

    // A record whose project was deleted meanwhile comes back at the end.
    list.remove(0.1);
    EXPECT_EQ(list.store(changed), 0.1);
    EXPECT_EQ(list.order(), (std::vector<double>{0.2, 0.9, 0.1}));
}

TEST(ProjectList, StoredRecordsGetDistinctIdsInRangeThatReadBackBitForBit) {
    Json p = Json::object();
    ProjectList list(p);
    zelvo::ProjectRecord a = zelvo::rebuild_record(
        zelvo::open_project_record(Json{{"wikikey", "A"}, {"name", "a"}, {"order", "读取重定向"}}));
    const double id = list.store(a.json());
    EXPECT_GE(id, 0.0);
    EXPECT_LT(id, 1.0);
    EXPECT_EQ(*a.id(), id);
    // A second store keeps the id and does not append again.
    a.set_text("desc", q("d"));
    EXPECT_EQ(list.store(a.json()), id);
    EXPECT_EQ(p["alldata_order"].size(), 1u);
    ASSERT_NE(list.record(id), nullptr);
    EXPECT_EQ(zelvo::ProjectRecord(*list.record(id)).text("desc"), q("d"));
    // The map key is text, so it must parse back to exactly the same double or the record could
    // not be found by its id.
    const std::string key = p["alldata"].begin().key();
    EXPECT_EQ(*zelvo::project_id_from_key(QString::fromStdString(key)), id);

    for (int i = 0; i < 50; ++i) {
        Json fresh = Json::object();
        list.store(fresh);
    }
    std::vector<double> ids = list.order();
    std::sort(ids.begin(), ids.end());
    // After sorting, equal ids would be neighbours; finding none proves that all 51 differ.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_GE(ids.front(), 0.0);
    EXPECT_LT(ids.back(), 1.0);
    EXPECT_EQ(list.shown_ids(ProjectList::all_filter()).size(), 51u);

    // Draws outside [0, 1) and draws of a taken id are drawn again.
    ProjectList scripted_list(p, scripted({1.0, -0.25, id, 0.5}));
    EXPECT_EQ(scripted_list.draw_id(), 0.5);
}

TEST(ProjectList, CopyGoesLastWithItsOwnId) {
    Json p = params_with({project(0.1, "A", "a"), project(0.2, "B", "b")});
    ProjectList list(p, scripted({0.3}));
    const auto copied = list.copy(0.1);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(*copied, 0.3);
    EXPECT_EQ(list.order(), (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ((*list.record(0.3))["name"], "a");
    // The copy must carry its new id inside the record too. With the source's 0.1 left there, the
    // sweep() below would remove it as damaged.
    EXPECT_EQ((*list.record(0.3))["id"].get<double>(), 0.3);
    EXPECT_EQ((*list.record(0.1))["id"].get<double>(), 0.1);
    EXPECT_FALSE(list.copy(0.77).has_value());
    EXPECT_EQ(list.sweep(), 0);
}

TEST(ProjectList, IdsSurviveTheSettingsFileBitForBit) {
    const double awkward = 0.1 + 0.2;  // 0.30000000000000004
    Json p = params_with({project(awkward, "A", "a")});
    // The settings go through text here, so the number must be written with enough digits to
    // restore the same bits.
    const Json back = Json::parse(p.dump());
    Json copy = back;
    ProjectList list(copy);
    EXPECT_EQ(list.sweep(), 0);
    EXPECT_TRUE(list.contains(awkward));
    // Lookup has no tolerance: 0.3 and 0.1 + 0.2 differ in the last bits and count as two ids.
    EXPECT_FALSE(list.contains(0.3));
}

TEST(ProjectList, RowTextsShowNonTextValuesAndMissingKeys) {
    // A number is shown as its text, and the two absent columns stay as empty cells, so a row has
    // four entries whatever the record holds.
    EXPECT_EQ(ProjectList::row_texts(Json{{"wikikey", "A"}, {"name", 5}}),
              (QStringList{q("A"), q("5"), QString(), QString()}));
}
