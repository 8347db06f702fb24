#pragma once
#include <nlohmann/json.hpp>

namespace zelvo {

// Three-way merge of config.dat documents, so that two processes writing the
// file (the windows, scheduled command-line runs, several imports at once)
// never drop each other's changes:
//   base    what this process last read or wrote
//   mine    what this process holds now
//   theirs  what is on disk now
// Only this process's own changes (mine against base) are laid over theirs:
//   - base_path, config_path, need_login belong to the running process and are
//     always taken from mine;
//   - the sign-in (autologin and userinfo with its cookies) moves as one:
//     mine when either changed here, else theirs;
//   - projects go by id: a record added, changed or deleted here is added,
//     replaced or deleted there, every other record stays as on disk; in
//     alldata_order ids removed here are removed, ids added here are
//     appended unless already listed, and the order otherwise follows disk;
//   - every other top-level key (wiki_filter, last_log_path, keys of newer
//     versions): mine when it changed here (deletion included), else theirs.
// On a conflict (changed on both sides) this process's change wins.
nlohmann::ordered_json merge_settings(const nlohmann::ordered_json& base,
                                      const nlohmann::ordered_json& mine,
                                      const nlohmann::ordered_json& theirs);

}  // namespace zelvo
