/*
 * Turns a dry run's journal into a plan of writes and matches a journal header against a project.
 * A reading is first accepted by its header, then its planned lines become entries one by one,
 * their kind taken from the action and, for edits, from what the line says of the page. The plan
 * holds its own copies of the header and lines, so it can outlive the reading. The project check
 * needs a header alone, not a plan.
 */
#include "journal/run_plan.h"

#include <optional>

#include "app/app_settings.h"
#include "app/stored_keys.h"
#include "project/project_record.h"

namespace zelvo {
namespace {

using Json = RunJournal::Json;

QString header_text(const Json& header, const char* key) {
    return QString::fromStdString(journal_text(header, key));
}

QString project_field(const Json& header, const char* key) {
    if (!header.is_object() || !header.contains("project")) return QString();
    return QString::fromStdString(journal_text(header.at("project"), key));
}

// The line must be a JSON object, since value() throws on anything else. An action not listed
// below keeps Kind::Other.
PlanEntry entry_of(const Json& line) {
    PlanEntry e;
    e.planned = line;
    e.entry = line.value("entry", 0LL);
    e.action = journal_text(line, "action");
    e.title = journal_text(line, "title");
    e.target = journal_text(line, "target");
    e.summary = journal_text(line, "summary");
    // A hand-edited plan leaves an entry out with "skip": true.
    e.ticked = !(line.contains("skip") && line.at("skip") == true);
    if (e.action == "edit") {
        e.has_text = line.contains("text") && line.at("text").is_string();
        e.text_changed = e.has_text && sha1_hex(line.at("text").get<std::string>()) !=
                                           journal_text(line, "text_sha1");
        if (e.has_text) e.text = line.at("text").get<std::string>();
        // An explicit null marks the page as absent. With no current_revid field at all,
        // page_missing stays false and the edit is judged by its hashes.
        e.page_missing = line.contains("current_revid") && line.at("current_revid").is_null();
        e.current_known = line.contains("current_text") && line.at("current_text").is_string();
        if (e.current_known) {
            e.current_text = line.at("current_text").get<std::string>();
            e.current_revid = journal_text(line, "current_revid");
        }
        // The order of these tests matters: the text comes before the page, so an edit without
        // text is a Purge even when current_revid is null.
        if (!e.has_text) {
            e.kind = PlanEntry::Kind::Purge;  // a blank edit
        } else if (e.page_missing) {
            e.kind = PlanEntry::Kind::Create;
        } else if (line.contains("current_sha1") &&
                   journal_text(line, "current_sha1") == stored_text_sha1(line)) {
            e.kind = PlanEntry::Kind::Unchanged;
        } else {
            // Also reached when the line has no current_sha1: with no hash to compare, the edit
            // counts as a change.
            e.kind = PlanEntry::Kind::Modify;
        }
    } else if (e.action == "delete") {
        e.kind = PlanEntry::Kind::Delete;
    } else if (e.action == "undelete") {
        e.kind = PlanEntry::Kind::Restore;
    } else if (e.action == "move") {
        e.kind = PlanEntry::Kind::Move;
    } else if (e.action == "upload") {
        e.kind = PlanEntry::Kind::Upload;
    } else if (e.action == "purge") {
        e.kind = PlanEntry::Kind::Purge;
    }
    return e;
}

}  // namespace

QString PlanEntry::kind_text() const {
    switch (kind) {
        case Kind::Create:
            return QStringLiteral("新建");
        case Kind::Modify:
            return QStringLiteral("修改");
        case Kind::Unchanged:
            return QStringLiteral("无改动");
        case Kind::Delete:
            return QStringLiteral("删除");
        case Kind::Restore:
            return QStringLiteral("恢复");
        case Kind::Move:
            return QStringLiteral("移动");
        case Kind::Upload:
            return QStringLiteral("上传");
        case Kind::Purge:
            return QStringLiteral("刷新");
        case Kind::Other:
            break;
    }
    return QStringLiteral("其他");
}

QString RunPlan::run_id() const { return header_text(header, "run_id"); }
QString RunPlan::project_id() const { return project_field(header, record_key::kId); }
QString RunPlan::project_name() const { return project_field(header, record_key::kName); }
QString RunPlan::wikikey() const { return header_text(header, "wikikey"); }

Result<RunPlan> plan_from_reading(const JournalReading& reading) {
    if (!reading.header.is_object())
        return Failure{QStringLiteral("这不是运行记录：第一行不是运行的开头。")};
    if (journal_text(reading.header, "mode") != "dry")
        return Failure{QStringLiteral("运行记录 %1 不是模拟运行，没有可应用的计划。")
                           .arg(header_text(reading.header, "run_id"))};
    RunPlan plan;
    plan.header = reading.header;
    // Unreadable lines do not fail the plan but are handed on with it. A dry run that planned
    // nothing gives an empty plan, not a failure.
    plan.bad = reading.bad;
    for (const Json& line : reading.of_kind("planned")) {
        // Only what the dry run stopped unsent is part of the plan.
        if (journal_text(line, "status") != "dry") continue;
        plan.entries.push_back(entry_of(line));
    }
    return plan;
}

Result<RunPlan> read_plan_file(const QString& path) {
    Result<JournalReading> reading = read_journal_file(path);
    if (!reading) return Failure{reading.error()};
    return plan_from_reading(*reading);
}

// Unticked entries are passed over, as their text is not to be sent. The title goes in with the
// last arg(), so a "%1" inside it is not taken for a place to fill.
QStringList changed_text_lines(const RunPlan& plan) {
    QStringList out;
    for (const PlanEntry& e : plan.entries)
        if (e.ticked && e.text_changed)
            out << QStringLiteral(
                       "计划第 %1 项 [[%2]] 的文本与模拟运行时记录的 SHA-1 不符，"
                       "文本在模拟运行后被改过。")
                       .arg(e.entry)
                       .arg(QString::fromStdString(e.title));
    return out;
}

Result<void> check_same_project(const RunJournal::Json& header, const ProjectRecord& record) {
    // Ids are fractions: compared as numbers, shown as the settings name them.
    std::optional<double> id;
    if (header.is_object() && header.contains("project") && header.at("project").is_object()) {
        const Json& project = header.at("project");
        if (project.contains(record_key::kId) && project.at(record_key::kId).is_number())
            id = project.at(record_key::kId).get<double>();
    }
    const QString shown_id = id ? project_id_key(*id) : project_field(header, record_key::kId);
    const QString name = project_field(header, record_key::kName);
    const QString wiki = header_text(header, "wikikey");
    const QString own_id = record.id() ? project_id_key(*record.id()) : QString();
    // Both ids must be present, so a header without a numeric id is refused even if the record has
    // none either. With id 0.25 on both sides, wiki keys "Abc" and "abc" match; id 0.26 on one
    // side does not.
    if (id && record.id() && *id == *record.id() &&
        wiki.compare(record.wikikey(), Qt::CaseInsensitive) == 0)
        return {};
    // A single arg() call fills all the places in one pass, so a project name containing "%2"
    // stays as it is.
    return Failure{QStringLiteral("该文件属于项目“%1”（编号 %2，维基 %3），"
                                  "与当前项目“%4”（编号 %5，维基 %6）不符，不能使用。")
                       .arg(name, shown_id, wiki, record.name(), own_id, record.wikikey())};
}

}  // namespace zelvo
