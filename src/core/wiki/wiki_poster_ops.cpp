// The operations that the work items name, one per `action`.
#include <QFile>

#include <cmath>
#include <random>
#include <stdexcept>

#include "wiki/mirror_file.h"
#include "wiki/wiki_poster.h"

namespace zelvo {
namespace {

QString S(const std::string& s) { return QString::fromStdString(s); }
QString N(long long n) { return QString::number(n); }
// Goes through field_text, so a multipart pair such as [null, "abc"] and a plain "abc" both read
// as abc.
QString text_of(const Json& v) { return QString::fromStdString(field_text(v)); }

int random_read_number() {
    // Each thread seeds and keeps its own engine, so concurrent workers draw without a lock. raw()
    // puts the number, 1 to 1000000 inclusive, into the read's address, so that a cache in between
    // does not answer with an older text.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(1, 1000000)(engine);
}

// Keeps the worker's notice flag for the length of a scope.
class NoticeScope {
public:
    NoticeScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    // Runs on an exception too, so a save that throws inside the scope does not leave the flag
    // changed.
    ~NoticeScope() { flag_ = saved_; }

private:
    bool& flag_;
    bool saved_;
};

}  // namespace

Json WikiPoster::files_params(std::initializer_list<std::pair<const char*, std::string>> fields) {
    Json p = Json::object();
    // Each value becomes a two-element array with null in front, the multipart form that
    // field_text unwraps: {"action", "edit"} is stored as action: [null, "edit"]. A field named
    // twice keeps the last value.
    for (const auto& f : fields) p[f.first] = Json::array({nullptr, f.second});
    return p;
}

// ----------------------------------------------------- sign-in and rights

bool WikiPoster::login(WorkItem& item) {
    WorkItem token_request;
    token_request.data["type"] = "params";
    token_request.data["params"] = {{"action", "query"}, {"meta", "tokens"}, {"type", "login"}};
    if (!call_api(token_request)) return false;
    // get() copies the token out of result_, so it does not depend on that answer once the second
    // request is made. An answer without one of these levels throws instead of returning false.
    const std::string token = result_->at("query").at("tokens").at("logintoken").get<std::string>();

    const std::string mode = item.str("mode");
    WorkItem request;
    request.data["type"] = "files";
    // str() gives an empty string for a missing mode, so an item without one takes the last
    // branch, the first step of clientlogin with name and password.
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
    return call_api(request);
}

bool WikiPoster::zelvouserinfo(WorkItem& item) { return call_api(item); }
bool WikiPoster::check_usergroups(WorkItem& item) { return call_api(item); }
bool WikiPoster::get_edit_token(WorkItem& item) { return call_api(item); }

// ------------------------------------------------------------ page writes

bool WikiPoster::edit(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.is_object() || !answer.contains("edit")) return false;
    const Json& e = answer.at("edit");
    if (field_text(e.at("result")) == "Success") {
        // Only the presence of nochange counts, not its value. last_edit_nochange_ outlives the
        // call because purge_blank_edit reads it right after its edit, while item_unchanged_ marks
        // the current item.
        last_edit_nochange_ = e.contains("nochange");
        item_unchanged_ = last_edit_nochange_;
        const QString title = text_of(e.at("title"));
        log_message((last_edit_nochange_ ? QStringLiteral("[[%1]] 无改动。")
                                         : QStringLiteral("[[%1]] 更新完成。"))
                        .arg(title));
        // A null edit (no `text`) has nothing to mirror.
        const QString filepath = item.qstr("filepath");
        // Reached only after Success, so a refused edit leaves the local file alone. text_of
        // unwraps the text when the item was multipart, and what is written is the text sent, not
        // a copy fetched back from the wiki.
        if (!filepath.isEmpty() && item.params().contains("text"))
            save_file(filepath, text_of(item.params().at("text")));
        return true;
    }
    log_error(QStringLiteral("编辑时遇到错误，请检查。"));
    return false;
}

