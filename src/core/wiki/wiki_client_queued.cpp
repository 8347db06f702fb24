// The facade's queued operations: each puts one work item on the work
// queue for the pool's workers and returns at once.
#include "text/qt_text.h"
#include "wiki/wiki_client.h"

namespace zelvo {
namespace {

using Kind = WorkItem::RequestKind;

// An item that takes no progress step and no pause after it: a read the
// caller waits for, or a listing whose continuations follow each other.
WorkItem unpaced(const char* action) {
    // The item carries only data and no finished request: the worker's method registered under
    // this action builds its requests from what the caller adds next.
    WorkItem item;
    item.data["action"] = action;
    // WikiPoster::execute reads both flags once the operation is over. A false "update_progress"
    // skips the progress step, and a true "nosleep" returns before the pause.
    item.data["update_progress"] = false;
    item.data["nosleep"] = true;
    return item;
}

// The multipart fields of an edit; `extra` fields go before "bot".
Json edit_fields(const QString& title, const QString& text, const QString& summary,
                 const Json& extra = Json::object()) {
    Json fields = {{"action", multipart_value("edit")},
                   {"title", multipart_value(to_utf8(title))},
                   {"text", multipart_value(to_utf8(text))},
                   {"summary", multipart_value(to_utf8(summary))}};
    // An extra field with the key of a field above replaces that field's value. "bot" is set after
    // the loop, so `extra` cannot change it.
    for (const auto& field : extra.items()) fields[field.key()] = field.value();
    fields["bot"] = multipart_value("1");
    return fields;
}

// An upload of `bytes` (empty: read from `image_path` when sent).
WorkItem upload_item(const QString& image_name, Json bytes, const QString& image_path,
                     const QString& image_type, bool overwrite, bool keepfile,
                     const QString& text) {
    // The "file" field is a triple of file name, bytes and MIME type. to_part() in the worker
    // turns an array of three that starts with a string into a file part, so this order and length
    // must stay. An image type of "png" gives "image/png".
    WorkItem item = WorkItem::request(
        "upload", Kind::Multipart,
        {{"action", multipart_value("upload")},
         {"filename", multipart_value(to_utf8(image_name))},
         {"ignorewarnings", multipart_value("1")},
         {"text", multipart_value(to_utf8(text))},
         {"file", Json::array({"images", std::move(bytes), "image/" + to_utf8(image_type)})}});
    // These four values sit beside the request parameters, not among them. The worker can read
    // them, but they are not sent to the wiki, which gets the name as "filename".
    item.data["title"] = to_utf8(image_name);
    item.data["overwrite"] = overwrite;
    item.data["keepfile"] = keepfile;
    item.data["img_path"] = to_utf8(image_path);
    return item;
}

}  // namespace

// ------------------------------------------------------------- page writes

void WikiClient::edit(const QString& title, const QString& text, const QString& filepath,
                      const QString& summary) {
    // An empty `summary` means the run's own summary_, here and in the other writes that take a
    // summary, reason or comment. The choice is made when the item is queued, so a later change of
    // summary_ does not touch items already waiting.
    WorkItem item = WorkItem::request(
        "edit", Kind::Multipart, edit_fields(title, text, summary.isEmpty() ? summary_ : summary));
    item.data["title"] = to_utf8(title);
    // For the worker alone; the wiki never receives the path.
    item.data["filepath"] = to_utf8(filepath);
    queue_item(std::move(item));
}

void WikiClient::upload_image(const QString& image_name, const QByteArray& image,
                              const QString& image_path, const QString& image_type, bool overwrite,
                              bool keepfile, const QString& text) {
    // The bytes are copied into the item, so the caller may change or free `image` as soon as this
    // returns.
    Json bytes = Json::binary(std::vector<std::uint8_t>(image.begin(), image.end()));
    queue_item(upload_item(image_name, std::move(bytes), image_path, image_type, overwrite,
                           keepfile, text));
}

void WikiClient::upload_image_file(const QString& image_name, const QString& image_path,
                                   const QString& image_type, bool overwrite, bool keepfile,
                                   const QString& text) {
    // The empty binary value keeps the "file" field a triple, so the request has the same shape as
    // that of upload_image().
    WorkItem item = upload_item(image_name, Json::binary({}), image_path, image_type, overwrite,
                                keepfile, text);
    // Tells the worker that the bytes are still to be read from "img_path". Waiting uploads then
    // hold a path instead of a whole picture in memory, and the file has to stay in place until
    // its turn comes.
    item.data["read_image_at_send"] = true;
    queue_item(std::move(item));
}

void WikiClient::delete_page(const QString& title, const QString& reason) {
    queue_page_action("delete", title, reason);
}

void WikiClient::undelete(const QString& title, const QString& reason) {
    queue_page_action("undelete", title, reason);
}

// A delete or restore of one page, with the reason or the run's summary.
void WikiClient::queue_page_action(const char* action, const QString& title,
                                   const QString& reason) {
    // One word serves twice: `action` picks the worker's operation and is also the API's action.
    // That holds only because both use the same names for "delete" and "undelete".
    WorkItem item = WorkItem::request(
        action, Kind::Multipart,
        {{"action", multipart_value(action)},
         {"title", multipart_value(to_utf8(title))},
         {"reason", multipart_value(to_utf8(reason.isEmpty() ? summary_ : reason))}});
    item.data["title"] = to_utf8(title);
    queue_item(std::move(item));
}

void WikiClient::move(const QString& title, const QString& new_title, const QString& summary,
                      bool movetalk, bool movesubpages, bool noredirect, bool delete_target) {
    Json params = {{"action", multipart_value("move")},
                   {"from", multipart_value(to_utf8(title))},
                   {"to", multipart_value(to_utf8(new_title))},
                   {"reason", multipart_value(to_utf8(summary.isEmpty() ? summary_ : summary))},
                   {"ignorewarnings", multipart_value("1")}};
    // The wiki's API takes a boolean parameter as true whenever it is present, whatever its value.
    // An option that is off must therefore be left out rather than sent as "0".
    if (movetalk) params["movetalk"] = multipart_value("1");
    if (movesubpages) params["movesubpages"] = multipart_value("1");
    if (noredirect) params["noredirect"] = multipart_value("1");
    WorkItem item = WorkItem::request("move", Kind::Multipart, std::move(params));
    // The old title is the item's title, so log lines name the page as it was before the move.
    item.data["title"] = to_utf8(title);
    // An instruction to the worker and not an API parameter, so it stays out of `params`.
    item.data["delete_target"] = delete_target;
    queue_item(std::move(item));
}

void WikiClient::rebuilt_edit(const QString& title, const QString& text,
                              std::shared_ptr<const EditRebuild> rebuild, const QString& filepath,
                              const QString& summary, const Json& base) {
    // No request is built here, unlike in edit(): the final text is not known yet. The item
    // carries the text and the means to rebuild it, and the worker makes the edit from them.
    WorkItem item;
    item.data["action"] = "merge_template_edit";
    item.data["title"] = to_utf8(title);
    item.data["text"] = to_utf8(text);
    // The rebuild object cannot be written as JSON, so it travels in a member of its own. The
    // shared pointer keeps it alive while the item waits, and const keeps the worker from changing
    // what the caller may still hold.
    item.rebuild = std::move(rebuild);
    item.data["filepath"] = to_utf8(filepath);
    item.data["summary"] = to_utf8(summary.isEmpty() ? summary_ : summary);
    // Without an object the key is missing altogether, so the worker can tell "no base given" from
    // a base that is empty.
    if (base.is_object()) item.data["base"] = base;
    queue_item(std::move(item));
}

void WikiClient::edit_on_revision(const QString& title, const QString& text,
                                  const QString& baserevid, const QString& summary) {
    // "baserevid" names the revision the text was made from, which lets the wiki detect an edit
    // made since. "nocreate" makes it refuse when the page is gone, so the edit cannot bring a
    // deleted page back.
    WorkItem item =
        WorkItem::request("edit", Kind::Multipart,
                          edit_fields(title, text, summary.isEmpty() ? summary_ : summary,
                                      {{"baserevid", multipart_value(to_utf8(baserevid))},
                                       {"nocreate", multipart_value("1")}}));
    item.data["title"] = to_utf8(title);
    queue_item(std::move(item));
}

void WikiClient::filerevert(const QString& file_name, const QString& archive_name,
                            const QString& comment, const std::string& restored_sha1) {
    WorkItem item = WorkItem::request(
        "filerevert", Kind::Multipart,
        {{"action", multipart_value("filerevert")},
         {"filename", multipart_value(to_utf8(file_name))},
         {"archivename", multipart_value(to_utf8(archive_name))},
         {"comment", multipart_value(to_utf8(comment.isEmpty() ? summary_ : comment))}});
    item.data["title"] = to_utf8(file_name);
    // Stored only when the caller knows the hash; an absent key means unknown.
    if (!restored_sha1.empty()) item.data["file_sha1"] = restored_sha1;
    queue_item(std::move(item));
}

// The item goes on the queue exactly as the caller built it: no default summary is filled in here.
void WikiClient::submit_write(WorkItem item) { queue_item(std::move(item)); }

// ------------------------------------------------------- reads and purges

void WikiClient::raw(const QString& title, const QString& filepath, const QString& wikitextpath,
                     bool notice) {
    WorkItem item;
    item.data["action"] = "raw";
    item.data["title"] = to_utf8(title);
    item.data["filepath"] = to_utf8(filepath);
    item.data["wikitextpath"] = to_utf8(wikitextpath);
    item.data["notice"] = notice;
    queue_item(std::move(item));
}

// The ids go out as one item, not one for each page. It takes no progress step, but without
// "nosleep" the worker still pauses after it.
void WikiClient::raw_by_id_list(const std::vector<long long>& page_ids) {
    WorkItem item;
    item.data["action"] = "raw_by_list";
    item.data["mode"] = "id";
    item.data["page_id_list"] = page_ids;
    item.data["update_progress"] = false;
    queue_item(std::move(item));
}

void WikiClient::read_pages(const std::vector<PageToRead>& pages, const ReadPagesOptions& options) {
    // An empty list queues nothing, so no result will come for it.
    if (pages.empty()) return;
    WorkItem item;
    item.data["action"] = "read_pages";
    Json list = Json::array();
    // Json has no reserve of its own, so the array inside it is reached directly.
    list.get_ref<Json::array_t&>().reserve(pages.size());
    for (const PageToRead& p : pages) {
        Json wanted = Json::object();
        wanted["title"] = to_utf8(p.title);
        // A path that is not wanted is left out instead of stored as an empty string, so a page
        // with neither path has only its title.
        if (!p.filepath.isEmpty()) wanted["filepath"] = to_utf8(p.filepath);
        if (!p.wikitextpath.isEmpty()) wanted["wikitextpath"] = to_utf8(p.wikitextpath);
        list.push_back(std::move(wanted));
    }
    item.data["done"] = 0;
    item.data["pages"] = std::move(list);
    item.data["keep_text"] = options.keep_text;
    item.data["keep_states"] = options.keep_states;
    item.data["items"] = options.items;
    item.data["notice"] = options.notice;
    item.data["keep_revision"] = options.keep_revision;
    // Each page takes its own step; the item takes none. Its requests
    // follow each other like a listing's continuation; the pause after it
    // would only hold up the task waiting for the pages.
    item.data["update_progress"] = false;
    item.data["nosleep"] = true;
    queue_item(std::move(item));
}

void WikiClient::read_page_states(const std::vector<std::string>& titles, const std::string& prop,
                                  const std::string& rvprop) {
    // A read the caller waits for before its writes, which are paced.
    WorkItem item = unpaced("read_states");
    // These titles are plain std::string already and go in as they are, without the conversion the
    // QString operations need.
    item.data["titles"] = titles;
    item.data["prop"] = prop;
    item.data["rvprop"] = rvprop;
    queue_item(std::move(item));
}

// `titles` may name several pages joined by "|". WikiPoster::count_item counts the bars, so
// "A|B|C" enters the totals as three pages.
void WikiClient::purge(const QString& titles, bool counted) {
    WorkItem item = WorkItem::request(
        "purge", Kind::Form,
        {{"action", "purge"}, {"titles", to_utf8(titles)}, {"forcelinkupdate", "1"}});
    // An absent key reads as true, so only the exception is written. A purge marked this way
    // reaches the totals only if it fails.
    if (!counted) item.data["counted"] = false;
    queue_item(std::move(item));
}

void WikiClient::query(const Json& params) {
    // The caller's parameters are used unchanged and must include "action". The item skips the
    // progress step but keeps the pause.
    WorkItem item = WorkItem::request("query", Kind::Get, params);
    item.data["update_progress"] = false;
    queue_item(std::move(item));
}

void WikiClient::purge_blank_edit(const QString& title, const QString& filepath,
                                  const QString& wikitextpath, const QString& read_state) {
    WorkItem item;
    item.data["action"] = "purge_blank_edit";
    item.data["title"] = to_utf8(title);
    item.data["filepath"] = to_utf8(filepath);
    item.data["wikitextpath"] = to_utf8(wikitextpath);
    // There is no summary argument, so this is the run's summary in each case.
    item.data["summary"] = to_utf8(summary_);
    if (!read_state.isEmpty()) item.data["read"] = to_utf8(read_state);
    queue_item(std::move(item));
}

// ---------------------------------------------------------------- listings

// The pages a listing names are read next, in batches that follow it as its
// own continuation does: the pause after an item would only hold them up.
// The pauses of writes stay as they are.

void WikiClient::categorymembers(const QString& category) {
    WorkItem item = unpaced("categorymembers");
    item.data["title"] = to_utf8(category);
    queue_item(std::move(item));
}

void WikiClient::smw_query(const QString& query) {
    // "ask" here picks the worker's operation, while the one in "params" is the API action sent to
    // the wiki. The query text is kept apart from the parameters.
    WorkItem item = unpaced("ask");
    item.data["query"] = to_utf8(query);
    item.data["params"] = {{"action", "ask"}};
    queue_item(std::move(item));
}

void WikiClient::allpage(long long namespace_id) {
    WorkItem item = unpaced("allpages");
    item.data["namespace_id"] = namespace_id;
    queue_item(std::move(item));
}

void WikiClient::allredirects(long long namespace_id) {
    // Built without unpaced(), so unlike allpage() this listing takes a progress step and is
    // followed by the usual pause.
    WorkItem item;
    item.data["action"] = "allredirects";
    item.data["namespace_id"] = namespace_id;
    queue_item(std::move(item));
}

// The one call here that blocks: it queues the request, waits for the workers and takes the
// results. Only the first result is looked at, so no results of earlier items should be left
// uncollected when this is called.
std::map<long long, QString> WikiClient::allnamespace() {
    queue_item(
        WorkItem::request("allnamespace", Kind::Form,
                          {{"action", "query"}, {"meta", "siteinfo"}, {"siprop", "namespaces"}}));
    wait_threads();
    std::vector<Json> results = get_result();
    std::map<long long, QString> out;
    // A failed request gives an empty map, not an exception, so the caller has to check for it.
    if (results.empty() || !results.front().is_object()) return out;
    for (auto it = results.front().begin(); it != results.front().end(); ++it) {
        // The keys are namespace numbers as text, so "-1" becomes -1 and "14" becomes 14. A key
        // that does not start with a number makes stoll throw, and that entry alone is skipped.
        try {
            out[std::stoll(it.key())] = QString::fromStdString(field_text(it.value()));
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace zelvo
