/*
 * Runs replacement rules over a chosen set of wiki pages, or tries them on one page without
 * saving. A run parses the rules, resolves the selection to a list of distinct titles, then reads
 * the pages in batches, passes each text through the rule engine and submits an edit for each page
 * the rules changed. Each edit carries the revision its text was read at. The trial shares the
 * rule parsing and the engine, but logs a diff instead of submitting. Wiki requests follow one
 * pattern throughout: issue, wait_threads(), then collect with get_result(); a stop is checked
 * between these steps in most places.
 */
#include "tasks/replace_task.h"

#include <QHash>
#include <QSet>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "replace/rule_engine.h"
#include "review/text_diff.h"
#include "tasks/page_batch_task.h"
#include "tasks/task_context.h"
#include "text/json_text.h"
#include "wiki/wiki_client.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Pages read ahead at once: the edits of one batch go out while the next is read.
constexpr int kReadAhead = 500;

// The record of the page-batch order that its listings read.
ProjectRecord listing_record(const ProjectRecord& record) {
    // Starts from a default record and carries over one field, so the listings see no other
    // setting of the replacement record.
    ProjectRecord r;
    r.set_text(record_key::kLoadModeText, record.text(record_key::kReplaceModeText));
    return r;
}

// One listing through the API, its continuation followed; nullopt when an
// answer did not come or was not a listing.
std::optional<QStringList> api_listing(TaskContext& ctx, Json params, const char* list) {
    // Titles gather here across answers. A failure on a later answer returns nullopt and drops
    // them, so a caller never takes half a listing for a whole one; an empty list means the wiki
    // answered with no titles.
    QStringList out;
    for (;;) {
        ctx.wiki().query(params);
        ctx.wiki().wait_threads();
        if (ctx.stopped()) return std::nullopt;
        std::vector<Json> results = ctx.wiki().get_result();
        if (results.empty() || !results.front().is_object()) return std::nullopt;
        const Json& answer = results.front();
        if (!answer.contains("query") || !answer.at("query").contains(list)) {
            if (answer.contains("error"))
                ctx.log(QStringLiteral("列表读取出错：%1")
                            .arg(Q(answer.at("error").value("info", std::string()))));
            return std::nullopt;
        }
        for (const Json& m : answer.at("query").at(list))
            if (m.is_object() && m.contains("title")) out << value_text_form(m.at("title"));
        if (!answer.contains("continue") || !answer.at("continue").is_object()) break;
        // The continuation fields are merged over the request, so the original filters stay and a
        // second continuation replaces the first. An answer with {"apcontinue": "Foo"} makes the
        // next request the same listing, begun at "Foo".
        for (auto it = answer.at("continue").begin(); it != answer.at("continue").end(); ++it)
            params[it.key()] = it.value();
    }
    return out;
}

// Breadth-first walk from the root: each category read adds its members to the result and its
// unseen subcategories to the queue. Subcategory pages are themselves members and stay in the
// result. A page in two categories appears twice here; replace_selection() removes the repeat
// through unique(). One failed category read fails the whole tree.
std::optional<QStringList> category_tree(TaskContext& ctx, const QString& root) {
    QStringList out;
    QStringList queue{root};
    QSet<QString> seen{root};
    while (!queue.isEmpty()) {
        const QString name = queue.takeFirst();
        ctx.wiki().categorymembers(name);
        ctx.wiki().wait_threads();
        if (ctx.stopped()) return std::nullopt;
        std::vector<Json> results = ctx.wiki().get_result();
        if (results.empty() || !results.front().is_array()) return std::nullopt;
        for (const Json& m : results.front()) {
            if (!m.is_object() || !m.contains("title")) continue;
            const QString title = value_text_form(m.at("title"));
            out << title;
            // 14 is MediaWiki's category namespace. The part up to the first colon is cut off, so
            // "Category:A" is queued as "A", whatever the wiki's own word for the namespace.
            if (m.value("ns", 0) == 14) {
                const QString sub = title.mid(title.indexOf(QLatin1Char(':')) + 1);
                // Names are marked as seen when queued, not when read. Categories that contain
                // each other would otherwise keep the loop going forever, and one reached by two
                // parents would be read twice.
                if (!seen.contains(sub)) {
                    seen.insert(sub);
                    queue << sub;
                }
            }
        }
    }
    return out;
}

