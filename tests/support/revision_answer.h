// Scripted answers of the revision read that edits resting on a read make.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvo::test {

inline constexpr const char* kRevisionTime = "2026-01-02T03:04:05Z";
inline constexpr const char* kReadTime = "2026-01-02T03:04:09Z";
inline constexpr int kRevisionId = 41;

// The query answer (format version 2) for one page: its source and the
// revision's timestamp, or a missing page when `text` is empty.
inline std::string revision_answer(const std::string& title, const std::optional<std::string>& text,
                                   const std::string& revision_time = kRevisionTime,
                                   const std::string& read_time = kReadTime,
                                   int revision_id = kRevisionId) {
    nlohmann::ordered_json page = {{"ns", 0}, {"title", title}};
    if (text) {
        page["pageid"] = 7;
        page["revisions"] = nlohmann::ordered_json::array({{{"revid", revision_id},
                                                            {"parentid", 0},
                                                            {"timestamp", revision_time},
                                                            {"slots",
                                                             {{"main",
                                                               {{"contentmodel", "wikitext"},
                                                                {"contentformat", "text/x-wiki"},
                                                                {"content", *text}}}}}}});
    } else {
        page["missing"] = true;
    }
    nlohmann::ordered_json answer = {{"batchcomplete", true},
                                     {"curtimestamp", read_time},
                                     {"query", {{"pages", nlohmann::ordered_json::array({page})}}}};
    return answer.dump();
}

}  // namespace zelvo::test