Json WikiPoster::exist(WorkItem& item) {
    const QString title = item.has("params") && item.params().contains("titles")
                              ? text_of(item.params().at("titles"))
                              : QString();
    // The caller gets a record, not a bool, because there are three outcomes: the page exists, it
    // does not, or error is true and exist says nothing. exist stays false when error is set.
    Json record = {{"exist", false}, {"error", false}, {"title", title.toStdString()}};
    item.data["type"] = "get";
    if (!call_api(item)) {
        record["error"] = true;
        return record;
    }
    try {
        const Json& pages = result_->at("query").at("pages");
        // contains() is false for anything but an object, so without this test a list here would
        // count as an existing page.
        if (!pages.is_object()) throw std::runtime_error("query.pages 不是映射");
        // The wiki keys pages by page id and files a missing title under -1: a key of "42" gives
        // true, a key of "-1" gives false. With several titles asked at once, one missing title is
        // enough for false.
        record["exist"] = !pages.contains("-1");
    } catch (const std::exception& e) {
        record["error"] = true;
        log_error(
            QStringLiteral("检查目标页是否存在时发生错误：%1").arg(QString::fromUtf8(e.what())));
    }
    return record;
}

// Runs in this order: the check for a file of that name (unless overwrite is set), the late read
// of the image, the send, then the removal of the local copy. With the late read, the bytes are in
// the item only around the gate and the send.
bool WikiPoster::upload(WorkItem& item) {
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
        item.params()["file"][1] =
            Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return true;
    };
    // Uploaded by an earlier run (found on the wiki by a resume): its local
    // copy goes as after an upload of this run.
    auto drop_if_done_before = [&]() {
        if (!item_done_before_ || item.flag("keepfile", false)) return;
        const QString path = item.qstr("img_path");
        if (!path.isEmpty()) QFile::remove(path);
    };
    if (!item.flag("overwrite", false)) {
        const std::string page = "文件:" + filename;
        WorkItem check;
        check.data["type"] = "get";
        check.data["params"] = {{"action", "query"}, {"titles", page}};
        // A failed check also leaves exist false, so the upload then goes on to the send rather
        // than being skipped.
        if (exist(check).value("exist", false)) {
            // The file there may be this upload, landed in a run that was cut
            // off before its answer: the resume's gate knows.
            if (write_gate_ && (!read_late || read_image()) && gate_holds_back(item)) {
                // The gate is asked with the image in the item, hence the read before it in the
                // condition; if that read fails, the gate is not asked and the plain skip below
                // applies.
                drop_if_done_before();
                // Emptied again, since the item outlives this call and would hold the whole image
                // with it.
                if (read_late) item.params()["file"][1] = Json::binary({});
                return false;
            }
            if (read_late) item.params()["file"][1] = Json::binary({});
            log_message(QStringLiteral("“%1”已经存在，跳过上传。").arg(S(page)));
            // Sets this skip apart from a failure, as both return false.
            item_skipped_ = true;
            return false;
        }
    }
    if (read_late && !read_image()) return false;
    const bool sent = call_api(item);
    // Comes before the outcome is looked at, so that a failed send gives up the bytes as well.
    if (read_late) item.params()["file"][1] = Json::binary({});
    // An item that was not sent may be one done by an earlier run; its image is then removed, yet
    // the method still returns false.
    if (!sent) drop_if_done_before();
    if (!sent) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("upload")) return false;
    const Json& u = answer.at("upload");
    if (field_text(u.at("result")) == "Success") {
        log_message(QStringLiteral("“%1” 上传完毕。").arg(text_of(u.at("filename"))));
        if (!item.flag("keepfile", false)) {
            const QString path = item.qstr("img_path");
            if (!path.isEmpty()) QFile::remove(path);
        }
        return true;
    }
    log_error(QStringLiteral("上传时遇到错误，请检查。"));
    return false;
}