// "模板:信息框" -> namespace 10 and "信息框", by the wiki's own names.
std::optional<QStringList> prefix_listing(TaskContext& ctx, const QString& text) {
    long long ns = 0;
    QString prefix = text;
    const int colon = text.indexOf(QLatin1Char(':'));
    // A colon at position 0 has no namespace name before it, so the text is then used whole as a
    // prefix in namespace 0.
    if (colon > 0) {
        const QString head = text.left(colon).trimmed().toLower();
        const std::map<long long, QString> names = ctx.wiki().allnamespace();
        for (const auto& [id, name] : names) {
            // Compared without regard to case. When no name matches, ns and prefix keep their
            // defaults: "Foo:Bar" on a wiki without a "Foo" namespace looks for main namespace
            // titles that begin with "Foo:Bar".
            if (id != 0 && name.toLower() == head) {
                ns = id;
                prefix = text.mid(colon + 1);
                break;
            }
        }
    }
    return api_listing(ctx,
                       Json{{"action", "query"},
                            {"list", "allpages"},
                            {"apprefix", prefix.trimmed().toStdString()},
                            {"apnamespace", std::to_string(ns)},
                            {"aplimit", "max"}},
                       "allpages");
}

// A name that contains a colon is taken as a full title; "Infobox" becomes "Template:Infobox", a
// prefix MediaWiki accepts on wikis in any language.
QString template_title(const QString& name) {
    const QString t = name.trimmed();
    return t.contains(QLatin1Char(':')) ? t : QStringLiteral("Template:") + t;
}

// Asks the wiki which account the session runs under. Gives an empty string when no answer carries
// a name; the callers go on with that and pass it to the engine.
QString account_name(TaskContext& ctx) {
    ctx.wiki().query(Json{{"action", "query"}, {"meta", "userinfo"}});
    ctx.wiki().wait_threads();
    for (const Json& r : ctx.wiki().get_result()) {
        if (!r.is_object() || !r.contains("query")) continue;
        // value() returns a temporary; binding it to a const reference keeps it alive for the rest
        // of the loop body.
        const Json& info = r.at("query").value("userinfo", Json::object());
        if (info.contains("name")) return value_text_form(info.at("name"));
    }
    return QString();
}

// Can fail in two steps, reading the rules from their JSON and building the engine from them; both
// reach the caller as the error of one Result.
Result<std::shared_ptr<const replace::RuleEngine>> engine_of(const ProjectRecord& record) {
    auto rules = replace::rules_from_json(record.text(record_key::kReplaceRules).toStdString());
    if (!rules) return Failure{rules.error()};
    return replace::RuleEngine::make(std::move(*rules));
}

// An edit of the page resting on the revision it was read at.
WorkItem based_edit(const QString& title, const std::string& text, const std::string& revid,
                    const QString& summary, RunnerLink* link) {
    WorkItem item;
    item.data["action"] = "edit";
    item.data["type"] = "files";
    item.data["title"] = title.toStdString();
    // baserevid lets the wiki detect that the page has changed since it was read, and nocreate
    // makes it refuse a page deleted meanwhile. Without them the edit could overwrite someone's
    // work or bring the page back. The handler below deals with these two answers.
    item.data["params"] = Json{{"action", "edit"},   {"title", title.toStdString()},
                               {"text", text},       {"summary", summary.toStdString()},
                               {"baserevid", revid}, {"nocreate", "1"},
                               {"bot", "1"}};
    // The title is copied into the handler, but link is a bare pointer and must outlive the item.
    // wiki_replace() waits for its threads before it returns. Codes other than the two named here
    // give false.
    item.onerror = [link, title](WorkItem&, const Json& error) {
        const std::string code = error.is_object() ? error.value("code", std::string()) : "";
        if (code == "editconflict") {
            link->log(QStringLiteral("[[%1]] 编辑冲突：页面在读取后已被他人修改，本次未保存。")
                          .arg(title));
            return true;
        }
        if (code == "missingtitle") {
            link->log(QStringLiteral("[[%1]] 页面在读取后已被删除，未重新创建。").arg(title));
            return true;
        }
        return false;
    };
    return item;
}

// Trims the titles, drops empty ones and keeps the first of each in its order: "B", " A ", "", "A"
// gives "B", "A".
QStringList unique(const QStringList& titles) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& t : titles) {
        const QString k = t.trimmed();
        if (k.isEmpty() || seen.contains(k)) continue;
        seen.insert(k);
        out << k;
    }
    return out;
}

}  // namespace

