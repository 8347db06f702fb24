#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

class TaskContext;
class ProjectRecord;

struct AnalysisOptions {
    QStringList filter;  // normalised template names; empty: every template
    bool recursive = false;
    QString compare_dir;  // mirror folder of the comparison; empty: none
};

// Collects the template calls of fetched sources ({"title", "rawtext"}),
// in the order given, into the writer's header lists and call entries.
// header_lists may come in pre-filled (the column order of an earlier
// workbook). Calls whose name is empty after normalisation (a name made
// only of a comment) are skipped; their pages are listed in `skipped_empty`.
class TemplateCollector {
public:
    explicit TemplateCollector(AnalysisOptions options);

    void preset_headers(const QString& template_name, const QStringList& headers);
    // False when the page was left out (equal to its mirror file).
    bool add_page(const QString& title, const QString& source);

    nlohmann::ordered_json header_lists() const;
    nlohmann::ordered_json call_entries() const;
    // The call entries, moved out: the collector holds no calls afterwards.
    nlohmann::ordered_json take_call_entries();
    const QStringList& skipped_empty() const { return skipped_empty_; }

private:
    // Names, parameters and values are kept as UTF-8 throughout, the form
    // the parser reads and the writer takes.
    struct Tpl {
        std::string name;
        std::vector<std::string> headers;
        std::unordered_map<std::string, std::size_t> known;
        nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    };
    Tpl& tpl(const std::string& name);
    // The template a call's name (as written) goes to: its place in tpls_,
    // or one of the values below. Worked out once per distinct spelling.
    static constexpr long long kFiltered = -1;   // not in the name filter
    static constexpr long long kEmptyName = -2;  // only a comment
    long long route(std::string_view written);

    AnalysisOptions options_;
    std::vector<Tpl> tpls_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_map<std::string, long long> routes_;
    QStringList skipped_empty_;
};

// The name filter of the record's "load_template_name": split at "|",
// empty pieces dropped, each normalised.
QStringList analysis_filter(const QString& names);

// The analysis step of the batch page task, on the fetched sources waiting
// on the facade's result queue. The rows follow `selection`, whatever order
// the reads finished in, so two analyses of the same pages give the same
// workbook.
bool write_template_analysis(TaskContext& ctx, const ProjectRecord& record,
                             const QStringList& selection);
// The same on sources taken off the queue already.
bool write_template_analysis(TaskContext& ctx, const ProjectRecord& record,
                             std::vector<nlohmann::ordered_json> sources,
                             const QStringList& selection);

}  // namespace zelvo
