// The operations of the work items that sign in and write, one per `action`.
#include <QFile>

#include <stdexcept>

#include "text/qt_text.h"
#include "wiki/api_worker.h"
#include "wiki/mirror_file.h"

namespace zelvo {

// Wraps each value as the [null, value] pair that marks a plain form field in multipart params.
Json ApiWorker::files_params(std::initializer_list<std::pair<const char*, std::string>> fields) {
    Json p = Json::object();
    for (const auto& f : fields) p[f.first] = Json::array({nullptr, f.second});
    return p;
}

// ----------------------------------------------------- sign-in and rights

bool ApiWorker::login(WorkItem& item) {
    // The login token comes first, since each way of signing in below sends it back. Neither
    // request is a write action, so call_api keeps both out of the journal, and the password with
    // them.
    WorkItem token_request;
    token_request.set_kind(WorkItem::RequestKind::Form);
    token_request.data["params"] = {{"action", "query"}, {"meta", "tokens"}, {"type", "login"}};
    if (!call_api(token_request)) return false;
    // call_api's true rules out an `error` here, but an answer without the token still throws.
    const std::string token = result_->at("query").at("tokens").at("logintoken").get<std::string>();

    const std::string mode = item.str("mode");
    WorkItem request;
    request.set_kind(WorkItem::RequestKind::Multipart);
    if (mode == "bot") {
        // A bot password signs in only through action=login. Plain-text
        // errors carry the message's code beside its text.
        request.data["params"] = files_params({{"action", "login"},
                                               {"lgname", item.str("lgname")},
                                               {"lgpassword", item.str("lgpassword")},
                                               {"lgtoken", token},
                                               {"errorformat", "plaintext"}});
    } else if (mode == "continue") {
        // The next step of a sign-in that asked for more (a two-step code).
        request.data["params"] = files_params({{"action", "clientlogin"},
                                               {"logintoken", token},
                                               {"logincontinue", "1"},
                                               {"OATHToken", item.str("oathtoken")}});
    } else {
        request.data["params"] = files_params({{"action", "clientlogin"},
                                               {"logintoken", token},
                                               {"username", item.str("lgname")},
                                               {"password", item.str("lgpassword")},
                                               {"loginreturnurl", item.str("loginreturnurl")},
                                               {"rememberMe", "1"}});
    }
    // True says only that the answer carried no `error`; whether the sign-in succeeded or asks for
    // another step is in result_ for the caller.
    return call_api(request);
}

bool ApiWorker::zelvouserinfo(WorkItem& item) { return call_api(item); }
bool ApiWorker::check_usergroups(WorkItem& item) { return call_api(item); }
bool ApiWorker::get_edit_token(WorkItem& item) { return call_api(item); }

// ------------------------------------------------------------ page writes

bool ApiWorker::edit(WorkItem& item) {
    // False also covers a write held back by the gate or only planned in a dry run, so no error is
    // logged here.
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    // A conflict that edit_resting_on's hook dealt with arrives here as an error answer without
    // "edit". It ends quietly in false, and the caller learns the reason from its conflict flag.
    if (!answer.is_object() || !answer.contains("edit")) return false;
    const Json& e = answer.at("edit");
    if (field_text(e.at("result")) == "Success") {
        last_edit_nochange_ = e.contains("nochange");
        item_unchanged_ = last_edit_nochange_;
        const QString title = field_qtext(e.at("title"));
        log_message((last_edit_nochange_ ? QStringLiteral("[[%1]] 无改动。")
                                         : QStringLiteral("[[%1]] 更新完成。"))
                        .arg(title));
        // A null edit (no `text`) has nothing to mirror.
        const QString filepath = item.qstr("filepath");
        // Written only after a Success, unchanged pages included, so a refused edit leaves the
        // mirror file as it was.
        if (!filepath.isEmpty() && item.params().contains("text"))
            save_file(filepath, field_qtext(item.params().at("text")));
        return true;
    }
    log_error(QStringLiteral("编辑时遇到错误，请检查。"));
    return false;
}

// Switches the item to a GET. A failed check leaves `exist` at false and sets `error`, which is
// what tells "not known" from "absent".
Json ApiWorker::exist(WorkItem& item) {
    const QString title = item.has("params") && item.params().contains("titles")
                              ? field_qtext(item.params().at("titles"))
                              : QString();
    Json record = {{"exist", false}, {"error", false}, {"title", title.toStdString()}};
    item.set_kind(WorkItem::RequestKind::Get);
    if (!call_api(item)) {
        record["error"] = true;
        return record;
    }
    try {
        const Json& pages = result_->at("query").at("pages");
        // The check needs pages keyed by id, where a missing page sits under "-1": a lone key "-1"
        // gives false, a lone key "42" gives true. A list, as format version 2 returns, has no
        // such keys and counts as an error. With several titles, one missing page would make the
        // result false.
        if (!pages.is_object()) throw std::runtime_error("query.pages 不是映射");
        record["exist"] = !pages.contains("-1");
    } catch (const std::exception& e) {
        record["error"] = true;
        log_error(
            QStringLiteral("检查目标页是否存在时发生错误：%1").arg(QString::fromUtf8(e.what())));
    }
    return record;
}

// Unless overwriting, first looks whether the file page exists, then sends, and removes the local
// image after a success or when an earlier run had uploaded it. With read_image_at_send the bytes
// are read just before they are needed and emptied again after the call.
bool ApiWorker::upload(WorkItem& item) {
    const std::string filename = field_text(item.params().at("filename"));
    const bool read_late = item.flag("read_image_at_send", false);
    auto read_image = [&]() {
        // Read only now: a queue of thousands of images must not hold them all.
        QFile image(item.qstr("img_path"));
        if (!image.open(QIODevice::ReadOnly)) {
            log_error(QStringLiteral("图片文件读取失败，跳过上传：%1").arg(item.qstr("img_path")));
            return false;
        }
        const QByteArray bytes = image.readAll();
        // Fills the bytes slot of the [name, bytes, type] triple, which must already be in the
        // params: to_part sends anything but a triple as a form field.
        item.params()["file"][1] =
            Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return true;
    };
    // Uploaded by an earlier run (found on the wiki by a resume): its local
    // copy goes as after an upload of this run.
    auto drop_if_done_before = [&]() {
        // item_done_before_ is set by the gate, or by landed_before when the wiki's refusal showed
        // it; a plain failure leaves the file in place.
        if (!item_done_before_ || item.flag("keepfile", false)) return;
        const QString path = item.qstr("img_path");
        if (!path.isEmpty()) QFile::remove(path);
    };
    if (!item.flag("overwrite", false)) {
        const std::string page = "文件:" + filename;
        WorkItem check;
        check.set_kind(WorkItem::RequestKind::Get);
        check.data["params"] = {{"action", "query"}, {"titles", page}};
        // The image is read before the gate is asked, because write_plan puts the SHA-1 and length
        // of its bytes into the plan. With the slot still unfilled, the plan would not describe
        // this image.
        if (exist(check).value("exist", false)) {
            // The file there may be this upload, landed in a run that was cut
            // off before its answer: the resume's gate knows.
            if (write_gate_ && (!read_late || read_image()) && gate_holds_back(item)) {
                drop_if_done_before();
                if (read_late) item.params()["file"][1] = Json::binary({});
                return false;
            }
            if (read_late) item.params()["file"][1] = Json::binary({});
            log_message(QStringLiteral("“%1”已经存在，跳过上传。").arg(to_qstring(page)));
            item_skipped_ = true;
            return false;
        }
    }
    if (read_late && !read_image()) return false;
    const bool sent = call_api(item);
    // Emptied whether or not the upload went through, so an item that stays in memory does not
    // keep its image there.
    if (read_late) item.params()["file"][1] = Json::binary({});
    if (!sent) drop_if_done_before();
    if (!sent) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("upload")) return false;
    const Json& u = answer.at("upload");
    // Any other result, such as a warning, is logged as an error and keeps the local file.
    if (field_text(u.at("result")) == "Success") {
        log_message(QStringLiteral("“%1” 上传完毕。").arg(field_qtext(u.at("filename"))));
        if (!item.flag("keepfile", false)) {
            const QString path = item.qstr("img_path");
            if (!path.isEmpty()) QFile::remove(path);
        }
        return true;
    }
    log_error(QStringLiteral("上传时遇到错误，请检查。"));
    return false;
}

