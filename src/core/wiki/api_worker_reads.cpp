// The operations of the work items that read, purge and list, one per `action`.
#include <random>
#include <stdexcept>

#include "wiki/api_worker.h"
#include "wiki/mirror_file.h"

namespace zelvo {
namespace {

// Carries out the work items that fetch page text, purge caches and list pages, redirects,
// categories, namespaces or semantic query results. Requests go through call_api, which leaves its
// answer in result_, except for the plain page read, which uses send. Answers are reduced to what
// the caller needs and put on result_queue_, while the returned bool reports success. The listings
// repeat their request with the continuation value from the last answer and queue one merged value
// at the end, or nothing if item_interrupted_ is set. purge_blank_edit combines raw with an edit
// that adds no text.
int random_read_number() {
    // Each thread owns an engine that is seeded on its first call, so workers on different threads
    // draw numbers without locking.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(1, 1000000)(engine);
}

}  // namespace

// ------------------------------------------------------ reads and purges

std::string ApiWorker::raw_address(const std::string& title, int cache_buster) const {
    // The page address is derived from the API address by cutting it at the last "api.php": a path
    // ending in "/w/api.php" becomes "/w/index.php?title=...". Without that name, index.php is
    // appended to the address as it stands. The changing `i` value makes each address different,
    // so a cache does not answer with an older copy.
    std::string address = api_url_;
    const size_t at = address.rfind("api.php");
    if (at != std::string::npos) address.erase(at);
    return address + "index.php?title=" + url_encode(title, "/") +
           "&action=raw&i=" + std::to_string(cache_buster);
}

bool ApiWorker::raw(WorkItem& item) {
    const QString title = item.qstr("title");
    if (session_halts()) return false;
    HttpRequest read;
    read.url = raw_address(title.toStdString(), random_read_number());
    std::optional<HttpResponse> resp = send(std::move(read), StopRule::PageRead);
    // No response at all is raised as an exception, unlike an HTTP error status, which is logged
    // and returned as false below.
    if (!resp) throw std::runtime_error("没有收到服务器的响应");
    if (resp->status == 200) {
        // The decoded text is the source for the file, the mirror, result_ and the queue record,
        // so all of them hold the same characters even if the body contained invalid UTF-8.
        const QString source =
            QString::fromUtf8(resp->body.data(), static_cast<int>(resp->body.size()));
        result_ = Json(source.toStdString());
        {
            // The extra braces end this object's lifetime after the save messages, so the item's
            // own notice setting covers just this block. The messages for 404 and other statuses
            // lie outside it and follow the worker's setting.
            NoticeScope scope(notice_, item.has("notice") ? item.flag("notice", notice_) : notice_);
            // A dry run writes no file of the user's.
            const QString filepath = dry_run_ ? QString() : item.qstr("filepath");
            if (!filepath.isEmpty()) {
                const int r = save_file(filepath, source);
                if (r == 1) {
                    const QString mirror = item.qstr("wikitextpath");
                    if (!mirror.isEmpty()) save_file(mirror, source);
                    log_message(QStringLiteral("[[%1]] 源代码保存完成。").arg(title));
                } else if (r == 2) {
                    // Marks the item as unchanged; the read still counts as a success and the text
                    // is still queued below.
                    item_unchanged_ = true;
                    log_message(QStringLiteral("[[%1]] 源代码未修改。").arg(title));
                }
            } else {
                log_message(QStringLiteral("[[%1]] 源代码读取完成。").arg(title));
            }
        }
        // This also happens when purge_blank_edit calls raw for its own read, so that path puts
        // the page text on the queue too.
        result_queue_->put(Json{{"title", title.toStdString()}, {"rawtext", source.toStdString()}});
        return true;
    }
    if (resp->status == 404) {
        // A missing page leaves an empty string in result_ but queues nothing.
        result_ = Json(std::string());
        log_message(QStringLiteral("[[%1]] 页面不存在。").arg(title));
        return false;
    }
    log_message(
        QStringLiteral("[[%1]] 源代码读取出错：%2。").arg(title, QString::number(resp->status)));
    return false;
}

// Success means the wiki answered with a "purge" list, even an empty one; the entries are counted
// for the message but not checked one by one.
bool ApiWorker::purge(WorkItem& item) {
    if (!call_api(item)) return false;
    if (answer_empty()) {
        log_error(QStringLiteral("请求时遇到错误，请检查。"));
        return false;
    }
    const Json& answer = *result_;
    if (!answer.contains("purge")) return false;
    try {
        const Json& list = answer.at("purge");
        // Thrown into the catch below, so a list of the wrong type and an entry without a title
        // end in the same error message and a false result.
        if (!list.is_array()) throw std::runtime_error("purge 不是列表");
        if (list.empty()) {
            log_message(QStringLiteral("没有页面被刷新。"));
        } else if (list.size() == 1) {
            log_message(QStringLiteral("[[%1]] 的刷新缓存申请提交完毕。")
                            .arg(field_qtext(list[0].at("title"))));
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

bool ApiWorker::query(WorkItem& item) {
    const bool ok = call_api(item);
    // A failed query queues a null value, so whoever waits on the queue gets one entry in either
    // case. The answer is copied, which leaves result_ intact.
    result_queue_->put(ok && result_ ? *result_ : Json());
    return ok;
}

bool ApiWorker::purge_blank_edit(WorkItem& item) {
    const QString title = item.qstr("title");
    // Hides the messages of both the inner read and the edit; the user sees one closing line
    // instead. Each return below this point first switches notices back on.
    set_notice(false);
    WorkItem read;
    read.data["title"] = item.str("title");
    read.data["filepath"] = item.str("filepath");
    read.data["wikitextpath"] = item.str("wikitextpath");
    // A batched read ahead of the blank edits may have read the page already.
    const bool read_ahead = item.has("read");
    // With a "read" field its word alone decides and raw is not called. Otherwise raw fetches the
    // page and also writes the files named in the small item built above.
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
    e.set_kind(WorkItem::RequestKind::Multipart);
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
    // An edit that appends nothing should leave the text as it was, so "no change" is the expected
    // result. Any other success means the stored text differs afterwards, and the message asks the
    // user to check the page.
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

bool ApiWorker::categorymembers(WorkItem& item) {
    const QString name = item.qstr("title");
    Json list = Json::array();
    std::string cont;
    bool failed = false;
    // Each round asks for one portion and appends it to `list`. The first request carries an empty
    // cmcontinue; if it returns 500 members and the next 120, the list holds 620 and the loop ends
    // once "continue" is absent.
    for (;;) {
        item.set_kind(WorkItem::RequestKind::Get);
        item.data["params"] = {{"action", "query"},
                               {"list", "categorymembers"},
                               {"cmprop", "title|ids|timestamp"},
                               {"cmtitle", "分类:" + name.toStdString()},
                               {"cmlimit", "max"},
                               {"cmcontinue", cont}};
        if (!call_api(item)) {
            // Members gathered so far are thrown away, so a category is delivered whole or as an
            // empty array with a false result. list_all treats a failed request differently.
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
                            .arg(name, QString::number(static_cast<long long>(list.size()))));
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
    // An interrupted item queues nothing. The list and the continuation value are local, so
    // another run starts again from the first portion.
    if (item_interrupted_) return false;
    result_queue_->put(std::move(list));
    return !failed;
}

bool ApiWorker::allpages(WorkItem& item) { return list_all(item, false); }
bool ApiWorker::allredirects(WorkItem& item) { return list_all(item, true); }

// Serves both allpages and allredirects, which differ in list name, continuation key and messages.
// After a failed request the records already fetched are still delivered, with false as the
// result; only an empty answer clears them.
bool ApiWorker::list_all(WorkItem& item, bool redirects) {
    // Taken as a copy because "params" is written into item.data further down, and adding a key
    // there can move the other values. Without a namespace_id the main namespace, 0, is listed.
    const Json ns = item.has("namespace_id") ? item.data.at("namespace_id") : Json(0);
    const QString ns_text = field_qtext(ns);
    const char* list_name = redirects ? "allredirects" : "allpages";
    const char* cont_key = redirects ? "arcontinue" : "apcontinue";
    Json records = Json::array();
    std::string cont;
    bool failed = false;
    for (;;) {
        // Redirect listings also look for a stop before each request, including the first, in
        // which case an empty array is queued. Page listings notice a stop only after an answer.
        if (redirects && stop_requested_) break;
        Json params;
        if (redirects) {
            params = {{"action", "query"},
                      {"list", "allredirects"},
                      {"arnamespace", ns},
                      {"arlimit", "max"},
                      {"arprop", "ids|title"}};
            // The redirect list leaves the continuation out of its first request, while the page
            // list sends it empty.
            if (!cont.empty()) params["arcontinue"] = cont;
        } else {
            params = {{"action", "query"},
                      {"list", "allpages"},
                      {"apnamespace", ns},
                      {"aplimit", "max"},
                      {"apcontinue", cont}};
        }
        item.set_kind(WorkItem::RequestKind::Get);
        item.data["params"] = std::move(params);
        if (!call_api(item)) {
            // An interruption is not announced as a partial result, because the check after the
            // loop then delivers nothing.
            if (!item_interrupted_)
                log_message(QStringLiteral("请求数据失败，将只返回已获取的数据。"));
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
            const QString count = QString::number(static_cast<long long>(records.size()));
            log_message((redirects ? QStringLiteral("已经获取【命名空间:%1】下 %2 个重定向数据...")
                                   : QStringLiteral("已经获取【命名空间:%1】下 %2 个条目数据..."))
                            .arg(ns_text, count));
        }
        // A stop ends the listing after the current portion even if more is available; what was
        // collected is queued and the method returns true.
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

bool ApiWorker::allnamespace(WorkItem& item) {
    if (!call_api(item)) return false;
    const Json& namespaces = result_->at("query").at("namespaces");
    Json out = Json::object();
    for (auto it = namespaces.begin(); it != namespaces.end(); ++it) {
        // Going through a number normalises the key and rejects one that does not start with
        // digits or a sign and digits: std::stoll throws, and the exception leaves this method.
        // Negative ids such as -1 pass.
        const long long id = std::stoll(it.key());
        // In this answer format the namespace's local name sits under "*"; an entry without it is
        // kept with an empty name.
        out[std::to_string(id)] = it.value().contains("*") ? it.value().at("*") : Json("");
    }
    result_queue_->put(std::move(out));
    return true;
}

bool ApiWorker::ask(WorkItem& item) {
    // Results are keyed by the name the wiki gives each entry, so an entry that turns up in two
    // portions is stored once, with the later value.
    Json results = Json::object();
    for (;;) {
        item.set_kind(WorkItem::RequestKind::Get);
        long long limit = 5000;
        if (item.has("limit") && item.data.at("limit").is_number()) {
            // Read as a double so that both whole and fractional numbers are accepted; the
            // fraction is cut off, so 200.9 becomes 200.
            limit = static_cast<long long>(item.data.at("limit").get<double>());
        }
        std::string query = item.str("query") + "|limit=" + std::to_string(limit);
        if (item.has("offset") && item.data.at("offset").is_number()) {
            query += "|offset=" + std::to_string(item.data.at("offset").get<long long>());
        } else {
            // Stored so that the comparison near the end of the loop has a number to read; this
            // first request itself is sent without an offset.
            item.data["offset"] = 0;
        }
        // Fetched only after "offset" has been written, since adding a key to item.data could
        // leave an earlier reference dangling. Parameters the item brought along are kept and just
        // "query" is replaced each round.
        Json& params = item.params();
        if (!params.is_object()) params = {{"action", "ask"}};
        params["query"] = query;
        // A failed request returns at once and drops the results of earlier rounds; nothing is
        // queued.
        if (!call_api(item)) return false;
        if (answer_empty()) {
            log_error(QStringLiteral("遇到未知错误，请检查。"));
            return false;
        }
        const Json& answer = *result_;
        const Json& found = answer.at("query").at("results");
        const bool has_next = answer.contains("query-continue-offset");
        // An empty portion ends the loop. If the answer still names a further offset, the wiki's
        // own limit was reached, and the user is told so.
        if (found.empty()) {
            if (has_next)
                log_message(
                    QStringLiteral("获取数量已达API限制上限，如需调整请联系ZelvoWiki管理员！"));
            break;
        }
        const size_t before = results.size();
        // Only an object has keys to merge by; calling key() on an array iterator would throw.
        if (found.is_object()) {
            for (auto it = found.begin(); it != found.end(); ++it) results[it.key()] = it.value();
        }
        // Counts distinct entries, so a portion that merely repeats known ones logs no progress.
        if (results.size() > before) {
            log_message(
                QStringLiteral("已经获取SMW查询条件下 %1 个条目数据...").arg(results.size()));
        }
        if (!has_next) break;
        const long long next = answer.at("query-continue-offset").get<long long>();
        // The offset has to grow, or the loop would request the same portion for ever. From 5000 a
        // next offset of 10000 continues, while 5000 or less stops and delivers what is there.
        if (next <= item.data.at("offset").get<long long>()) {
            log_message(
                QStringLiteral("offset超过设置的可用最大值，如需调整请联系ZelvoWiki管理员！"));
            break;
        }
        item.data["offset"] = next;
    }
    log_message(results.empty() ? QStringLiteral("SMW查询条件下，获取到任何条目数据！")
                                : QStringLiteral("SMW查询条件下的条目数据获取完成！"));
    // Reached with an empty object as well, so a query without hits still queues a value and
    // counts as success.
    result_queue_->put(std::move(results));
    return true;
}

}  // namespace zelvo