std::optional<QStringList> replace_selection(TaskContext& ctx, const ProjectRecord& record) {
    const QString text = record.text(record_key::kReplaceModeText).trimmed();
    const ProjectRecord listing = listing_record(record);
    std::optional<QStringList> out;
    // A stored number that matches no case leaves `out` unset and so ends as a failed listing
    // below, not as an empty selection.
    switch (static_cast<ReplaceSelection>(record.integer(record_key::kReplaceMode))) {
        case ReplaceSelection::Namespace:
            out = list_by_ns(ctx, listing);
            break;
        case ReplaceSelection::Category:
            out = record.flag(record_key::kReplaceSubcats) ? category_tree(ctx, text)
                                                           : list_by_category(ctx, listing);
            break;
        case ReplaceSelection::SemanticQuery:
            out = list_by_smw(ctx, listing);
            break;
        case ReplaceSelection::TitleList:
            out = list_by_excel(ctx, listing);
            break;
        case ReplaceSelection::EmbeddedIn:
            out = api_listing(ctx,
                              Json{{"action", "query"},
                                   {"list", "embeddedin"},
                                   {"eititle", template_title(text).toStdString()},
                                   {"eilimit", "max"}},
                              "embeddedin");
            break;
        case ReplaceSelection::Prefix:
            out = prefix_listing(ctx, text);
            break;
    }
    if (!out) {
        // A stop also leaves the listing unset, so the failure line is held back when the user
        // caused it.
        if (!ctx.stopped()) ctx.log(QStringLiteral("页面列表读取失败，请检查。"));
        return std::nullopt;
    }
    return unique(*out);
}

bool wiki_replace(TaskContext& ctx, const ProjectRecord& record) {
    // Built before any request, so unusable rules end the task without reading the wiki.
    auto engine = engine_of(record);
    if (!engine) {
        ctx.log(QStringLiteral("替换规则无法使用：%1").arg(engine.error()));
        return false;
    }
    const std::optional<QStringList> selection = replace_selection(ctx, record);
    if (ctx.stopped() || !selection) return false;
    const QStringList& titles = *selection;
    if (titles.isEmpty()) {
        ctx.log(QStringLiteral("没有找到符合条件的条目。"));
        return false;
    }
    const std::string user = account_name(ctx).toStdString();
    if (ctx.stopped()) return false;
    ctx.log(QStringLiteral("共 %1 个页面，按 %2 条规则替换。")
                .arg(titles.size())
                .arg((*engine)->rules().size()));
    ctx.progress_set_max(titles.size());
    WikiClient& wiki = ctx.wiki();
    const QString summary = wiki.summary();

    // Works in slices of kReadAhead titles: 1200 titles are read as 500, 500 and 200. This bounds
    // how many page texts are held at once and how old a text can be when its edit is made.
    for (int from = 0; from < titles.size() && !ctx.stopped(); from += kReadAhead) {
        const QStringList chunk = titles.mid(from, kReadAhead);
        std::vector<WikiClient::PageToRead> reads;
        reads.reserve(static_cast<std::size_t>(chunk.size()));
        for (const QString& t : chunk) reads.push_back({t, QString(), QString()});
        WikiClient::ReadPagesOptions o;
        o.keep_text = true;
        o.keep_states = true;
        o.keep_revision = true;
        o.items = false;  // each page is one item: its edit, or the line saying why none
        o.notice = false;
        wiki.read_pages(reads, o);
        wiki.wait_threads();
        // Keyed by title because the loop below goes through the chunk in selection order and
        // looks each page up. A page with no usable answer is simply absent and gets an empty
        // state, which counts as failed.
        QHash<QString, Json> read;
        for (Json& r : wiki.get_result())
            if (r.is_object() && r.contains("read"))
                read.insert(Q(r.value("title", std::string())), std::move(r));
        if (ctx.stopped()) break;
        for (const QString& title : chunk) {
            if (ctx.stopped()) break;
            // Closes a page that gets no edit: one line, one count and one step of progress.
            auto settle = [&ctx](ItemOutcome outcome, const QString& line) {
                ctx.log(line);
                ctx.count(outcome);
                ctx.progress_plus();
            };
            const auto it = read.constFind(title);
            const std::string state =
                it == read.constEnd() ? std::string() : it->value("read", std::string());
            if (state == "missing") {
                settle(ItemOutcome::Skipped,
                       QStringLiteral("[[%1]] 页面不存在，跳过。").arg(title));
                continue;
            }
            const std::string revid =
                it == read.constEnd() ? std::string() : it->value("revid", std::string());
            if (state != "found" || revid.empty()) {
                // Without the revision the edit could not rest on its read.
                settle(ItemOutcome::Failed,
                       QStringLiteral("[[%1]] 源代码读取失败，未修改。").arg(title));
                continue;
            }
            const replace::PageOutcome out =
                (*engine)->run(it->value("rawtext", std::string()), user);
            switch (out.verdict) {
                case replace::PageVerdict::Unchanged:
                    settle(ItemOutcome::Unchanged, QStringLiteral("[[%1]] 无改动。").arg(title));
                    break;
                case replace::PageVerdict::Skipped:
                    settle(ItemOutcome::Skipped,
                           QStringLiteral("[[%1]] 跳过：%2。").arg(title, out.why));
                    break;
                case replace::PageVerdict::Refused:
                    // Counted as skipped like the verdict above; only the wording of the line
                    // differs.
                    settle(ItemOutcome::Skipped,
                           QStringLiteral("[[%1]] %2，跳过该页面。").arg(title, out.why));
                    break;
                case replace::PageVerdict::Changed:
                    // Does not call settle(): the edit is this page's item, and settling here as
                    // well would count the page twice.
                    wiki.submit_write(based_edit(title, out.text, revid, summary, &ctx.link()));
                    break;
            }
        }
    }
    // Edits of the last batch may still be under way, and a stop leaves the loop through here too.
    // Their handlers use the task's link, so the function must not return before they are done.
    wiki.wait_threads();
    return !ctx.stopped();
}

