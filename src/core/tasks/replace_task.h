#pragma once
#include <QString>
#include <QStringList>

#include <optional>

namespace zelvo {

class TaskContext;
class ProjectRecord;

// The selection modes of the order "批量替换" (the record's replace_mode):
// those of "批量操作页面", then pages that use a template and pages whose
// title starts with a prefix.
enum class ReplaceSelection {
    Namespace = 0,
    Category = 1,
    SemanticQuery = 2,
    TitleList = 3,
    EmbeddedIn = 4,
    Prefix = 5,
};
inline constexpr int kReplaceSelectionLast = 5;

// The pages of the record's selection, each once, in the listing's order;
// nullopt when the listing failed (the reason is logged) or was stopped.
std::optional<QStringList> replace_selection(TaskContext& ctx, const ProjectRecord& record);

// The task of the order "批量替换": reads the selected pages in batches, runs
// the record's rules on each, and sends every changed page as an edit on
// the revision it was read at (a page changed since is a conflict, never
// overwritten). Unchanged pages are not sent.
bool wiki_replace(TaskContext& ctx, const ProjectRecord& record);

// Reads one page and logs what the record's rules make of it (the outcome
// and the changed lines); sends nothing.
bool replace_rules_test(TaskContext& ctx, const ProjectRecord& record, const QString& title);

}  // namespace zelvo
