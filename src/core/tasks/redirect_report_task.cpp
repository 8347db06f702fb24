#include "tasks/redirect_report_task.h"

#include <cstdint>

namespace zelvo {

using Json = nlohmann::ordered_json;

namespace {

long long id_of(const Json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number()) return static_cast<long long>(v.get<double>());
    if (v.is_string()) {
        try {
            return std::stoll(v.get_ref<const std::string&>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// The member of a record, or null; looked up without copying it.
const Json& member(const Json& record, const char* key) {
    static const Json none;
    const auto it = record.find(key);
    return it == record.end() ? none : *it;
}

const std::string& text_of(const Json& v) {
    static const std::string none;
    return v.is_string() ? v.get_ref<const std::string&>() : none;
}

using Members = std::vector<std::pair<const std::string, Json>>;

// The ordered map's own storage: members are appended without its linear
// search for an existing key (the callers guarantee the keys are new, and
// the report holds hundreds of thousands of rows).
Members& members_of(Json& object) {
    return static_cast<Members&>(object.get_ref<Json::object_t&>());
}

// Reserve before appending many members: their key is const, so a growing
// vector copies (not moves) every row it already holds.
void append_member(Json& object, std::string key, Json value) {
    members_of(object).emplace_back(std::move(key), std::move(value));
}

}  // namespace

void RedirectReport::add_listing(const Json& records) {
    if (!records.is_array()) return;
    // The title index points into pages_, which may move now.
    by_title_.clear();
    const std::size_t wanted = pages_.size() + records.size();
    pages_.reserve(wanted);
    ids_.reserve(wanted);
    by_id_.reserve(wanted);
    for (const Json& r : records) {
        if (!r.is_object()) continue;
        const long long id = id_of(member(r, "fromid"));
        if (!by_id_.emplace(id, static_cast<std::uint32_t>(pages_.size())).second) continue;
        Page p;
        p.entry.fromid = id;
        p.entry.target = text_of(member(r, "title"));
        p.entry.ns = id_of(member(r, "ns"));
        pages_.push_back(std::move(p));
        ids_.push_back(id);
    }
}

void RedirectReport::set_contents(const Json& contents) { set_contents(Json(contents)); }

void RedirectReport::set_contents(Json&& contents) {
    // The text of a member, moved out of the record.
    auto take_text = [](Json& rec, const char* key) -> std::string {
        const auto it = rec.find(key);
        if (it == rec.end() || !it->is_string()) return std::string();
        return std::move(it->get_ref<std::string&>());
    };
    by_title_.clear();
    for (auto& p : pages_) {
        p.title.clear();
        p.content.clear();
        p.has_content = false;
    }
    if (!contents.is_object()) return;
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        Json& rec = it.value();
        if (!rec.is_object()) continue;
        const auto pageid = rec.find("pageid");
        const long long id = pageid != rec.end() ? id_of(*pageid) : id_of(Json(it.key()));
        auto found = by_id_.find(id);
        if (found == by_id_.end()) continue;
        Page& p = pages_[found->second];
        p.title = take_text(rec, "title");
        p.content = take_text(rec, "content");
        p.has_content = true;
    }
    // Two page ids cannot share a title; should the answer say so anyway,
    // the first one in page id order is the one chains go through. Pages
    // are held in page id order.
    by_title_.reserve(pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].has_content) by_title_.insert(pages_[i].title, static_cast<std::uint32_t>(i));
}

std::vector<std::size_t> RedirectReport::chain_ends() const {
    // The end of each chain, once worked out, serves every page on it.
    constexpr std::size_t unknown = static_cast<std::size_t>(-1);
    static_assert(unknown == not_multiple, "a page that leads nowhere has no chain");
    std::vector<std::size_t> end_of(pages_.size(), unknown);
    std::vector<std::size_t> path;
    // Pages passed by the current walk carry its number; a fresh number per
    // walk avoids clearing anything between walks.
    std::vector<std::uint32_t> walk_of(pages_.size(), 0);
    std::uint32_t walk = 0;
    auto next_of = [&](std::size_t i) -> std::size_t {
        const std::uint32_t t = by_title_.find(pages_[i].entry.target);
        return t == TextIndex::npos ? unknown : t;
    };
    // The last redirect reached from page i before a page that is not one.
    auto resolve = [&](std::size_t start) -> std::size_t {
        path.clear();
        ++walk;
        std::size_t cur = start;
        std::size_t result = unknown;
        while (true) {
            if (end_of[cur] != unknown) {
                result = end_of[cur];
                break;
            }
            if (walk_of[cur] == walk) {
                result = no_end;
                break;
            }
            walk_of[cur] = walk;
            path.push_back(cur);
            std::size_t nxt = next_of(cur);
            if (nxt == unknown) {
                result = cur;
                break;
            }
            cur = nxt;
        }
        for (std::size_t i : path) end_of[i] = result;
        return result;
    };
    std::vector<std::size_t> out(pages_.size(), not_multiple);
    for (std::size_t idx = 0; idx < pages_.size(); ++idx) {
        const std::size_t first = next_of(idx);
        if (first != unknown) out[idx] = resolve(first);
    }
    return out;
}

std::vector<RedirectReport::Row> RedirectReport::rows() const {
    std::vector<Row> out;
    out.reserve(pages_.size());
    const std::vector<std::size_t> ends = chain_ends();
    for (std::size_t idx = 0; idx < pages_.size(); ++idx) {
        const Page& p = pages_[idx];
        Row r{ids_[idx],     p.title,  p.entry.target, p.entry.ns, ends[idx] != not_multiple,
              std::string(), p.content};
        if (r.multiple && ends[idx] != no_end) r.recommendation = pages_[ends[idx]].content;
        out.push_back(std::move(r));
    }
    return out;
}

RedirectReport::TargetGroups RedirectReport::target_groups() const {
    TargetGroups g;
    std::vector<std::uint32_t> group_of(pages_.size());
    std::vector<std::uint32_t> counts;
    TextIndex index(pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const Page& p = pages_[i];
        const auto [group, fresh] =
            index.insert(p.entry.target, static_cast<std::uint32_t>(g.first_page.size()));
        if (fresh) {
            g.first_page.push_back(static_cast<std::uint32_t>(i));
            counts.push_back(0);
        }
        group_of[i] = group;
        if (p.has_content) ++counts[group];
    }
    // Counting sort: each group's pages end up together, in page order.
    g.offsets.assign(counts.size() + 1, 0);
    for (std::size_t k = 0; k < counts.size(); ++k) g.offsets[k + 1] = g.offsets[k] + counts[k];
    g.members.resize(g.offsets.back());
    std::vector<std::uint32_t> next(g.offsets.begin(), g.offsets.end() - 1);
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].has_content) g.members[next[group_of[i]]++] = static_cast<std::uint32_t>(i);
    return g;
}