// Also called by move_error, which repeats its move only when this returns true.
bool ApiWorker::delete_page(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("遇到未知错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("delete")) return false;
    log_message(
        QStringLiteral("[[%1]] 删除完成。").arg(field_qtext(answer.at("delete").at("title"))));
    return true;
}

bool ApiWorker::undelete(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("遇到未知错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("undelete")) return false;
    const Json& u = answer.at("undelete");
    // Title and reason are taken from the wiki's answer, and at() throws if either is absent.
    log_message(QStringLiteral("[[%1]] 恢复完成。（%2）")
                    .arg(field_qtext(u.at("title")), field_qtext(u.at("reason"))));
    return true;
}

bool ApiWorker::filerevert(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("遇到未知错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("filerevert")) return false;
    // The name comes from the request's params, not from the answer as in undelete.
    log_message(QStringLiteral("[[文件:%1]] 已回退到之前的版本。")
                    .arg(field_qtext(item.params().at("filename"))));
    return true;
}

// A normal move installs move_error as its hook; the silent one is the repeat that move_error
// makes. For an existing target the order is move, refusal, delete, silent move; the outer
// call_api then returns true and result_ holds the repeat's answer.
bool ApiWorker::move(WorkItem& item, bool silent) {
    if (silent) {
        // The repeat after deleting the target must not delete again: a
        // second conflict is reported, not retried without end.
        item.onerror = nullptr;
    } else {
        item.onerror = [this](WorkItem& i, const Json& error) { return move_error(i, error); };
    }
    if (!call_api(item)) return false;
    // The outer move logs its line from this same answer, so a line here would show twice.
    if (silent) return true;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (answer.contains("move")) {
        const Json& m = answer.at("move");
        log_message(QStringLiteral("已把[[%1]]移动到[[%2]]。")
                        .arg(field_qtext(m.at("from")), field_qtext(m.at("to"))));
        return true;
    }
    log_error(QStringLiteral("移动时遇到错误，请检查。"));
    return false;
}

// Deals only with "articleexists" on an item flagged delete_target. False hands the error back to
// handle_api_error, which reports it.
bool ApiWorker::move_error(WorkItem& item, const Json& error) {
    const std::string code =
        error.is_object() && error.contains("code") ? field_text(error.at("code")) : "";
    if (code != "articleexists" || !item.flag("delete_target", false)) return false;
    const Json& params = item.params();
    const std::string target = field_text(params.at("to"));
    log_message(QStringLiteral("目标页面[[%1]]已经存在，准备删除…").arg(to_qstring(target)));
    // The delete goes through call_api as a write of its own, with its own journal entry. It
    // starts with the move's token, which stamp_write overwrites when there is a session.
    WorkItem del;
    del.data["action"] = "delete";
    del.set_kind(WorkItem::RequestKind::Multipart);
    del.data["title"] = target;
    del.data["params"] =
        files_params({{"action", "delete"},
                      {"token", params.contains("token") ? field_text(params.at("token")) : ""},
                      {"title", target},
                      {"reason", "移动页面时冲突，自动进行删除"}});
    // With the target still there a repeat would meet the same conflict, so the move's own error
    // is left to be reported.
    if (!delete_page(del)) return false;
    const bool moved = move(item, true);
    // The silent move cleared the hook, so it is put back on the item.
    item.onerror = [this](WorkItem& i, const Json& e) { return move_error(i, e); };
    return moved;
}

}  // namespace zelvo
