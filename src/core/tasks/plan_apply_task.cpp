#include "tasks/plan_apply_task.h"

#include <QFile>
#include <QFileInfo>

#include "app/stored_keys.h"
#include "journal/run_plan.h"
#include "project/project_record.h"
#include "tasks/mirror_paths.h"
#include "tasks/task_context.h"
#include "text/qt_text.h"
#include "wiki/wiki_client.h"

namespace zelvo {
namespace {

// Uploads hold their checked bytes while queued; past this many the apply
// waits for the pool before reading more files.
constexpr qint64 kUploadBytesQueued = 64LL * 1024 * 1024;

// Where an edit was planned to rest on its read; the apply rests on the
// plan's read instead.
const char* const kBaseFields[] = {"baserevid", "basetimestamp", "starttimestamp", "nocreate",
                                   "createonly"};

std::string planned_text(const Json& planned, const char* key) {
    if (!planned.is_object() || !planned.contains(key)) return std::string();
    return field_text(planned.at(key));
}

// The request's fields as the plan keeps them, with the action.
Json planned_params(const PlanEntry& e) {
    Json params = Json::object();
    params["action"] = e.action;
    if (e.planned.contains("fields") && e.planned.at("fields").is_object()) {
        const Json& fields = e.planned.at("fields");
        for (auto it = fields.begin(); it != fields.end(); ++it)
            params[it.key()] = field_text(it.value());
    }
    return params;
}

WorkItem write_item(const PlanEntry& e, const char* type, Json params) {
    WorkItem item;
    item.data["action"] = e.action;
    item.data["type"] = type;
    // The worker's lines name the page (a purge's answer names its own).
    if (e.action != "purge") item.data["title"] = e.title;
    item.data["params"] = std::move(params);
    return item;
}

// An edit with the plan's whole text, resting on the plan's read; a
// conflict is said here and ends the item without the usual error line.
Result<WorkItem> text_edit(const PlanEntry& e, const ProjectRecord& record, RunnerLink* link) {
    if (!e.page_missing && (!e.current_known || e.current_revid.empty()))
        return Failure{
            QStringLiteral("[[%1]] 计划时未能读取该页面，无法确认计划后是否被修改，未发送。")
                .arg(to_qstring(e.title))};
    Json params = planned_params(e);
    for (const char* key : kBaseFields) params.erase(key);
    params["text"] = e.text;
    if (e.page_missing) {
        params["createonly"] = "1";
    } else {
        // A text made from an earlier read than the plan's own (a replace
        // reads its pages in batches first) rests on that earlier read: a
        // page changed in between is then a conflict, not overwritten.
        const std::string base = planned_text(e.planned, "base_revid");
        params["baserevid"] = base.empty() ? e.current_revid : base;
        params["nocreate"] = "1";
    }
    WorkItem item = write_item(e, "files", std::move(params));
    // The mirror file the dry run would have updated gets the text once it
    // is on the wiki.
    const QString mirror = to_qstring(planned_text(e.planned, "mirror"));
    if (is_project_mirror(record, mirror)) item.data["filepath"] = mirror.toStdString();
    const QString title = to_qstring(e.title);
    const bool creating = e.page_missing;
    item.onerror = [link, title, creating](WorkItem&, const Json& error) {
        const std::string code = planned_text(error, "code");
        if (code == "editconflict") {
            link->log(QStringLiteral("[[%1]] 冲突：计划后页面已被修改，未覆盖。").arg(title));
            return true;
        }
        if (creating && code == "articleexists") {
            link->log(QStringLiteral("[[%1]] 冲突：计划后页面已被创建，未覆盖。").arg(title));
            return true;
        }
        return false;
    };
    return item;
}

// A blank edit: the plan keeps only the (empty) appended text's digest.
Result<WorkItem> blank_edit(const PlanEntry& e) {
    if (planned_text(e.planned, "appendtext_sha1") != sha1_hex(std::string()))
        return Failure{
            QStringLiteral("[[%1]] 计划中没有该修改的完整内容，未发送。").arg(to_qstring(e.title))};
    Json params = planned_params(e);
    params["appendtext"] = "";
    return write_item(e, "files", std::move(params));
}

// An upload of the file the plan named, as long as it is still the file
// planned; the bytes checked are the bytes sent.
Result<WorkItem> file_upload(const PlanEntry& e, const ProjectRecord& record) {
    const QString path = to_qstring(planned_text(e.planned, "file_path"));
    if (path.isEmpty())
        return Failure{QStringLiteral("[[%1]] 计划中没有上传文件的位置，无法核对，未上传。")
                           .arg(to_qstring(e.title))};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("[[%1]] 上传文件无法读取，未上传：%2（%3）")
                           .arg(to_qstring(e.title), path, file.errorString())};
    const QByteArray bytes = file.readAll();
    if (sha1_hex(bytes) != planned_text(e.planned, "file_sha1"))
        return Failure{QStringLiteral("[[%1]] 上传文件在计划后已被改变（SHA-1 不符），未上传：%2")
                           .arg(to_qstring(e.title), path)};
    Json params = planned_params(e);
    params["text"] = planned_text(e.planned, "text");
    params["file"] =
        Json::array({"images", Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
                     "image/" + QFileInfo(path).suffix().toLower().toStdString()});
    WorkItem item = write_item(e, "files", std::move(params));
    item.data["title"] = planned_params(e).value("filename", std::string());
    item.data["overwrite"] = record.flag(record_key::kUploadOverwrite);
    item.data["keepfile"] = record.flag(record_key::kUploadKeepfile);
    item.data["img_path"] = path.toStdString();
    return item;
}

Result<WorkItem> item_of(const PlanEntry& e, const ProjectRecord& record, RunnerLink* link) {
    switch (e.kind) {
        case PlanEntry::Kind::Create:
        case PlanEntry::Kind::Modify:
            return text_edit(e, record, link);
        case PlanEntry::Kind::Purge:
            if (e.action == "edit") return blank_edit(e);
            // A purge goes out as the facade's own purge does: a plain form.
            return write_item(e, "params", planned_params(e));
        case PlanEntry::Kind::Delete:
        case PlanEntry::Kind::Restore:
        case PlanEntry::Kind::Move:
            return write_item(e, "files", planned_params(e));
        case PlanEntry::Kind::Upload:
            return file_upload(e, record);
        case PlanEntry::Kind::Unchanged:
        case PlanEntry::Kind::Other:
            break;
    }
    return Failure{QStringLiteral("[[%1]] 无法识别的计划条目（%2），未发送。")
                       .arg(to_qstring(e.title), to_qstring(e.action))};
}

}  // namespace

