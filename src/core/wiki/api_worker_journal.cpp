// The write seam: every write passes call_api here. The journal puts a
// write down before it is sent and when its answer came, the write gate
// holds back what an earlier run did, and a dry run stops it unsent.
#include <QFile>

#include "text/qt_text.h"
#include "wiki/api_worker.h"
#include "wiki/mirror_file.h"
#include "wiki/page_batch_reader.h"

namespace zelvo {
namespace {

using JJson = RunJournal::Json;

// Fields kept as they are; texts and files are kept by SHA-1 and length,
// the token and the request's plumbing not at all.
bool plain_field(const std::string& key) {
    return key != "token" && key != "assert" && key != "format" && key != "maxlag" &&
           key != "text" && key != "appendtext" && key != "file" && key != "action";
}

std::string text_field(const Json& params, const char* key) {
    return params.contains(key) ? field_text(params.at(key)) : std::string();
}

// The bytes of a file part [name, bytes, type].
std::string file_bytes(const Json& part) {
    if (!part.is_array() || part.size() != 3) return std::string();
    if (part[1].is_binary()) {
        const auto& bin = part[1].get_binary();
        return std::string(bin.begin(), bin.end());
    }
    return field_text(part[1]);
}

}  // namespace

JJson ApiWorker::write_plan(const WorkItem& item) {
    static const Json none = Json::object();
    const Json& params = item.has("params") ? item.data.at("params") : none;
    const std::string action = text_field(params, "action");
    JJson plan = {{"action", action}};
    std::string title = text_field(params, "title");
    if (action == "move") title = text_field(params, "from");
    if (action == "upload" || action == "filerevert")
        title = "文件:" + text_field(params, "filename");
    if (action == "purge") title = text_field(params, "titles");
    plan["title"] = title;
    for (auto it = params.begin(); it != params.end(); ++it)
        if (plain_field(it.key())) plan["fields"][it.key()] = field_text(it.value());
    for (const char* key : {"text", "appendtext"}) {
        if (!params.contains(key)) continue;
        const std::string text = field_text(params.at(key));
        plan[std::string(key) + "_sha1"] = sha1_hex(text);
        plan[std::string(key) + "_length"] = text.size();
        // What a resume or undo finds on the wiki when the edit landed.
        if (key == std::string("text")) {
            const std::string stored = wiki_stored_text(text);
            if (stored != text) plan["stored_sha1"] = sha1_hex(stored);
        }
    }
    // The mirror file the edit updates, so that whoever takes the edit back
    // can take the file's copy back too.
    if (action == "edit" && !item.str("filepath").empty()) plan["mirror"] = item.str("filepath");
    if (params.contains("baserevid")) plan["base_revid"] = text_field(params, "baserevid");
    if (action == "upload") {
        const std::string bytes = params.contains("file") ? file_bytes(params.at("file")) : "";
        plan["file_sha1"] = sha1_hex(bytes);
        plan["file_length"] = bytes.size();
        const std::string path = item.str("img_path");
        if (!path.empty()) plan["file_path"] = path;
    }
    if (action == "filerevert" && !item.str("file_sha1").empty())
        plan["file_sha1"] = item.str("file_sha1");
    if (action == "move") plan["target"] = text_field(params, "to");
    std::string reason =
        params.contains("summary") ? text_field(params, "summary") : text_field(params, "reason");
    if (reason.empty()) reason = text_field(params, "comment");
    if (!reason.empty()) plan["summary"] = reason;
    return plan;
}

bool ApiWorker::gate_holds_back(WorkItem& item) {
    const JJson plan = write_plan(item);
    WriteGate::Ask ask = [this](const JJson& query) -> std::optional<JJson> {
        WorkItem read;
        read.set_kind(WorkItem::RequestKind::Get);
        read.data["params"] = Json(query);
        if (!call_api_attempts(read, 0, 0, nullptr) || !result_) return std::nullopt;
        return JJson(*result_);
    };
    WriteGate::ReadStates states =
        [this](const std::vector<std::string>& titles) -> std::optional<std::vector<JJson>> {
        PageBatchReader reader(*this, read_batch_size());
        reader.set_state_read("info|revisions", "ids|user|sha1|timestamp");
        std::vector<JJson> out;
        out.reserve(titles.size());
        const bool complete = reader.read(titles, false, [&out](PageRead& p) {
            JJson rec = {{"title", p.key}};
            rec["read"] = p.state == PageRead::State::Found     ? "found"
                          : p.state == PageRead::State::Missing ? "missing"
                          : p.state == PageRead::State::Invalid ? "invalid"
                                                                : "failed";
            if (!p.record.is_null()) rec["page"] = JJson(p.record);
            out.push_back(std::move(rec));
        });
        if (!complete) return std::nullopt;
        return out;
    };
    WriteGate::Decision decision = write_gate_->before_write(plan, ask, states);
    if_done_already_ = std::move(decision.if_done_already);
    if (decision.verdict == WriteGate::Decision::Verdict::Send) return false;
    // A conflict ends as a failed write that was not sent.
    item_skipped_ = decision.verdict == WriteGate::Decision::Verdict::Skip;
    item_done_before_ = item_skipped_ && decision.journal_result.is_object() &&
                        journal_text(decision.journal_result, "status") == "done_before";
    // Nothing went out: the pause between writes is not owed (a resumed
    // run passes over what was done at once).
    item.data["nosleep"] = true;
    // An edit done before holds its text on the wiki: its mirror file says
    // so, as it would have after the answer, and the next run compares with it.
    const bool done = journal_text(decision.journal_result, "status") == "done_before";
    if (done && plan.value("action", std::string()) == "edit" && item.params().contains("text") &&
        !item.str("filepath").empty()) {
        try {
            save_file(item.qstr("filepath"), to_qstring(field_text(item.params().at("text"))));
        } catch (const std::exception&) {
            // Without the copy the next run sends the page once more.
        }
    }
    if (journal_ && !decision.journal_result.is_null()) {
        const long long entry = journal_->planned(plan);
        journal_->result(entry, std::move(decision.journal_result));
    }
    if (!decision.log_line.isEmpty()) {
        const bool was = notice();
        set_notice(true);
        log_message(decision.log_line);
        set_notice(was);
    }
    return true;
}

void ApiWorker::plan_dry_write(WorkItem& item) {
    item_dry_ = true;
    JJson plan = write_plan(item);
    plan["status"] = "dry";
    // A plan is reviewed and applied from its journal: it keeps the texts.
    if (item.params().contains("text")) plan["text"] = text_field(item.params(), "text");
    const std::string action = plan.value("action", std::string());
    const std::string title = plan.value("title", std::string());
    const bool blank_edit = action == "edit" && item.params().contains("appendtext") &&
                            text_field(item.params(), "appendtext").empty();
    if (action == "edit") {
        // What the edit would rest on: the read it was made from, or a read now.
        PageRevision read;
        if (resting_read_) {
            read = *resting_read_;
        } else {
            const bool was = notice();
            set_notice(false);
            read = fetch_revision(title);
            set_notice(was);
        }
        if (read.state == PageRevision::State::Found) {
            plan["current_revid"] = read.baserevid;
            plan["current_sha1"] = sha1_hex(read.text);
            plan["current_length"] = read.text.size();
            plan["current_text"] = read.text;
        } else if (read.state == PageRevision::State::Missing) {
            plan["current_revid"] = nullptr;  // the page does not exist
        } else {
            plan["current_read_failed"] = true;
        }
    }
    if (journal_) journal_->planned(std::move(plan));

    QString line;
    const QString shown = to_qstring(title);
    if (blank_edit || action == "purge") {
        line = QStringLiteral("[[%1]] 模拟运行：将刷新缓存（未发送）。").arg(shown);
    } else if (action == "edit") {
        line = QStringLiteral("[[%1]] 模拟运行：将修改（未发送）。").arg(shown);
    } else if (action == "upload") {
        line = QStringLiteral("[[%1]] 模拟运行：将上传（未发送）。").arg(shown);
    } else if (action == "delete") {
        line = QStringLiteral("[[%1]] 模拟运行：将删除（未发送）。").arg(shown);
    } else if (action == "undelete") {
        line = QStringLiteral("[[%1]] 模拟运行：将恢复（未发送）。").arg(shown);
    } else if (action == "filerevert") {
        line = QStringLiteral("[[%1]] 模拟运行：将回退到之前的版本（未发送）。").arg(shown);
    } else if (action == "move") {
        line = QStringLiteral("模拟运行：将把[[%1]]移动到[[%2]]（未发送）。")
                   .arg(shown, to_qstring(text_field(item.params(), "to")));
    }
    // A write made inside a hidden read (a blank edit) still shows its line.
    const bool was = notice();
    set_notice(true);
    log_message(line);
    set_notice(was);
}

void ApiWorker::journal_result(long long entry, const std::string& action, bool ok,
                               std::uint64_t answers_before, int attempts) {
    JJson line = JJson::object();
    const bool answered = answers_ != answers_before && result_ && result_->is_object();
    if (attempts == 0) {
        line["status"] = "not_sent";
    } else if (ok && !handled_error_.is_null()) {
        // The wiki refused this request and the item's hook made the write
        // another way (a move over an existing page: delete, then move
        // again), journaled as writes of their own.
        line["status"] = "error";
        line["code"] = text_field(handled_error_, "code");
        line["info"] = text_field(handled_error_, "info");
        line["handled"] = true;
    } else if (answered && result_->contains("error")) {
        const Json& error = result_->at("error");
        line["status"] = "error";
        line["code"] = text_field(error, "code");
        line["info"] = text_field(error, "info");
        // An error the item's hook dealt with (a move over an existing page).
        if (ok) line["handled"] = true;
    } else if (answered && ok) {
        line["status"] = "ok";
        const std::string key = action == "purge" ? "" : action;
        if (!key.empty() && result_->contains(key) && result_->at(key).is_object()) {
            const Json& a = result_->at(key);
            for (const char* k : {"result", "newrevid", "oldrevid", "nochange", "logid", "revid",
                                  "pageid", "title", "filename", "to"})
                if (a.contains(k)) line[k] = a.at(k);
        }
    } else {
        // A request cut off by the stop may still have been carried out:
        // its outcome is unknown, and a resume or undo looks it up.
        line["status"] = !stop_requested_ ? "failed" : last_answer_lost_ ? "unknown" : "stopped";
        const QString why = last_failure();
        if (!why.isEmpty()) line["info"] = why.toStdString();
    }
    line["attempts"] = attempts;
    journal_->result(entry, std::move(line));
}

bool ApiWorker::call_api(WorkItem& item, int n) {
    // The one seam of writes: a dry run stops them here, a journal records
    // them around their attempts.
    if (!journal_ && !dry_run_ && !write_gate_) return call_api_attempts(item, n, 0, nullptr);
    if (!item.params().is_object()) return call_api_attempts(item, n, 0, nullptr);
    const std::string action = WorkItem::api_action_of(item.params());
    if (!is_write_action(action)) return call_api_attempts(item, n, 0, nullptr);
    // Nothing goes out once stopped or halted; the attempts say so as usual.
    if (stop_requested_ || halted()) return call_api_attempts(item, n, 0, nullptr);
    if (journal_ && !journal_->intact()) return journal_broken();
    if_done_already_ = nullptr;
    done_already_ = false;
    if (write_gate_ && gate_holds_back(item)) return false;
    if (dry_run_) {
        plan_dry_write(item);
        return false;
    }
    if (!journal_) return call_api_attempts(item, n, 0, nullptr);
    const long long entry = journal_->planned(write_plan(item));
    if (!journal_->intact()) return journal_broken();
    const std::uint64_t answers_before = answers_;
    // Counted here, not in a member: an error hook may send writes of its own.
    int attempts = 0;
    bool ok = false;
    // The error a hook dealt with belongs to this request, not to the
    // writes the hook sent (each of which has its own).
    const Json outer_handled = std::exchange(handled_error_, Json());
    try {
        ok = call_api_attempts(item, n, entry, &attempts);
    } catch (const std::exception& e) {
        handled_error_ = outer_handled;
        // The request went out; its answer could not be read.
        journal_->result(
            entry,
            RunJournal::Json{{"status", "failed"}, {"info", e.what()}, {"attempts", attempts}});
        throw;
    }
    if (done_already_) {
        RunJournal::Json line = if_done_already_;
        line["answer_code"] = result_ ? field_text(result_->at("error").at("code")) : std::string();
        line["attempts"] = attempts;
        journal_->result(entry, std::move(line));
        return false;
    }
    journal_result(entry, action, ok, answers_before, attempts);
    handled_error_ = outer_handled;
    return ok;
}

bool ApiWorker::journal_broken() {
    if (journal_->claim_failure_report()) {
        log_error(
            QStringLiteral("运行记录无法写入（磁盘已满或运行记录文件不可写），为免发出没有记录的修"
                           "改，运行停止。"));
        if (runner_link_) runner_link_->halt_run();
    }
    return false;
}

}  // namespace zelvo