std::vector<std::pair<std::string, std::vector<std::string>>> RedirectReport::targets() const {
    const TargetGroups g = target_groups();
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    out.reserve(g.first_page.size());
    for (std::size_t k = 0; k < g.first_page.size(); ++k) {
        std::vector<std::string> titles;
        for (std::uint32_t m = g.offsets[k]; m < g.offsets[k + 1]; ++m)
            titles.push_back(pages_[g.members[m]].title);
        out.emplace_back(pages_[g.first_page[k]].entry.target, std::move(titles));
    }
    return out;
}

void RedirectReport::build_workbook(Json& headers, Json& contents) const {
    RedirectReport copy(*this);
    copy.take_workbook(headers, contents);
}

void RedirectReport::take_workbook(Json& headers, Json& contents) {
    const std::string s1 = "页面内容";
    const std::string s2 = "页面对应关系";
    headers = Json::object();
    headers[s1] = Json::array(
        {"页面名", "目标页", "命名空间", "多重重定向", "多重重定向推荐修改", "页面内容"});
    headers[s2] = Json::array({"重定向目标页", "多重重定向", "重定向页面列表"});
    contents = Json::object();
    contents[s1] = Json::object();
    contents[s2] = Json::object();

    // Everything that reads a page's title or text from elsewhere comes
    // before the rows take them over: the chains, and the second sheet,
    // which lists the titles again.
    const std::vector<std::size_t> ends = chain_ends();
    by_title_.clear();
    {
        const TargetGroups groups = target_groups();
        Json& target_rows = contents[s2];
        members_of(target_rows).reserve(groups.first_page.size());
        for (std::size_t k = 0; k < groups.first_page.size(); ++k) {
            Json titles = Json::array();
            auto& list = titles.get_ref<Json::array_t&>();
            list.reserve(groups.offsets[k + 1] - groups.offsets[k]);
            for (std::uint32_t m = groups.offsets[k]; m < groups.offsets[k + 1]; ++m)
                list.emplace_back(pages_[groups.members[m]].title);
            const std::string& target = pages_[groups.first_page[k]].entry.target;
            Json row = Json::object();
            Members& cells = members_of(row);
            cells.reserve(3);
            cells.emplace_back("重定向目标页", target);
            cells.emplace_back("多重重定向", nullptr);
            cells.emplace_back("重定向页面列表", std::move(titles));
            append_member(target_rows, target, std::move(row));
        }
    }

    Json& page_rows = contents[s1];
    members_of(page_rows).reserve(pages_.size());
    for (std::size_t idx = 0; idx < pages_.size(); ++idx) {
        Page& p = pages_[idx];
        const std::size_t end = ends[idx];
        Json row = Json::object();
        Members& m = members_of(row);
        m.reserve(6);
        m.emplace_back("页面名", std::move(p.title));
        m.emplace_back("目标页", std::move(p.entry.target));
        m.emplace_back("命名空间", p.entry.ns);
        m.emplace_back("多重重定向", end != not_multiple ? "是" : "否");
        // A chain's last redirect comes later in the list or earlier; an
        // earlier one has given its text away already, so it is copied
        // from the row that holds it now.
        std::string recommendation;
        if (end != not_multiple && end != no_end) {
            recommendation =
                end >= idx
                    ? pages_[end].content
                    : members_of(members_of(page_rows)[end].second)[5].second.get<std::string>();
        }
        m.emplace_back("多重重定向推荐修改", std::move(recommendation));
        m.emplace_back("页面内容", std::move(p.content));
        append_member(page_rows, std::to_string(ids_[idx]), std::move(row));
    }
    ids_.clear();
    by_id_.clear();
    pages_.clear();
}

}  // namespace zelvo

