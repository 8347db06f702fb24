#pragma once

// The keys stored in config.dat, each written once. The texts are the file
// format: never change one without migrating stored files.

namespace zelvo {

// Top-level keys of the settings mapping.
namespace settings_key {
inline constexpr char kAlldata[] = "alldata";
inline constexpr char kAlldataOrder[] = "alldata_order";
inline constexpr char kUserinfo[] = "userinfo";
inline constexpr char kAutologin[] = "autologin";
inline constexpr char kCookie[] = "cookie";
inline constexpr char kNeedLogin[] = "need_login";
inline constexpr char kBasePath[] = "base_path";
inline constexpr char kConfigPath[] = "config_path";
inline constexpr char kLastLogPath[] = "last_log_path";
inline constexpr char kWikiFilter[] = "wiki_filter";
}  // namespace settings_key

// Keys of a project record.
namespace record_key {
// Common to every order.
inline constexpr char kId[] = "id";
inline constexpr char kWikikey[] = "wikikey";
inline constexpr char kName[] = "name";
inline constexpr char kDesc[] = "desc";
inline constexpr char kOrder[] = "order";
inline constexpr char kThreadNum[] = "thread_num";
inline constexpr char kSleepTime[] = "sleep_time";
inline constexpr char kTimeout[] = "timeout";
inline constexpr char kSummary[] = "summary";
inline constexpr char kAutoClearLog[] = "auto_clear_log";
inline constexpr char kLastDir[] = "last_dir";
// The run's results workbook, written when a run ends; empty: none.
inline constexpr char kResultsFile[] = "results_file";
// Order settings.
inline constexpr char kTemplateExcelPath[] = "template_excel_path";
inline constexpr char kTemplateUploadMode[] = "template_upload_mode";
inline constexpr char kTemplateNameMode[] = "template_name_mode";
inline constexpr char kTemplateName[] = "template_name";
inline constexpr char kTemplateNb[] = "template_nb";
inline constexpr char kTemplateTonly[] = "template_tonly";
inline constexpr char kTemplateCompare[] = "template_compare";
inline constexpr char kTemplateWikitextDir[] = "template_wikitext_dir";
inline constexpr char kExcelPath[] = "excel_path";
inline constexpr char kUploadDir[] = "upload_dir";
inline constexpr char kTextSubdir[] = "text_subdir";
inline constexpr char kTextSubpage[] = "text_subpage";
inline constexpr char kTextConvertName[] = "text_convert_name";
inline constexpr char kWikitextCompare[] = "wikitext_compare";
inline constexpr char kWikitextPath[] = "wikitext_path";
inline constexpr char kPagelist[] = "pagelist";
inline constexpr char kUploadKeepfile[] = "upload_keepfile";
inline constexpr char kUploadOverwrite[] = "upload_overwrite";
inline constexpr char kUploadCategory[] = "upload_category";
inline constexpr char kDelMode[] = "del_mode";
inline constexpr char kDelPath[] = "del_path";
inline constexpr char kMoveTalk[] = "move_talk";
inline constexpr char kMoveSubpage[] = "move_subpage";
inline constexpr char kMoveRedirect[] = "move_redirect";
inline constexpr char kMoveDelete[] = "move_delete";
inline constexpr char kMovePath[] = "move_path";
inline constexpr char kRedirectPath[] = "redirect_path";
inline constexpr char kLoadMode[] = "load_mode";
inline constexpr char kLoadModeText[] = "load_mode_text";
inline constexpr char kLoadSaveTitleList[] = "load_save_title_list";
inline constexpr char kLoadSaveTitleListPath[] = "load_save_title_list_path";
inline constexpr char kLoadAnalysis[] = "load_analysis";
inline constexpr char kLoadTemplateName[] = "load_template_name";
inline constexpr char kLoadTemplate[] = "load_template";
inline constexpr char kLoadHeaders[] = "load_headers";
inline constexpr char kLoadRecursive[] = "load_recursive";
inline constexpr char kLoadTemplateCompare[] = "load_template_compare";
inline constexpr char kLoadTemplateComparePath[] = "load_template_compare_path";
inline constexpr char kLoadPurge[] = "load_purge";
inline constexpr char kLoadPurgeMode[] = "load_purge_mode";
inline constexpr char kLoadPurgeNumber[] = "load_purge_number";
// Saving the fetched sources (the "保存" page); the stored texts keep the
// names of older files.
inline constexpr char kLoadSaveSources[] = "switch_4";
inline constexpr char kSaveSubdir[] = "save_subdir";
inline constexpr char kLoadSaveDir[] = "switch_4_edit_1";        // the folder of the source files
inline constexpr char kLoadSaveMirrorDir[] = "switch_4_edit_2";  // the mirror folder
// The order "批量替换": how pages are selected, and the rules as one JSON text.
inline constexpr char kReplaceMode[] = "replace_mode";
inline constexpr char kReplaceModeText[] = "replace_mode_text";
inline constexpr char kReplaceSubcats[] = "replace_subcats";
inline constexpr char kReplaceRules[] = "replace_rules";
// Legacy "更新Lua" keys, read only by the migration.
inline constexpr char kLuaDir[] = "lua_dir";
inline constexpr char kLuaSubdir[] = "lua_subdir";
inline constexpr char kLuaSubpage[] = "lua_subpage";
inline constexpr char kLuaCompare[] = "lua_compare";
inline constexpr char kLuaWikitextPath[] = "lua_wikitext_path";
}  // namespace record_key

}  // namespace zelvo
