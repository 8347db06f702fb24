#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace zelvo {

class TaskContext;
class ProjectRecord;
class RunnerLink;

// One file of a pushed folder: the page name mapped from it (before
// un-escaping) and its full path.
struct TextFileEntry {
    QString name;
    QString path;
};

// The page name for a file name, given the sub-page prefix; empty when the
// file's type is not pushed (.lua, .wiki, .html, .json, .js, .css only).
QString text_page_name(const QString& file_name, const QString& prefix);

// Walks a folder in name order. Subfolders are entered only with
// `include_subdirs`; with `subpage` their names become a prefix of the page
// names, without it their files keep the bare names and a subfolder whose
// files repeat a name collected before it at the same level is left out,
// with one line per repeated name on `log` (may be null). Folders reached
// twice through links are not walked again; a folder that cannot be read
// gives nothing.
std::vector<TextFileEntry> get_text_dirlist(const QString& folder, bool include_subdirs,
                                            bool subpage, const QString& prefix = QString(),
                                            RunnerLink* log = nullptr);

// Queues purges of `titles` in groups of `per_request` (each group one
// request, titles joined by "|") and waits for them. False, with a line,
// when the list is empty. `counted`: see WikiClient::purge.
bool purge_page(TaskContext& ctx, const QStringList& titles, int per_request, bool counted = true);

// The task of the order "以文本更新".
bool push_text_folder(TaskContext& ctx, const ProjectRecord& record);

}  // namespace zelvo