// The result tells whether the trial could be carried out, not whether the page would change:
// unchanged, skipped and refused pages give true; unusable rules, a missing page or a failed read
// give false.
bool replace_rules_test(TaskContext& ctx, const ProjectRecord& record, const QString& title) {
    auto engine = engine_of(record);
    if (!engine) {
        ctx.log(QStringLiteral("替换规则无法使用：%1").arg(engine.error()));
        return false;
    }
    const std::string user = account_name(ctx).toStdString();
    WikiClient::ReadPagesOptions o;
    // Revisions are not requested, unlike in wiki_replace(), since no edit will rest on this read.
    o.keep_text = true;
    o.keep_states = true;
    o.items = false;
    o.notice = false;
    ctx.wiki().read_pages({{title, QString(), QString()}}, o);
    ctx.wiki().wait_threads();
    Json page;
    for (Json& r : ctx.wiki().get_result())
        if (r.is_object() && r.contains("read")) page = std::move(r);
    const std::string state = page.is_object() ? page.value("read", std::string()) : "";
    if (state == "missing") {
        ctx.log(QStringLiteral("[[%1]] 页面不存在。").arg(title));
        return false;
    }
    if (state != "found") {
        ctx.log(QStringLiteral("[[%1]] 源代码读取失败。").arg(title));
        return false;
    }
    const std::string before = page.value("rawtext", std::string());
    const replace::PageOutcome out = (*engine)->run(before, user);
    const auto& rules = (*engine)->rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // changes is indexed by a rule's place among all rules, disabled ones included. The number
        // logged is that place plus one, so with rule 2 disabled the third rule is still reported
        // as 3.
        if (!rules[i].enabled || out.changes[i] == 0) continue;
        ctx.log(QStringLiteral("第 %1 条规则（%2）：%3 处改动。")
                    .arg(i + 1)
                    .arg(replace::rule_kind_name(rules[i].kind))
                    .arg(out.changes[i]));
    }
    // The rule counts are logged before this point, so they also appear for a page that ends up
    // skipped or refused.
    switch (out.verdict) {
        case replace::PageVerdict::Unchanged:
            ctx.log(QStringLiteral("[[%1]] 无改动。").arg(title));
            return true;
        case replace::PageVerdict::Skipped:
            ctx.log(QStringLiteral("[[%1]] 跳过：%2。").arg(title, out.why));
            return true;
        case replace::PageVerdict::Refused:
            ctx.log(QStringLiteral("[[%1]] %2，跳过该页面。").arg(title, out.why));
            return true;
        case replace::PageVerdict::Changed:
            break;
    }
    ctx.log(QStringLiteral("[[%1]] 将修改：").arg(title));
    const TextDiff diff = diff_texts(before, out.text);
    for (const DiffRow& row : diff.rows) {
        if (row.kind == DiffRow::Kind::Same) continue;
        // Two separate tests rather than an else: a row that is neither added nor removed has both
        // sides, and prints its old line and then its new one, each with its own line number.
        if (row.kind != DiffRow::Kind::Added)
            ctx.log(QStringLiteral("-%1: %2").arg(row.left_line).arg(Q(std::string(row.left))));
        if (row.kind != DiffRow::Kind::Removed)
            ctx.log(QStringLiteral("+%1: %2").arg(row.right_line).arg(Q(std::string(row.right))));
    }
    return true;
}

}  // namespace zelvo