RunJournal::Json apply_header_extra(const RunPlan& plan) {
    return {{"kind", "apply"}, {"plan_run_id", plan.run_id().toStdString()}};
}

bool apply_plan(TaskContext& ctx, const ProjectRecord& record, const RunPlan& plan) {
    WikiClient& wiki = ctx.wiki();
    // One worker: the entries go out in the plan's order (a move before the
    // edit of its new title).
    wiki.set_thread_number(1);
    ctx.progress_set_max(static_cast<int>(plan.entries.size()));
    ctx.log(QStringLiteral("应用计划 %1：共 %2 项。")
                .arg(plan.run_id())
                .arg(static_cast<qulonglong>(plan.entries.size())));
    qint64 queued_bytes = 0;
    for (const PlanEntry& e : plan.entries) {
        if (ctx.stopped()) return false;
        if (!e.ticked) {
            ctx.log(QStringLiteral("[[%1]] 未勾选，跳过。").arg(to_qstring(e.title)));
            ctx.count(ItemOutcome::Skipped);
            ctx.progress_plus();
            continue;
        }
        if (e.kind == PlanEntry::Kind::Unchanged) {
            ctx.log(QStringLiteral("[[%1]] 无改动，不发送。").arg(to_qstring(e.title)));
            ctx.count(ItemOutcome::Unchanged);
            ctx.progress_plus();
            continue;
        }
        Result<WorkItem> item = item_of(e, record, &ctx.link());
        if (!item) {
            ctx.log(item.error());
            ctx.count(ItemOutcome::Failed);
            ctx.progress_plus();
            continue;
        }
        if (e.kind == PlanEntry::Kind::Upload)
            queued_bytes += static_cast<qint64>(item->params().at("file")[1].get_binary().size());
        wiki.submit_write(std::move(*item));
        if (queued_bytes > kUploadBytesQueued) {
            wiki.wait_threads();
            queued_bytes = 0;
        }
    }
    wiki.wait_threads();
    return !ctx.stopped();
}

}  // namespace zelvo
