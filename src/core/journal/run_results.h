#pragma once
#include <QString>

#include <string>
#include <vector>

#include "journal/run_journal.h"
#include "text/result.h"

namespace zelvo {

class ProjectRecord;

// How one write of a run ended, as the results workbook shows it.
struct ResultRow {
    enum class Status { Done, Unchanged, Skipped, Failed, Conflict };

    std::string title;  // as the journal names it (upload: "文件:名", move: the old title)
    QString action;     // 编辑/上传/删除/恢复/移动/刷新 (an unknown action as it is)
    Status status = Status::Failed;
    std::string code;  // the wiki's error code
    std::string info;  // the error's text, or why there is no result
    std::string revid;
    std::string link;  // the diff (edits) or the page (other writes); empty when nothing was done

    // 完成/无改动/跳过/失败/冲突
    QString status_text() const;
    // What a retry sends again: failed and conflicting writes.
    bool retried() const { return status == Status::Failed || status == Status::Conflict; }
};

// The run a results workbook belongs to (its "运行" sheet).
struct ResultRun {
    QString run_id;
    QString project_id;  // project_id_key form
    QString project_name;
    QString wikikey;
    QString started;
    QString mode;  // 正式运行 / 模拟运行
};

struct RunResults {
    ResultRun run;
    std::vector<ResultRow> rows;
};

// The Chinese name of a planned write's action: a blank edit (an empty
// appendtext) is a 刷新 like a purge. Shared by the results and the retry.
QString write_action_text(const RunJournal::Json& planned);

// One row per write entry of the journal, in entry order. `index_url` is the
// wiki's index.php address (links are left empty without it). A planned
// write without a result (a killed run) is a failure; a dry run's planned
// writes are skipped with a note that nothing was sent.
RunResults results_from_reading(const JournalReading& reading, const QString& index_url);

// Writes the workbook: sheet "结果" (a header row, then one row per write)
// and sheet "运行" (key/value rows). Replaces an existing file whole.
Result<void> save_run_results(const RunResults& results, const QString& xlsx_path);

// Reads a results workbook back; fails in Chinese on any other workbook.
Result<RunResults> read_run_results(const QString& xlsx_path);

// Refuses (in Chinese, naming both projects and wikis) the results of a run
// of another project or another wiki than `record`.
Result<void> check_results_project(const ResultRun& run, const ProjectRecord& record);

// The journal at `journal_path` as a results workbook at `xlsx_path`, the
// links on the wiki the run's header names (ProgramSettings::current()).
Result<void> write_run_results(const QString& journal_path, const QString& xlsx_path);

}  // namespace zelvo
