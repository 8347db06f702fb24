#pragma once
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "journal/run_journal.h"
#include "text/result.h"

namespace zelvo {

class ProjectRecord;

// One write a dry run planned and did not send, as its journal keeps it.
struct PlanEntry {
    enum class Kind { Create, Modify, Unchanged, Delete, Restore, Move, Upload, Purge, Other };

    long long entry = 0;  // the journal's entry id
    Kind kind = Kind::Other;
    std::string action;  // edit, upload, delete, undelete, move, purge
    std::string title;   // the page (move: its old title; upload: "文件:名")
    std::string target;  // move: the new title
    std::string summary;
    // Edits with a whole text: the new text, and the page as the plan read it.
    bool has_text = false;
    std::string text;
    bool page_missing = false;   // the page did not exist when planned
    bool current_known = false;  // current_text/current_revid hold the read
    std::string current_text;
    std::string current_revid;
    // The planned line as read (every field, for applying).
    RunJournal::Json planned;
    // Whether it is to be sent (the review unticks entries; so does
    // "skip": true on the planned line of a hand-edited plan).
    bool ticked = true;
    // The text does not match the SHA-1 the dry run recorded for it: it was
    // edited in the plan file since.
    bool text_changed = false;

    // 新建/修改/无改动/删除/恢复/移动/上传/刷新/其他
    QString kind_text() const;
};

// The plan of a dry run: its journal's header, its entries in order, and the
// lines of the file that could not be read.
struct RunPlan {
    RunJournal::Json header;
    std::vector<PlanEntry> entries;
    std::vector<JournalBadLine> bad;

    QString run_id() const;
    QString project_id() const;
    QString project_name() const;
    QString wikikey() const;
};

// The plan in a journal reading; fails (in Chinese) when it is not the
// journal of a dry run.
Result<RunPlan> plan_from_reading(const JournalReading& reading);
// The plan in a journal or plan file.
Result<RunPlan> read_plan_file(const QString& path);
// The entries to be sent whose text was changed since the dry run, one line
// each naming the entry and its page.
QStringList changed_text_lines(const RunPlan& plan);

// Refuses (in Chinese, naming both projects and wikis) a journal header of
// another project or another wiki than `record`.
Result<void> check_same_project(const RunJournal::Json& header, const ProjectRecord& record);

}  // namespace zelvo