bool WikiPoster::delete_page(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("遇到未知错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    // The presence of the delete member is the sign of success; move_error relies on this result
    // before it repeats a move.
    if (!answer.contains("delete")) return false;
    log_message(QStringLiteral("[[%1]] 删除完成。").arg(text_of(answer.at("delete").at("title"))));
    return true;
}

bool WikiPoster::undelete(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("遇到未知错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("undelete")) return false;
    const Json& u = answer.at("undelete");
    log_message(QStringLiteral("[[%1]] 恢复完成。（%2）")
                    .arg(text_of(u.at("title")), text_of(u.at("reason"))));
    return true;
}

bool WikiPoster::filerevert(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("遇到未知错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("filerevert")) return false;
    log_message(QStringLiteral("[[文件:%1]] 已回退到之前的版本。")
                    .arg(text_of(item.params().at("filename"))));
    return true;
}

// On a conflict the path is move, call_api, move_error, delete_page, then move again with silent
// set. The silent call neither checks nor logs its answer.
bool WikiPoster::move(WorkItem& item, bool silent) {
    if (silent) {
        // The repeat after deleting the target must not delete again: a
        // second conflict is reported, not retried without end.
        item.onerror = nullptr;
    } else {
        item.onerror = [this](WorkItem& i, const Json& error) { return move_error(i, error); };
    }
    if (!call_api(item)) return false;
    if (silent) return true;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (answer.contains("move")) {
        const Json& m = answer.at("move");
        log_message(QStringLiteral("已把[[%1]]移动到[[%2]]。")
                        .arg(text_of(m.at("from")), text_of(m.at("to"))));
        return true;
    }
    log_error(QStringLiteral("移动时遇到错误，请检查。"));
    return false;
}

bool WikiPoster::move_error(WorkItem& item, const Json& error) {
    const std::string code =
        error.is_object() && error.contains("code") ? field_text(error.at("code")) : "";
    // Both conditions are needed: the target is deleted only for this one error code, and only
    // when the item asked for it, since delete_target defaults to false.
    if (code != "articleexists" || !item.flag("delete_target", false)) return false;
    const Json& params = item.params();
    const std::string target = field_text(params.at("to"));
    log_message(QStringLiteral("目标页面[[%1]]已经存在，准备删除…").arg(S(target)));
    // A separate item for the deletion, so the move's own params stay intact for the repeat. It
    // borrows the move's token, unwrapped by field_text and wrapped again by files_params.
    WorkItem del;
    del.data["action"] = "delete";
    del.data["type"] = "files";
    del.data["title"] = target;
    del.data["params"] =
        files_params({{"action", "delete"},
                      {"token", params.contains("token") ? field_text(params.at("token")) : ""},
                      {"title", target},
                      {"reason", "移动页面时冲突，自动进行删除"}});
    if (!delete_page(del)) return false;
    const bool moved = move(item, true);
    // The silent move set onerror to null; the handler is put back whether or not the repeat
    // succeeded.
    item.onerror = [this](WorkItem& i, const Json& e) { return move_error(i, e); };
    return moved;
}

// ------------------------------------------------------ reads and purges

std::string WikiPoster::raw_address(const std::string& title, int cache_buster) const {
    std::string address = api_url_;
    const size_t at = address.rfind("api.php");
    if (at != std::string::npos) address.erase(at);
    return address + "index.php?title=" + url_encode(title, "/") +
           "&action=raw&i=" + std::to_string(cache_buster);
}

bool WikiPoster::raw(WorkItem& item) {
    const QString title = item.qstr("title");
    if (session_halts()) return false;
    HttpRequest read;
    read.url = raw_address(title.toStdString(), random_read_number());
    std::optional<HttpResponse> resp = send(std::move(read), StopRule::PageRead);
    // No response at all is thrown, not returned as false, which sets it apart from a missing
    // page; it passes through purge_blank_edit and edit_tonly to their caller.
    if (!resp) throw std::runtime_error("没有收到服务器的响应");
    if (resp->status == 200) {
        // Bytes that are not valid UTF-8 turn into replacement characters here, so the string
        // stored in result_ and in the queue is valid UTF-8, which the Json library requires when
        // it writes text out.
        const QString source =
            QString::fromUtf8(resp->body.data(), static_cast<int>(resp->body.size()));
        result_ = Json(source.toStdString());
        {
            // An item's own notice setting holds for this block alone; a value that is not a
            // boolean falls back to the current flag.
            NoticeScope scope(notice_, item.has("notice") ? item.flag("notice", notice_) : notice_);
            // A dry run writes no file of the user's.
            const QString filepath = dry_run_ ? QString() : item.qstr("filepath");
            if (!filepath.isEmpty()) {
                const int r = save_file(filepath, source);
                // 1 stands for a file that was written and 2 for one that already had this text.
                // The mirror follows only on 1, so an unchanged page does not touch it; any other
                // value passes without a line here.
                if (r == 1) {
                    const QString mirror = item.qstr("wikitextpath");
                    if (!mirror.isEmpty()) save_file(mirror, source);
                    log_message(QStringLiteral("[[%1]] 源代码保存完成。").arg(title));
                } else if (r == 2) {
                    item_unchanged_ = true;
                    log_message(QStringLiteral("[[%1]] 源代码未修改。").arg(title));
                }
            } else {
                log_message(QStringLiteral("[[%1]] 源代码读取完成。").arg(title));
            }
        }
        // Put after a 200 alone, in a dry run too, so a missing page or a failed read leaves no
        // entry in the queue.
        result_queue_->put(Json{{"title", title.toStdString()}, {"rawtext", source.toStdString()}});
        return true;
    }
    if (resp->status == 404) {
        result_ = Json(std::string());
        log_message(QStringLiteral("[[%1]] 页面不存在。").arg(title));
        return false;
    }
    log_message(QStringLiteral("[[%1]] 源代码读取出错：%2。").arg(title, N(resp->status)));
    return false;
}

bool WikiPoster::purge(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("purge")) return false;
    try {
        const Json& list = answer.at("purge");
        if (!list.is_array()) throw std::runtime_error("purge 不是列表");
        if (list.empty()) {
            log_message(QStringLiteral("没有页面被刷新。"));
        } else if (list.size() == 1) {
            log_message(QStringLiteral("[[%1]] 的刷新缓存申请提交完毕。")
                            .arg(text_of(list[0].at("title"))));
        } else {
            log_message(QStringLiteral("%1 个页面的刷新缓存申请提交完毕，请等待服务器处理。")
                            .arg(list.size()));
        }
    } catch (const std::exception& e) {
        log_error(
            QStringLiteral("遇到未知错误，请检查。错误信息：%1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

bool WikiPoster::query(WorkItem& item) {
    const bool ok = call_api(item);
    // Puts an entry even when the call returns false, a null Json, so a reader of the queue can
    // tell a failed query from one still to come.
    result_queue_->put(ok && result_ ? *result_ : Json());
    return ok;
}

bool WikiPoster::purge_blank_edit(WorkItem& item) {
    const QString title = item.qstr("title");
    // Silences the lines of the read and of edit(), which would otherwise appear beside the single
    // summary line at the end. Each return below switches notices on first.
    set_notice(false);
    WorkItem read;
    read.data["title"] = item.str("title");
    read.data["filepath"] = item.str("filepath");
    read.data["wikitextpath"] = item.str("wikitextpath");
    // A batched read ahead of the blank edits may have read the page already.
    const bool read_ahead = item.has("read");
    // With a read key the page is not fetched again: found passes, and any other value counts as a
    // failed read. Without the key, raw() runs and saves the file itself when a filepath is set.
    if (read_ahead ? item.str("read") != "found" : !raw(read)) {
        set_notice(true);
        if (item_interrupted_) return false;  // waits for a renewed sign-in
        log_message(QStringLiteral("[[%1]] 源代码获取失败，请联系软件作者排查原因。").arg(title));
        return false;
    }
    between_read_and_write(item.str("title"), 1);
    // A null edit: the wiki re-renders the page from its current text, so an
    // edit made since the read stays; a page deleted meanwhile is not
    // re-created (missingtitle, reported like any API error).
    WorkItem e;
    e.data["type"] = "files";
    e.data["title"] = item.str("title");
    e.data["params"] = files_params({{"action", "edit"},
                                     {"token", item.str("token")},
                                     {"title", item.str("title")},
                                     {"appendtext", ""},
                                     {"nocreate", "1"},
                                     {"summary", item.str("summary")},
                                     {"bot", "1"}});
    const bool ok = edit(e);
    set_notice(true);
    if (!ok) return false;
    const bool saved = !item.str("filepath").empty();
    QString line;
    // Fresh from the edit above, which sets it on success. An empty append is expected to change
    // nothing, so a recorded change is worth telling the user to check.
    if (last_edit_nochange_) {
        line = saved ? QStringLiteral("[[%1]] 源代码已保存，缓存刷新已完成。")
                     : QStringLiteral("[[%1]] 缓存刷新已完成。");
    } else {
        line = saved ? QStringLiteral("[[%1]] 源代码已保存，缓存刷新过程中内容发生变化，请检查！")
                     : QStringLiteral("[[%1]] 缓存刷新过程中内容发生变化，请检查！。");
    }
    log_message(line.arg(title));
    return true;
}

// --------------------------------------------------------------- listings

bool WikiPoster::categorymembers(WorkItem& item) {
    const QString name = item.qstr("title");
    Json list = Json::array();
    std::string cont;
    bool failed = false;
    for (;;) {
        item.data["type"] = "get";
        item.data["params"] = {{"action", "query"},
                               {"list", "categorymembers"},
                               {"cmprop", "title|ids|timestamp"},
                               {"cmtitle", "分类:" + name.toStdString()},
                               {"cmlimit", "max"},
                               {"cmcontinue", cont}};
        if (!call_api(item)) {
            // All or nothing: what earlier rounds collected is thrown away, and unless the item
            // was interrupted an empty list goes to the queue along with a false return.
            list = Json::array();
            failed = true;
            break;
        }
        if (answer_empty()) {
            log_error(QStringLiteral("遇到未知错误，请检查。"));
            list = Json::array();
            failed = true;
            break;
        }
        const Json& answer = *result_;
        for (const Json& m : answer.at("query").at("categorymembers")) list.push_back(m);
        if (!list.empty()) {
            log_message(QStringLiteral("已经获取【分类:%1】下 %2 个条目数据...")
                            .arg(name, N(static_cast<long long>(list.size()))));
        }
        if (answer.contains("continue")) {
            cont = field_text(answer.at("continue").at("cmcontinue"));
            continue;
        }
        log_message((list.empty() ? QStringLiteral("【分类:%1】下没有获取到任何条目数据！")
                                  : QStringLiteral("【分类:%1】下的条目数据获取完成！"))
                        .arg(name));
        break;
    }
    // An interrupted item puts nothing, so running it again would not leave two results for one
    // request.
    if (item_interrupted_) return false;
    result_queue_->put(std::move(list));
    return !failed;
}

bool WikiPoster::allpages(WorkItem& item) { return list_all(item, false); }
bool WikiPoster::allredirects(WorkItem& item) { return list_all(item, true); }

bool WikiPoster::list_all(WorkItem& item, bool redirects) {
    const Json ns = item.has("namespace_id") ? item.data.at("namespace_id") : Json(0);
    const QString ns_text = text_of(ns);
    const char* list_name = redirects ? "allredirects" : "allpages";
    const char* cont_key = redirects ? "arcontinue" : "apcontinue";
    Json records = Json::array();
    std::string cont;
    bool failed = false;
    for (;;) {
        // Redirect listings check for a stop before each request too; a page listing checks only
        // after an answer, so it sends at least one request.
        if (redirects && stop_requested_) break;
        Json params;
        if (redirects) {
            params = {{"action", "query"},
                      {"list", "allredirects"},
                      {"arnamespace", ns},
                      {"arlimit", "max"},
                      {"arprop", "ids|title"}};
            if (!cont.empty()) params["arcontinue"] = cont;
        } else {
            params = {{"action", "query"},
                      {"list", "allpages"},
                      {"apnamespace", ns},
                      {"aplimit", "max"},
                      {"apcontinue", cont}};
        }
        item.data["type"] = "get";
        item.data["params"] = std::move(params);
        if (!call_api(item)) {
            if (!item_interrupted_)
                log_message(QStringLiteral("请求数据失败，将只返回已获取的数据。"));
            // Records stay as they are here, unlike in categorymembers: unless the item was
            // interrupted, the partial list is queued and false tells that it is incomplete.
            failed = true;
            break;
        }
        if (answer_empty()) {
            log_error(QStringLiteral("遇到未知错误，请检查。"));
            records = Json::array();
            failed = true;
            break;
        }
        const Json& answer = *result_;
        for (const Json& r : answer.at("query").at(list_name)) records.push_back(r);
        if (!records.empty()) {
            const QString count = N(static_cast<long long>(records.size()));
            log_message((redirects ? QStringLiteral("已经获取【命名空间:%1】下 %2 个重定向数据...")
                                   : QStringLiteral("已经获取【命名空间:%1】下 %2 个条目数据..."))
                            .arg(ns_text, count));
        }
        // A stop request ends the loop as if this were the last part, so what was gathered is
        // queued and the method returns true.
        if (answer.contains("continue") && !stop_requested_) {
            cont = field_text(answer.at("continue").at(cont_key));
            continue;
        }
        if (records.empty()) {
            log_message((redirects ? QStringLiteral("【命名空间:%1】下没有获取到任何重定向数据！")
                                   : QStringLiteral("【命名空间:%1】下没有获取到任何条目数据！"))
                            .arg(ns_text));
        } else {
            log_message((redirects ? QStringLiteral("【命名空间:%1】下的重定向数据获取完成！")
                                   : QStringLiteral("【命名空间:%1】下的条目数据获取完成！"))
                            .arg(ns_text));
        }
        break;
    }
    if (item_interrupted_) return false;
    result_queue_->put(std::move(records));
    return !failed;
}

bool WikiPoster::allnamespace(WorkItem& item) {
    if (!call_api(item)) return false;
    const Json& namespaces = result_->at("query").at("namespaces");
    Json out = Json::object();
    for (auto it = namespaces.begin(); it != namespaces.end(); ++it) {
        // The round trip through a number lets only numeric keys pass: "-1" comes out as "-1" and
        // "07" as "7", while a key that does not start with a number throws.
        const long long id = std::stoll(it.key());
        out[std::to_string(id)] = it.value().contains("*") ? it.value().at("*") : Json("");
    }
    result_queue_->put(std::move(out));
    return true;
}

bool WikiPoster::ask(WorkItem& item) {
    // Keyed by the wiki's result name, so an entry that turns up in two rounds is kept once, with
    // the later value.
    Json results = Json::object();
    for (;;) {
        item.data["type"] = "get";
        long long limit = 5000;
        if (item.has("limit") && item.data.at("limit").is_number()) {
            limit = static_cast<long long>(item.data.at("limit").get<double>());
        }
        std::string query = item.str("query") + "|limit=" + std::to_string(limit);
        if (item.has("offset") && item.data.at("offset").is_number()) {
            query += "|offset=" + std::to_string(item.data.at("offset").get<long long>());
        } else {
            // Stored although it is not sent this round, because the check further down compares
            // the next offset with it. An offset that is not a number is replaced by 0 as well.
            item.data["offset"] = 0;
        }
        Json& params = item.params();
        // Params that came with the item are kept, except for query, which is rebuilt each round:
        // with a limit of 5000 the second round may end in |limit=5000|offset=5000.
        if (!params.is_object()) params = {{"action", "ask"}};
        params["query"] = query;
        if (!call_api(item)) return false;
        if (answer_empty()) {
            log_error(QStringLiteral("遇到未知错误，请检查。"));
            return false;
        }
        const Json& answer = *result_;
        const Json& found = answer.at("query").at("results");
        const bool has_next = answer.contains("query-continue-offset");
        // An empty round ends the loop even if the wiki offers a further offset; that case is
        // logged as the wiki's limit being reached.
        if (found.empty()) {
            if (has_next)
                log_message(
                    QStringLiteral("获取数量已达API限制上限，如需调整请联系ZelvoWiki管理员！"));
            break;
        }
        const size_t before = results.size();
        if (found.is_object()) {
            for (auto it = found.begin(); it != found.end(); ++it) results[it.key()] = it.value();
        }
        if (results.size() > before) {
            log_message(
                QStringLiteral("已经获取SMW查询条件下 %1 个条目数据...").arg(results.size()));
        }
        if (!has_next) break;
        const long long next = answer.at("query-continue-offset").get<long long>();
        // The offset has to grow. With 5000 stored, a next of 5000 or less would fetch the same
        // entries again without end, so the loop stops and keeps what it has.
        if (next <= item.data.at("offset").get<long long>()) {
            log_message(
                QStringLiteral("offset超过设置的可用最大值，如需调整请联系ZelvoWiki管理员！"));
            break;
        }
        item.data["offset"] = next;
    }
    log_message(results.empty() ? QStringLiteral("SMW查询条件下，获取到任何条目数据！")
                                : QStringLiteral("SMW查询条件下的条目数据获取完成！"));
    // Only the normal ends of the loop come here; a failed call or an empty answer has returned
    // false with nothing queued, unlike the listings above.
    result_queue_->put(std::move(results));
    return true;
}

}  // namespace zelvo
