#pragma once
#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/text_index.h"

namespace zelvo {

class TaskContext;
class ProjectRecord;

// One redirect as the namespace listings give it.
struct RedirectEntry {
    long long fromid = 0;  // the redirect page
    std::string target;    // the title it points to
    long long ns = 0;      // the target's namespace
};

// The redirect report built from the listings and the fetched texts.
//
// A redirect page whose text did not come back (deleted between the listing
// and the fetch, or held back by the wiki) is still listed: its row has an
// empty title and text, it cannot be the target of a chain, and its title is
// left out of the target lists.
class RedirectReport {
public:
    // listings: one list per namespace, in the order they finished; a page id
    // listed twice counts once (its first listing). Every listing comes
    // before set_contents().
    void add_listing(const nlohmann::ordered_json& records);
    const std::vector<long long>& page_ids() const { return ids_; }

    // contents: page id (as text) -> {"pageid", "title", "content"}. The
    // second form takes the texts over instead of copying them.
    void set_contents(const nlohmann::ordered_json& contents);
    void set_contents(nlohmann::ordered_json&& contents);

    struct Row {
        long long pageid;
        std::string title;
        std::string target;
        long long ns;
        bool multiple;
        std::string recommendation;
        std::string content;
    };
    // The rows of the page sheet, in page id order. Chains are followed
    // to the last redirect before a page that is not one; a loop (or a page
    // redirecting to itself) gives an empty recommendation.
    std::vector<Row> rows() const;

    // Target title -> titles of the redirect pages leading to it, in first
    // appearance of the target and page id order within.
    std::vector<std::pair<std::string, std::vector<std::string>>> targets() const;

    // The workbook writer's input for both sheets.
    void build_workbook(nlohmann::ordered_json& headers, nlohmann::ordered_json& contents) const;
    // The same, moving the titles and texts into the rows: the report is
    // empty afterwards. What the task uses on a whole wiki's redirects.
    void take_workbook(nlohmann::ordered_json& headers, nlohmann::ordered_json& contents);

private:
    // Per page (in page id order): not_multiple, no_end (the chain runs in
    // a circle), or the place of the last redirect of its chain.
    static constexpr std::size_t not_multiple = static_cast<std::size_t>(-1);
    static constexpr std::size_t no_end = static_cast<std::size_t>(-2);
    std::vector<std::size_t> chain_ends() const;

    // Pages grouped by target: groups in first appearance of the target,
    // pages of a group in page id order.
    struct TargetGroups {
        std::vector<std::uint32_t> first_page;  // per group: its first page
        std::vector<std::uint32_t> offsets;     // group g: members[offsets[g] .. offsets[g + 1])
        std::vector<std::uint32_t> members;     // pages with a text, group after group
    };
    TargetGroups target_groups() const;

    struct Page {
        RedirectEntry entry;
        std::string title;
        std::string content;
        bool has_content = false;
    };
    std::vector<long long> ids_;
    std::unordered_map<long long, std::uint32_t> by_id_;  // page id -> index in pages_
    std::vector<Page> pages_;                             // in the order of ids_
    // Redirect title -> index; the views point into pages_, which no longer
    // changes size once the texts are in.
    TextIndex by_title_;
};

// The task of the order "读取重定向".
bool report_redirects(TaskContext& ctx, const ProjectRecord& record);

}  // namespace zelvo
