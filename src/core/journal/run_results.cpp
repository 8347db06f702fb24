/*
 * Turns a run's journal into a results workbook and reads such a workbook back. Going out, journal
 * lines are grouped by entry id, each group becomes one row with a status and link worked out from
 * its last answer, and the rows and the run's identity go to two sheets. Coming back, the same
 * sheet names, column titles, keys and status words are looked up to rebuild the rows. Both
 * directions share these words, so changing one makes workbooks saved earlier unreadable here. The
 * identity read back is what a project is later checked against.
 */
#include "journal/run_results.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <map>

#include "app/app_settings.h"
#include "app/program_settings.h"
#include "app/stored_keys.h"
#include "project/project_record.h"
#include "sheets/sheet_values.h"
#include "sheets/workbook.h"
#include "sheets/xlsx_output.h"
#include "text/qt_text.h"

namespace zelvo {
namespace {

using Json = RunJournal::Json;
using Status = ResultRow::Status;

const char* const kResultsSheet = "结果";
const char* const kRunSheet = "运行";
// The order is the column order: rows are written by fixed column numbers 0 to 6, and the reader
// compares these titles position by position.
const char* const kHeaders[] = {"标题",     "操作",   "状态",    "错误代码",
                                "错误信息", "版本号", "差异链接"};
// Must equal the number of titles above, because the reader indexes both kHeaders and the spread
// cells up to it.
constexpr int kColumns = 7;

// Keys in the first column of the run sheet. Reading insists on the run id, the project id and the
// wiki key; the other three may be missing and then come back empty.
const char* const kRunId = "运行编号";
const char* const kProjectId = "项目编号";
const char* const kProjectName = "项目名称";
const char* const kWikikey = "Wiki Key";
const char* const kStarted = "开始时间";
const char* const kMode = "模式";

// A revision id worth a link: a whole number above 0.
bool is_revision(const std::string& id) {
    // Empty text and "0" stand for no revision. The digit test below also turns down signs and
    // spaces, so "105" passes and "-1" does not.
    if (id.empty() || id == "0") return false;
    for (char c : id)
        if (c < '0' || c > '9') return false;
    return true;
}

// Slash and colon stay unencoded, so subpage and namespace titles remain readable: "A b/C" becomes
// "?title=A%20b/C". The encoded bytes are plain ASCII, which is why fromLatin1 loses nothing.
QString page_link(const QString& index_url, const std::string& title) {
    if (index_url.isEmpty() || title.empty()) return QString();
    return index_url + QStringLiteral("?title=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(title), "/:"));
}

// The kinds of line one write entry has left.
struct EntryLines {
    // Stays null when the journal has other lines of the entry but no planned one, so check
    // is_object() before using at() on it.
    Json planned;
    bool sent = false;
    Json result;  // the last result line
};

// The caller must have set row.title, the last choice for the link, and made sure that e.result is
// an object. An "ok" answer is finished inside the first branch; the others share the code and
// info lines after it.
void fill_from_result(ResultRow& row, const EntryLines& e, const QString& index_url) {
    const Json& r = e.result;
    const std::string status = journal_text(r, "status");
    if (status == "ok") {
        // The presence of nochange decides, whatever its value.
        row.status = r.contains("nochange") ? Status::Unchanged : Status::Done;
        const std::string newrev = journal_text(r, "newrevid");
        row.revid = !newrev.empty() ? newrev : journal_text(r, "revid");
        // Without an index address just the link is left out; status and revision id are already
        // set.
        if (index_url.isEmpty()) return;
        if (is_revision(newrev)) {
            const std::string old = journal_text(r, "oldrevid");
            // With newrevid 105 and oldrevid 100 the link ends in "?diff=105&oldid=100". A created
            // page has no usable old id, for instance 0, so it gets "?oldid=105", the revision
            // itself.
            const QString query =
                is_revision(old)
                    ? QStringLiteral("?diff=%1&oldid=%2")
                          .arg(QString::fromStdString(newrev), QString::fromStdString(old))
                    : QStringLiteral("?oldid=%1").arg(QString::fromStdString(newrev));
            row.link = QString(index_url + query).toStdString();
            return;
        }
        // Log actions and unchanged edits: the page itself (a move's new title).
        std::string page = journal_text(r, "to");
        if (page.empty()) page = journal_text(e.planned, "target");
        if (page.empty()) page = row.title;
        row.link = page_link(index_url, page).toStdString();
        return;
    }
    row.code = journal_text(r, "code");
    row.info = journal_text(r, "info");
    if (status == "error") {
        // One arm is an existing object and the other a temporary, so the expression yields a
        // copy, which the const reference keeps alive to the end of the block.
        const Json& fields = e.planned.is_object() && e.planned.contains("fields")
                                 ? e.planned.at("fields")
                                 : Json::object();
        // What was changed or created since the read is a conflict, never overwritten.
        const bool conflict =
            row.code == "editconflict" ||
            (row.code == "articleexists" && fields.is_object() && fields.contains("createonly"));
        // An "articleexists" answer is a conflict just when the write was planned with createonly;
        // otherwise it is an ordinary failure. ResultRow::retried() accepts both.
        row.status = conflict ? Status::Conflict : Status::Failed;
    } else if (status == "failed") {
        row.status = Status::Failed;
        if (row.info.empty()) row.info = "请求失败，没有收到可用的答复。";
    } else if (status == "unknown") {
        row.status = Status::Failed;
        if (row.info.empty()) row.info = "运行已停止，请求已发出但没有收到答复，可能已经完成。";
    } else if (status == "stopped") {
        row.status = Status::Failed;
        if (row.info.empty()) row.info = "运行已停止，该操作没有完成。";
    } else {
        // not_sent, and what a write gate put on the record instead of sending.
        row.status = Status::Skipped;
        if (row.info.empty() && status == "not_sent") row.info = "未发送。";
    }
}

}  // namespace

// These words are stored in the workbook and mapped back by status_of(), so a new status or a
// changed word has to be entered in both places.
QString ResultRow::status_text() const {
    switch (status) {
        case Status::Done:
            return QStringLiteral("完成");
        case Status::Unchanged:
            return QStringLiteral("无改动");
        case Status::Skipped:
            return QStringLiteral("跳过");
        case Status::Failed:
            return QStringLiteral("失败");
        case Status::Conflict:
            return QStringLiteral("冲突");
    }
    return QString();
}

QString write_action_text(const Json& planned) {
    const std::string action = journal_text(planned, "action");
    if (action == "edit") {
        // An appendtext_length of 0 without a text_sha1 is a blank edit. A length of 12, or a
        // text_sha1 beside the 0, makes it an ordinary edit.
        const bool blank = planned.contains("appendtext_length") &&
                           !planned.contains("text_sha1") &&
                           planned.value("appendtext_length", 1LL) == 0;
        return blank ? QStringLiteral("刷新") : QStringLiteral("编辑");
    }
    if (action == "upload") return QStringLiteral("上传");
    if (action == "delete") return QStringLiteral("删除");
    if (action == "undelete") return QStringLiteral("恢复");
    if (action == "move") return QStringLiteral("移动");
    if (action == "purge") return QStringLiteral("刷新");
    return QString::fromStdString(action);
}

// Works in two passes, since the lines of different entries may be interleaved: the first collects
// what each entry left behind, the second judges the entries once all their lines are known.
RunResults results_from_reading(const JournalReading& reading, const QString& index_url) {
    RunResults out;
    const Json& header = reading.header;
    out.run.run_id = QString::fromStdString(journal_text(header, "run_id"));
    out.run.wikikey = QString::fromStdString(journal_text(header, "wikikey"));
    out.run.started = QString::fromStdString(journal_text(header, "started"));
    // Any mode other than "dry", a missing one included, is shown as a real run.
    const bool dry = journal_text(header, "mode") == "dry";
    out.run.mode = dry ? QStringLiteral("模拟运行") : QStringLiteral("正式运行");
    if (header.is_object() && header.contains("project") && header.at("project").is_object()) {
        const Json& project = header.at("project");
        // A numeric id is put into key form because check_results_project() later parses that text
        // back into a number.
        const auto id = project.find(record_key::kId);
        if (id != project.end() && id->is_number())
            out.run.project_id = project_id_key(id->get<double>());
        else
            out.run.project_id = QString::fromStdString(journal_text(project, record_key::kId));
        out.run.project_name = QString::fromStdString(journal_text(project, record_key::kName));
    }

    // Keeps the entries as they first appear in the journal; the map alone would sort them by id.
    std::vector<long long> order;
    std::map<long long, EntryLines> entries;
    for (const Json& line : reading.lines) {
        const std::string kind = journal_text(line, "kind");
        if (kind != "planned" && kind != "sent" && kind != "result") continue;
        const long long entry = line.value("entry", 0LL);
        // Whichever kind of line comes first creates the entry, so a write whose planned line is
        // lost still gets a row.
        auto [it, added] = entries.try_emplace(entry);
        if (added) order.push_back(entry);
        // A later line of the same kind replaces the earlier one: an error result followed by an
        // ok result ends as Done.
        if (kind == "planned") it->second.planned = line;
        if (kind == "sent") it->second.sent = true;
        if (kind == "result") it->second.result = line;
    }

    for (long long entry : order) {
        const EntryLines& e = entries[entry];
        ResultRow row;
        // A planned line lost to a cut or edited file: the answer still names the page.
        row.title = journal_text(e.planned, "title");
        if (row.title.empty()) row.title = journal_text(e.result, "title");
        row.action = write_action_text(e.planned);
        // Tested before the result, and both conditions are needed: a planned line in a dry run
        // with another status goes on to the branches below.
        if (dry && journal_text(e.planned, "status") == "dry") {
            row.status = Status::Skipped;
            row.info = "模拟运行：未发送。";
        } else if (e.result.is_object()) {
            fill_from_result(row, e, index_url);
        } else {
            // The run ended (was killed) before the answer was put down.
            row.status = Status::Failed;
            row.info = e.sent ? "已发送，但没有记录到服务器的答复（运行在收到答复前中断）。"
                              : "已计划，但没有记录到结果（运行在发送前中断）。";
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

Result<void> save_run_results(const RunResults& results, const QString& xlsx_path) {
    const QFileInfo info(xlsx_path);
    if (!QDir().mkpath(info.absolutePath()))
        return Failure{QStringLiteral("无法创建文件夹：%1")
                           .arg(QDir::toNativeSeparators(info.absolutePath()))};
    xlsx_out::Output output;
    QString error;
    if (!output.open(xlsx_path, &error)) return Failure{xlsx_out::failure(error).msg};

    xlsx_out::Sheet* sheet = output.add_sheet(to_qstring(kResultsSheet), &error);
    if (!sheet) return Failure{xlsx_out::failure(error).msg};
    sheet->header_row(0, std::vector<std::string>(std::begin(kHeaders), std::end(kHeaders)));
    std::uint32_t r = 1;
    for (const ResultRow& row : results.rows) {
        // Row 0 holds the titles, so at most kMaxRows - 1 writes fit; the loop stops there and
        // later ones are left out of the sheet.
        if (r >= xlsx_out::kMaxRows) break;
        // Texts stay texts: a title such as "2021-03-05" or "12" is no date or number.
        sheet->plain_text(r, 0, row.title);
        sheet->plain_text(r, 1, row.action.toStdString());
        sheet->plain_text(r, 2, row.status_text().toStdString());
        sheet->plain_text(r, 3, row.code);
        sheet->plain_text(r, 4, row.info);
        // Up to 15 digits fit a double exactly, so such ids can be stored as numbers; from 16
        // digits on the id stays text to keep its last digits. The digit check also means
        // std::stod has valid input.
        if (is_revision(row.revid) && row.revid.size() < 16)
            sheet->number(r, 5, std::stod(row.revid));
        else
            sheet->plain_text(r, 5, row.revid);
        sheet->text(r, 6, row.link);
        ++r;
    }
    sheet->auto_filter();

    sheet = output.add_sheet(to_qstring(kRunSheet), &error);
    if (!sheet) return Failure{xlsx_out::failure(error).msg};
    const std::pair<const char*, QString> pairs[] = {{kRunId, results.run.run_id},
                                                     {kProjectId, results.run.project_id},
                                                     {kProjectName, results.run.project_name},
                                                     {kWikikey, results.run.wikikey},
                                                     {kStarted, results.run.started},
                                                     {kMode, results.run.mode}};
    // This sheet has no title row, so its pairs start at row 0.
    r = 0;
    for (const auto& [key, value] : pairs) {
        sheet->plain_text(r, 0, key);
        sheet->plain_text(r, 1, value.toStdString());
        ++r;
    }
    // finish() has to come after both sheets are filled, and its result decides whether the save
    // succeeded.
    const SaveResult saved = output.finish();
    if (!saved.result) return Failure{saved.msg};
    return {};
}

namespace {

// A cell as text: texts as they are, numbers in their shortest form.
std::string cell_text(const CellRef& c) {
    switch (c.kind) {
        case CellKind::Text:
            return std::string(c.text);
        // A date is read through its number too, so an id cell that was given a date format is not
        // turned into a calendar date.
        case CellKind::Number:
        case CellKind::Date:
            return value_text(number_value(c.number));
        case CellKind::Boolean:
            return c.number != 0 ? "TRUE" : "FALSE";
        // Both give empty text. In the status column that matches no known word, so reading the
        // workbook fails there.
        case CellKind::Empty:
        case CellKind::Error:
            break;
    }
    return std::string();
}

// Matches the whole word and leaves *status untouched when none fits; the caller trims the text
// first.
bool status_of(const QString& text, Status* status) {
    static const std::pair<const char*, Status> table[] = {{"完成", Status::Done},
                                                           {"无改动", Status::Unchanged},
                                                           {"跳过", Status::Skipped},
                                                           {"失败", Status::Failed},
                                                           {"冲突", Status::Conflict}};
    for (const auto& [name, s] : table)
        if (text == to_qstring(name)) {
            *status = s;
            return true;
        }
    return false;
}

}  // namespace

// Returns the complete workbook or a failure, with no partial rows. Both sheets are located before
// either is read, and the run sheet is read first. Messages tell a file that cannot be read from
// one that is not a results workbook.
Result<RunResults> read_run_results(const QString& xlsx_path) {
    const QString shown = QDir::toNativeSeparators(xlsx_path);
    WorkbookResult book = open_workbook(xlsx_path);
    if (!book)
        return Failure{QStringLiteral("无法读取运行结果文件 %1：%2").arg(shown, book.error())};
    auto not_results = [&](const QString& why) {
        return Failure{QStringLiteral("%1 不是运行结果文件：%2").arg(shown, why)};
    };
    const std::vector<QString>& names = (*book)->sheet_names();
    auto index_of = [&](const char* name) -> int {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == to_qstring(name)) return static_cast<int>(i);
        return -1;
    };
    const int results_index = index_of(kResultsSheet);
    const int run_index = index_of(kRunSheet);
    if (results_index < 0)
        return not_results(QStringLiteral("缺少工作表“%1”。").arg(to_qstring(kResultsSheet)));
    if (run_index < 0)
        return not_results(QStringLiteral("缺少工作表“%1”。").arg(to_qstring(kRunSheet)));

    RunResults out;
    // Used for both sheets and refilled by each spread() call, so take what you need from a row
    // before moving to the next.
    std::vector<CellRef> cells;
    {
        SheetGrid grid;
        if (auto read = (*book)->read_sheet(static_cast<std::size_t>(run_index), grid); !read)
            return Failure{QStringLiteral("无法读取运行结果文件 %1：%2").arg(shown, read.error())};
        std::map<QString, QString> values;
        for (const auto& row : grid.rows()) {
            grid.spread(row, 2, cells);
            // The key is trimmed but the value is kept as it stands. If a key occurs twice, the
            // lower row wins.
            values[QString::fromStdString(cell_text(cells[0])).trimmed()] =
                QString::fromStdString(cell_text(cells[1]));
        }
        for (const char* key : {kRunId, kProjectId, kWikikey})
            if (!values.count(to_qstring(key)))
                return not_results(QStringLiteral("工作表“%1”中缺少“%2”。")
                                       .arg(to_qstring(kRunSheet), to_qstring(key)));
        out.run.run_id = values[to_qstring(kRunId)];
        out.run.project_id = values[to_qstring(kProjectId)];
        // operator[] adds an empty string for a missing key, which is how the optional fields come
        // back empty.
        out.run.project_name = values[to_qstring(kProjectName)];
        out.run.wikikey = values[to_qstring(kWikikey)];
        out.run.started = values[to_qstring(kStarted)];
        out.run.mode = values[to_qstring(kMode)];
    }

    SheetGrid grid;
    if (auto read = (*book)->read_sheet(static_cast<std::size_t>(results_index), grid); !read)
        return Failure{QStringLiteral("无法读取运行结果文件 %1：%2").arg(shown, read.error())};
    const auto& rows = grid.rows();
    bool header_seen = false;
    for (const auto& row : rows) {
        grid.spread(row, kColumns, cells);
        if (!header_seen) {
            // The header is the first row, column for column.
            if (row.index != 0)
                return not_results(
                    QStringLiteral("工作表“%1”缺少标题行。").arg(to_qstring(kResultsSheet)));
            // Titles must match exactly, without trimming, so swapped or renamed columns are
            // refused instead of being read into the wrong fields.
            for (int c = 0; c < kColumns; ++c)
                if (cell_text(cells[c]) != kHeaders[c])
                    return not_results(QStringLiteral("工作表“%1”的第%2列应为“%3”。")
                                           .arg(to_qstring(kResultsSheet))
                                           .arg(c + 1)
                                           .arg(to_qstring(kHeaders[c])));
            header_seen = true;
            continue;
        }
        ResultRow r;
        r.title = cell_text(cells[0]);
        r.action = QString::fromStdString(cell_text(cells[1]));
        // Trimmed so that stray spaces around a status typed by hand do matter to nobody. An
        // unknown word fails the whole read, and the message adds 1 to the zero-based index: index
        // 4 is reported as row 5.
        const QString status = QString::fromStdString(cell_text(cells[2])).trimmed();
        if (!status_of(status, &r.status))
            return Failure{QStringLiteral("运行结果文件 %1 第%2行的状态“%3”无法识别。")
                               .arg(shown)
                               .arg(row.index + 1)
                               .arg(status)};
        r.code = cell_text(cells[3]);
        r.info = cell_text(cells[4]);
        r.revid = cell_text(cells[5]);
        r.link = cell_text(cells[6]);
        out.rows.push_back(std::move(r));
    }
    // Catches a sheet with no rows at all. One with just the title row is valid and gives an empty
    // result list.
    if (!header_seen)
        return not_results(QStringLiteral("工作表“%1”缺少标题行。").arg(to_qstring(kResultsSheet)));
    return out;
}

// The id arrives as text and is parsed back, so the comparison is between numbers. Text that gives
// no id is refused, even when the record has no id either; wiki keys are compared without regard
// to case.
Result<void> check_results_project(const ResultRun& run, const ProjectRecord& record) {
    const std::optional<double> id = project_id_from_key(run.project_id);
    const QString own_id = record.id() ? project_id_key(*record.id()) : QString();
    if (id && record.id() && *id == *record.id() &&
        run.wikikey.compare(record.wikikey(), Qt::CaseInsensitive) == 0)
        return {};
    return Failure{QStringLiteral("运行结果文件属于项目“%1”（编号 %2，维基 %3），"
                                  "与当前项目“%4”（编号 %5，维基 %6）不符，不能使用。")
                       .arg(run.project_name, run.project_id, run.wikikey, record.name(), own_id,
                            record.wikikey())};
}

Result<void> write_run_results(const QString& journal_path, const QString& xlsx_path) {
    Result<JournalReading> reading = read_journal_file(journal_path);
    if (!reading) return Failure{reading.error()};
    const QString wikikey = QString::fromStdString(journal_text(reading->header, "wikikey"));
    // The address comes from the current program settings, not from the journal. Without a wiki
    // key it stays empty, and the workbook is still written, with its link column empty.
    const QString index_url =
        wikikey.isEmpty() ? QString() : ProgramSettings::current().index_url(wikikey);
    Result<void> saved = save_run_results(results_from_reading(*reading, index_url), xlsx_path);
    if (!saved)
        return Failure{QStringLiteral("无法保存运行结果 %1：%2")
                           .arg(QDir::toNativeSeparators(xlsx_path), saved.error())};
    return {};
}

}  // namespace zelvo
