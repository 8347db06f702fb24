/*
 * Checks the table of orders and the life of a project record, from stored JSON to the form that
 * is saved again. open_project_record() puts common defaults under the stored keys and translates
 * old order names, but leaves other old keys in place. rebuild_record() then produces a new record
 * with the id, the common keys and only those keys the current order uses, with values brought
 * into range. The JSON type keeps insertion order, so many checks compare the sequence of keys as
 * well as their presence.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "app/app_settings.h"
#include "orders/order_registry.h"
#include "project/project_record.h"

using namespace zelvo;
using Json = nlohmann::ordered_json;

namespace {

// Returns the keys in stored order, so comparing two results also catches a key that is present
// but misplaced.
std::vector<std::string> keys_of(const ProjectRecord& r) {
    std::vector<std::string> k;
    for (auto it = r.json().begin(); it != r.json().end(); ++it) k.push_back(it.key());
    return k;
}

// The sequence matters: this list is compared directly with a new record and forms the front part
// of a rebuilt one.
const std::vector<std::string> kCommon = {"wikikey",        "name",        "desc",    "order",
                                          "thread_num",     "sleep_time",  "timeout", "summary",
                                          "auto_clear_log", "results_file"};

// Gives the key sequence expected from rebuild_record(): the id first if the project has one, then
// the common keys, then those of the order.
std::vector<std::string> with_common(std::vector<std::string> tail, bool id = false) {
    std::vector<std::string> v;
    if (id) v.push_back("id");
    v.insert(v.end(), kCommon.begin(), kCommon.end());
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

}  // namespace

TEST(OrderTable, EntriesInDisplayOrderWithActions) {
    const auto& t = order_list();
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[0].name, QStringLiteral("请选择指令"));
    EXPECT_TRUE(t[0].action.isEmpty());
    EXPECT_TRUE(t[0].curr_tab.isEmpty());
    // The placeholder entry holds one empty tab name, not an empty list.
    ASSERT_EQ(t[0].need_tab.size(), 1);
    EXPECT_TRUE(t[0].need_tab[0].isEmpty());
    // Names are matched character for character, including full-width brackets and the blanks
    // around the slash. A stored name that differs in one of these has no action.
    EXPECT_EQ(order_action(QStringLiteral("上传Excel文件（模板）")),
              QStringLiteral("wiki_template"));
    EXPECT_EQ(order_action(QStringLiteral("批量删除 / 恢复")), QStringLiteral("wiki_del"));
    // Half-width brackets or a slash without blanks are other names.
    EXPECT_TRUE(order_action(QStringLiteral("上传Excel文件(模板)")).isEmpty());
    EXPECT_TRUE(order_action(QStringLiteral("批量删除/恢复")).isEmpty());
    const OrderEntry* read = find_order(QStringLiteral("批量操作页面"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->need_tab, (QStringList{QStringLiteral("选择页面"), QStringLiteral("解析"),
                                           QStringLiteral("保存")}));
    EXPECT_EQ(read->curr_tab, QStringLiteral("选择页面"));
    EXPECT_EQ(order_name_for_action(QStringLiteral("wiki_move")), QStringLiteral("批量移动"));
    QSet<QString> actions;
    for (const auto& e : t) actions.insert(e.action);
    EXPECT_EQ(order_action(QStringLiteral("批量替换")), QStringLiteral("wiki_replace"));
    // The set includes the placeholder's empty action, so 11 distinct values for 11 entries means
    // that no two orders share an action and that no real order lacks one.
    EXPECT_EQ(actions.size(), 11);
}

TEST(ProjectRecord, NewProjectHasCommonDefaultsAndNoId) {
    const ProjectRecord r = new_project_record();
    EXPECT_EQ(keys_of(r), kCommon);
    // A project has no id until ProjectList::store() draws one, so a new record must not claim
    // any.
    EXPECT_FALSE(r.id());
    EXPECT_EQ(r.integer("thread_num"), 10);
    EXPECT_EQ(r.integer("sleep_time"), 1);
    EXPECT_EQ(r.integer("timeout"), 30);
    EXPECT_EQ(r.text("summary"), QStringLiteral("by Zelvo_Bot"));
    EXPECT_TRUE(r.flag("auto_clear_log"));
}

TEST(ProjectRecord, OpeningMigratesLegacyLuaOrder) {
    const Json stored = {
        {"id", 0.25},          {"wikikey", "ABC"},     {"name", "n"},
        {"order", "更新Lua"},  {"lua_dir", "C:/lua"},  {"lua_subdir", true},
        {"lua_subpage", true}, {"lua_compare", false}, {"lua_wikitext_path", "C:/w"},
        {"pagelist", "A|B"}};
    // Each old Lua key is copied to its new name, for example lua_dir to upload_dir. The stored
    // false of lua_compare must arrive as false, since wikitext_compare is on by default and a
    // lost value would switch the comparison on.
    ProjectRecord r = open_project_record(stored);
    EXPECT_EQ(r.order(), QStringLiteral("以文本更新"));
    EXPECT_EQ(r.text("upload_dir"), QStringLiteral("C:/lua"));
    EXPECT_TRUE(r.flag("text_subdir"));
    EXPECT_TRUE(r.flag("text_subpage"));
    EXPECT_FALSE(r.flag("wikitext_compare"));
    EXPECT_EQ(r.text("wikitext_path"), QStringLiteral("C:/w"));
    EXPECT_TRUE(r.has("lua_dir"));  // kept until the next Apply
    // Rebuilding is the step that drops the lua_ keys. text_convert_name has no old counterpart in
    // the stored record, so rebuilding has to supply it.
    const ProjectRecord applied = rebuild_record(r);
    EXPECT_EQ(keys_of(applied),
              with_common({"upload_dir", "text_subdir", "text_subpage", "text_convert_name",
                           "wikitext_compare", "wikitext_path", "pagelist"},
                          true));
    EXPECT_EQ(applied.text("pagelist"), QStringLiteral("A|B"));
    EXPECT_EQ(*applied.id(), 0.25);
}

TEST(ProjectRecord, OpeningMigratesReadDataAndKeepsUnknownOrders) {
    // Only the order name changes in this migration; load_mode keeps both its name and its value.
    ProjectRecord r = open_project_record(Json{{"order", "读取数据"}, {"load_mode", 2}});
    EXPECT_EQ(r.order(), QStringLiteral("批量操作页面"));
    EXPECT_EQ(r.integer("load_mode"), 2);
    // Legacy Lua record missing some keys: the present ones are copied.
    ProjectRecord partial = open_project_record(Json{{"order", "更新Lua"}, {"lua_dir", "D"}});
    EXPECT_EQ(partial.text("upload_dir"), QStringLiteral("D"));
    EXPECT_FALSE(partial.has("wikitext_path"));
    ProjectRecord unknown = open_project_record(Json{{"order", "某个旧指令"}});
    // An unknown order keeps its stored name and simply has no action. It is not replaced by the
    // placeholder when the record is opened.
    EXPECT_TRUE(order_action(unknown.order()).isEmpty());
    // Common defaults sit under the stored keys.
    EXPECT_EQ(unknown.integer("thread_num"), 10);
}

TEST(ProjectRecord, RebuildKeepsOnlyCurrentOrderKeys) {
    ProjectRecord r = open_project_record(Json{{"wikikey", "abc"},
                                               {"order", "上传Excel文件（模板）"},
                                               {"upload_dir", "x"},
                                               {"upload_keepfile", true},
                                               {"last_dir", "/tmp"},
                                               {"something_old", 1},
                                               {"template_compare", false}});
    const ProjectRecord out = rebuild_record(r);
    // upload_dir, upload_keepfile, last_dir and something_old belong to other orders or to none
    // and disappear. The template keys that were not stored are filled in.
    EXPECT_EQ(keys_of(out),
              with_common({"template_excel_path", "template_upload_mode", "template_name_mode",
                           "template_name", "template_nb", "template_tonly", "template_compare",
                           "template_wikitext_dir"}));
    // Rebuilding also turns the wiki key into upper case, abc to ABC.
    EXPECT_EQ(out.wikikey(), QStringLiteral("ABC"));
    EXPECT_FALSE(out.flag("template_compare"));  // stored off stays off
    EXPECT_TRUE(out.json()["template_nb"].is_boolean());
}

// One row of switches with the keys that must and must not survive rebuilding. The two lists name
// only the keys that matter for the row and need not be complete.
struct ReadCase {
    const char* name;
    Json switches;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(ProjectRecord, RebuildOfPageBatchOrderHonoursOnlyWhenKeys) {
    // Some keys exist only while a switch is on. The comparison folder depends on two:
    // load_template_compare_path needs both load_analysis and load_template_compare, so the
    // comparison switch alone does not bring it back. The purge number works the other way round,
    // being kept with the default mode and dropped with mode 1.
    const std::vector<ReadCase> cases = {
        {"all off",
         Json::object(),
         {"load_mode", "load_mode_text", "load_save_title_list", "load_analysis", "load_purge",
          "load_purge_mode", "load_purge_number", "switch_4"},
         {"load_save_title_list_path", "load_template_name", "load_template", "load_headers",
          "load_recursive", "load_template_compare", "load_template_compare_path", "save_subdir",
          "switch_4_edit_1", "switch_4_edit_2"}},
        {"analysis on, comparison off",
         Json{{"load_analysis", true}},
         {"load_template_name", "load_template", "load_headers", "load_recursive",
          "load_template_compare"},
         {"load_template_compare_path"}},
        {"analysis and comparison on",
         Json{{"load_analysis", true}, {"load_template_compare", true}},
         {"load_template_compare_path"},
         {}},
        {"comparison on without analysis",
         Json{{"load_template_compare", true}},
         {},
         {"load_template_compare_path"}},
        {"blank-edit purge off",
         Json{{"load_purge_mode", 1}},
         {"load_purge_mode"},
         {"load_purge_number"}},
        {"saving on",
         Json{{"switch_4", true}},
         {"save_subdir", "switch_4_edit_1", "switch_4_edit_2"},
         {}},
        {"title list on", Json{{"load_save_title_list", true}}, {"load_save_title_list_path"}, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json stored = c.switches;
        // The order is set after the switches are copied, so a row lists only what differs from
        // the defaults.
        stored["order"] = "批量操作页面";
        const ProjectRecord out = rebuild_record(open_project_record(stored));
        for (const auto& k : c.present) EXPECT_TRUE(out.has(k.c_str())) << k;
        for (const auto& k : c.absent) EXPECT_FALSE(out.has(k.c_str())) << k;
    }
    const ProjectRecord defaults = rebuild_record(
        open_project_record(Json{{"order", "批量操作页面"}, {"load_analysis", true}}));
    // Turning the analysis on brings in its dependent keys with defaults, and this one starts
    // switched on.
    EXPECT_TRUE(defaults.flag("load_headers"));
    EXPECT_EQ(rebuild_record(open_project_record(Json{{"order", "批量操作页面"}}))
                  .integer("load_purge_number"),
              100);
}

TEST(ProjectRecord, RebuildNormalisesValuesAsTheControlsWould) {
    struct Case {
        const char* key;
        Json in;
        Json out;
    };
    // Thread counts 0 and 11 both become 1: a value out of range is reset, not moved to the
    // nearest limit, and not set to the 10 of a new project. Numbers stored as text are accepted
    // with blanks or a sign, but "12a" and 2.5 fall back to 30 without partial reading or
    // rounding. A time limit of -5 passes here, as refusing it is the task of error_check().
    const std::vector<Case> cases = {
        {"thread_num", 0, 1},    {"thread_num", 11, 1},   {"thread_num", 7, 7},
        {"sleep_time", "x", 1},  {"timeout", " -5 ", -5}, {"timeout", "12a", 30},
        {"timeout", 2.5, 30},    {"timeout", "+40", 40},  {"move_redirect", 5, 0},
        {"move_redirect", 1, 1}, {"move_talk", "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.in.dump());
        // The move order serves the whole table, because the common keys survive under every order
        // while the move_ keys need this one.
        Json stored = {{"order", "批量移动"}};
        stored[c.key] = c.in;
        const ProjectRecord out = rebuild_record(open_project_record(stored));
        // Comparing JSON values also checks the type: the text "1" has to come out as a number.
        EXPECT_EQ(out.json()[c.key], c.out);
    }
    Json move = {{"order", "批量移动"}};
    const ProjectRecord m = rebuild_record(open_project_record(move));
    // A missing value and an invalid one differ here: without a stored move_redirect the result is
    // 1, while the stored 5 above became 0.
    EXPECT_EQ(m.integer("move_redirect"), 1);  // reset value "yes"
    EXPECT_EQ(m.integer("move_talk"), 0);
    ProjectRecord tpl = rebuild_record(
        open_project_record(Json{{"order", "上传Excel文件（模板）"}, {"template_name_mode", 3}}));
    // Mode 3 is not among the choices, so it returns to the first one.
    EXPECT_EQ(tpl.integer("template_name_mode"), 0);
}

TEST(ProjectRecord, ChangingOrderDropsPreviousKeys) {
    ProjectRecord r = open_project_record(Json{{"order", "上传图片"},
                                               {"upload_dir", "/img"},
                                               {"upload_keepfile", true},
                                               {"upload_overwrite", true},
                                               {"upload_category", "A"}});
    // Only the name changes here and the old keys are still in the record; rebuild_record() goes
    // by the order it finds when called.
    r.set_text("order", QStringLiteral("上传Excel文件（模板）"));
    const ProjectRecord out = rebuild_record(r);
    for (const char* k : {"upload_dir", "upload_keepfile", "upload_overwrite", "upload_category"})
        EXPECT_FALSE(out.has(k)) << k;
    // reset_order_keys keeps the purge list of the text order.
    ProjectRecord t =
        open_project_record(Json{{"order", "以文本更新"}, {"pagelist", "P"}, {"upload_dir", "d"}});
    // This works on the record in place: the folder is emptied and the comparison is switched on
    // again.
    reset_order_keys(t);
    EXPECT_EQ(t.text("pagelist"), QStringLiteral("P"));
    EXPECT_EQ(t.text("upload_dir"), QString());
    EXPECT_TRUE(t.flag("wikitext_compare"));
}

TEST(ProjectRecord, WholeNumberParsing) {
    // Blanks at the ends are ignored, but a blank inside, a hexadecimal form or a decimal point
    // makes the whole text invalid. The result is then empty, not 0, so callers can tell bad input
    // from a real zero.
    EXPECT_EQ(parse_whole_number(QStringLiteral(" 10 ")), 10);
    EXPECT_EQ(parse_whole_number(QStringLiteral("-3")), -3);
    EXPECT_FALSE(parse_whole_number(QStringLiteral("1 0")));
    EXPECT_FALSE(parse_whole_number(QStringLiteral("")));
    EXPECT_FALSE(parse_whole_number(QStringLiteral("0x10")));
    EXPECT_FALSE(parse_whole_number(QStringLiteral("1.0")));
}