#include <QDir>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "sheets/excel_writer.h"
#include "tasks/task_context.h"
#include "wiki/wiki_client.h"

namespace zelvo {

bool report_redirects(TaskContext& ctx, const ProjectRecord& record) {
    ctx.progress_set_max(4);
    ctx.log(QStringLiteral("查询命名空间列表中..."));
    const std::map<long long, QString> namespaces = ctx.wiki().allnamespace();
    if (namespaces.empty()) return false;
    ctx.log(QStringLiteral("共有 %1 个命名空间").arg(namespaces.size()));
    if (ctx.stopped()) return false;

    ctx.progress_plus_max(static_cast<int>(namespaces.size()));
    for (const auto& ns : namespaces) ctx.wiki().allredirects(ns.first);
    ctx.wiki().wait_threads();
    ctx.progress_plus();
    if (ctx.stopped()) return false;

    RedirectReport report;
    for (const Json& listing : ctx.wiki().get_result()) report.add_listing(listing);

    ctx.log(QStringLiteral("开始获取 %1 个条目数据...").arg(report.page_ids().size()));
    // Without redirects there is nothing to fetch, and the report is the
    // two header rows.
    if (!report.page_ids().empty()) ctx.wiki().raw_by_id_list(report.page_ids());
    ctx.wiki().wait_threads();
    ctx.progress_plus();
    if (ctx.stopped()) return false;
    if (!report.page_ids().empty()) {
        std::vector<Json> results = ctx.wiki().get_result();
        if (results.empty()) return false;
        report.set_contents(std::move(results.front()));
    }

    Json headers;
    Json contents;
    report.take_workbook(headers, contents);
    const QString out_path = record.text(record_key::kRedirectPath);
    QString write_path = out_path;
    if (ctx.dry_run()) {
        write_path = ctx.beside_plan(out_path);
        ctx.holds_local_write(QStringLiteral("重定向列表"), out_path, write_path);
        if (write_path.isEmpty()) {
            ctx.progress_plus();
            return true;
        }
    }
    const SaveResult res = save_to_excel(headers, contents, write_path);
    for (const QString& note : res.notes) ctx.log(note);
    if (!res.result) {
        ctx.log(res.msg);
        return false;
    }
    ctx.log(QStringLiteral("数据保存成功。"));
    // The report writes no page, so the totals stay at 0: say what it wrote.
    ctx.log(QStringLiteral("已写入 %1：%2 个重定向。")
                .arg(QDir::toNativeSeparators(write_path))
                .arg(contents.contains("页面内容") ? contents.at("页面内容").size() : 0));
    ctx.progress_plus();
    return true;
}

}  // namespace zelvo
