/*
 * Turns page sources into a workbook of template calls. write_template_analysis() puts the sources
 * in selection order, may preset headers from the existing workbook, feeds the pages to a
 * TemplateCollector and passes the collected headers and calls to the Excel writer. The collector
 * parses a page, maps a call's name as written to a template entry and gathers parameter names as
 * headers in order of first sight. Headers must be preset before pages are added, since presetting
 * replaces a template's header list. A stop noticed between pages ends the work with nothing
 * written.
 */
#include "tasks/template_analysis.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "sheets/excel_writer.h"
#include "sheets/sheet_reader.h"
#include "tasks/page_selection.h"
#include "tasks/task_context.h"
#include "text/json_text.h"
#include "text/title_codec.h"
#include "wiki/mirror_file.h"
#include "wiki/wiki_client.h"
#include "wikitext/document.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

namespace {

// Appends straight to the vector under the ordered object, without the search for an equal key
// that the object's own insertion makes. The caller must know the key is new: a repeated one would
// stand in the object twice.
void append_member(Json& object, std::string key, Json value) {
    auto& members = object.get_ref<Json::object_t&>();
    using Base = std::vector<std::pair<const std::string, Json>>;
    static_cast<Base&>(members).emplace_back(std::move(key), std::move(value));
}

}  // namespace

QStringList analysis_filter(const QString& names) {
    QStringList out;
    if (names.isEmpty()) return out;
    // “A||B” gives two names. Both this list and the names met in pages pass through
    // template_name_fix(), so route() compares like with like. An empty list means no filter.
    for (const QString& piece : names.split(QLatin1Char('|'))) {
        if (piece.isEmpty()) continue;
        out << template_name_fix(piece);
    }
    return out;
}

namespace {

// QString::trimmed on UTF-8: white space as QChar::isSpace sees it, taken
// off both ends alike. U+FEFF is no white space: it stays at either end.
std::string_view trimmed_utf8(std::string_view s) {
    auto space_at_front = [](std::string_view t, std::size_t& len) {
        const auto c = static_cast<unsigned char>(t[0]);
        if (c < 0x80) {
            len = 1;
            return c == ' ' || (c >= '\t' && c <= '\r');
        }
        // Every other white space character is in the BMP: two or three bytes.
        if (c >= 0xC2 && c < 0xE0 && t.size() >= 2) {
            len = 2;
            return QChar::isSpace(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(t[1]) & 0x3Fu));
        }
        if (c >= 0xE0 && c < 0xF0 && t.size() >= 3) {
            len = 3;
            // U+3000 is E3 80 80 in UTF-8: 0x3 << 12 with two zero parts gives 0x3000, which
            // counts as white space.
            return QChar::isSpace(((c & 0x0Fu) << 12) |
                                  ((static_cast<unsigned char>(t[1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(t[2]) & 0x3Fu));
        }
        // A four-byte lead byte, a stray continuation byte or a cut-off character is no white
        // space, so trimming stops there.
        return false;
    };
    std::size_t len = 0;
    while (!s.empty() && space_at_front(s, len)) s.remove_prefix(len);
    while (!s.empty()) {
        // Step back to the first byte of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0u) == 0x80u)
            --start;
        const std::string_view last = s.substr(start);
        // The length test rejects a space followed by stray continuation bytes: the step back
        // lands on the space, but the space accounts for just one of the bytes in `last`.
        if (!space_at_front(last, len) || len != last.size()) break;
        s.remove_suffix(len);
    }
    return s;
}

}  // namespace

TemplateCollector::TemplateCollector(AnalysisOptions options) : options_(std::move(options)) {}

// Finds or creates the entry by name. index_ holds positions in tpls_, so entries must not be
// moved or removed; their order is also the order in which templates come out.
TemplateCollector::Tpl& TemplateCollector::tpl(const std::string& name) {
    auto [it, fresh] = index_.emplace(name, tpls_.size());
    if (fresh) {
        tpls_.emplace_back();
        tpls_.back().name = name;
    }
    return tpls_[it->second];
}

// Resolves a name as written in a call to a position in tpls_ or to one of two markers. The
// outcome, markers included, is remembered per spelling, so name fixing and the filter test run
// once for each different spelling.
long long TemplateCollector::route(std::string_view written) {
    std::string key(written);
    auto found = routes_.find(key);
    if (found != routes_.end()) return found->second;
    const QString name =
        template_name_fix(QString::fromUtf8(written.data(), static_cast<int>(written.size())));
    long long r;
    if (name.isEmpty())
        r = kEmptyName;
    else if (!options_.filter.isEmpty() && !options_.filter.contains(name))
        r = kFiltered;
    else {
        tpl(name.toStdString());
        r = static_cast<long long>(index_.at(name.toStdString()));
    }
    routes_.emplace(std::move(key), r);
    return r;
}

// Gives known columns their old order before pages add new ones behind them. A repeated header
// keeps its first place. The filter is not consulted, so a template found just in the workbook
// still gets a header list, with no calls.
void TemplateCollector::preset_headers(const QString& template_name, const QStringList& headers) {
    Tpl& t = tpl(template_name.toStdString());
    t.headers.clear();
    t.known.clear();
    for (const QString& h : headers) {
        if (h == QLatin1String("__index__")) continue;
        std::string name = h.toStdString();
        if (t.known.emplace(name, t.headers.size()).second) t.headers.push_back(std::move(name));
    }
}

// Returns false when the page matches its mirror copy and so adds nothing, true once it has been
// parsed, even if it held no calls.
bool TemplateCollector::add_page(const QString& title, const QString& source) {
    if (!options_.compare_dir.isEmpty()) {
        const QString path = mirror_path(options_.compare_dir, title);
        auto [old_text, ok] = read_mirror_file(path);
        // An empty mirror file is the mirror of an empty page, not a file
        // that could not be read.
        if (!ok) ok = QFileInfo(path).isFile() && QFileInfo(path).size() == 0;
        if (ok && old_text.trimmed() == source.trimmed()) return false;
    }
    static const wikitext::ParseOptions parse_options;
    const wikitext::Document doc(source.toStdString(), parse_options);
    bool noted = false;
    std::string page;
    for (std::size_t i : doc.templates(options_.recursive)) {
        const long long r = route(doc.name(i));
        if (r == kEmptyName) {
            if (!noted) skipped_empty_ << title;
            noted = true;
            continue;
        }
        if (r == kFiltered) continue;
        if (page.empty()) page = title.toStdString();
        // route() may have grown tpls_, so the reference is taken after it and used for this call
        // alone.
        Tpl& t = tpls_[static_cast<std::size_t>(r)];
        Json data = Json::object();
        for (const wikitext::ParamView& p : doc.params(i)) {
            std::string_view pname = trimmed_utf8(p.name);
            std::string_view value = trimmed_utf8(p.value);
            auto known = t.known.find(std::string(pname));
            if (known == t.known.end()) {
                t.known.emplace(std::string(pname), t.headers.size());
                t.headers.emplace_back(pname);
            }
            // A name given twice in one call keeps its place and the later value.
            auto& members = data.get_ref<Json::object_t&>();
            auto same = std::find_if(members.begin(), members.end(),
                                     [&](const auto& m) { return m.first == pname; });
            // x=1, y=2, x=3 is stored as x: 3, y: 2. The search also upholds append_member()'s
            // condition that the key is new.
            if (same != members.end())
                same->second = std::string(value);
            else
                append_member(data, std::string(pname), Json(std::string(value)));
        }
        Json entry = Json::object();
        append_member(entry, "page_title", page);
        append_member(entry, "template_data", std::move(data));
        t.calls.get_ref<Json::array_t&>().push_back(std::move(entry));
    }
    return true;
}

Json TemplateCollector::header_lists() const {
    Json out = Json::object();
    for (const Tpl& t : tpls_) {
        Json list = Json::array();
        for (const std::string& h : t.headers) list.push_back(h);
        append_member(out, t.name, std::move(list));
    }
    return out;
}

Json TemplateCollector::call_entries() const {
    Json out = Json::object();
    for (const Tpl& t : tpls_) append_member(out, t.name, t.calls);
    return out;
}

Json TemplateCollector::take_call_entries() {
    Json out = Json::object();
    for (Tpl& t : tpls_) {
        append_member(out, t.name, std::move(t.calls));
        // The move leaves a null value behind, and add_page() needs an array to push into.
        t.calls = Json::array();
    }
    return out;
}

bool write_template_analysis(TaskContext& ctx, const ProjectRecord& record,
                             const QStringList& selection) {
    return write_template_analysis(ctx, record, ctx.wiki().get_result(), selection);
}

bool write_template_analysis(TaskContext& ctx, const ProjectRecord& record,
                             std::vector<Json> sources, const QStringList& selection) {
    AnalysisOptions opt;
    opt.filter = analysis_filter(record.text(record_key::kLoadTemplateName));
    opt.recursive = record.flag(record_key::kLoadRecursive);
    if (record.flag(record_key::kLoadTemplateCompare))
        opt.compare_dir = record.text(record_key::kLoadTemplateComparePath);
    TemplateCollector collector(opt);
    {
        QHash<QString, int> place;
        place.reserve(selection.size());
        // A title selected twice gets its later place, as insert() overwrites.
        for (int i = 0; i < selection.size(); ++i) place.insert(selection[i], i);
        // Each source's place found once, not at every comparison: a
        // whole-wiki read brings tens of thousands of them.
        std::vector<std::pair<int, std::size_t>> order;
        order.reserve(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const Json& src = sources[i];
            const int rank = src.is_object() && src.contains("title")
                                 ? place.value(value_text_form(src.at("title")), INT_MAX)
                                 : INT_MAX;
            order.emplace_back(rank, i);
        }
        // With selection B, A and sources A, C, B the ranks are 1, INT_MAX and 0, so they come out
        // as B, A, C. Stability keeps sources outside the selection in their arriving order.
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Json> sorted;
        sorted.reserve(sources.size());
        for (const auto& o : order) sorted.push_back(std::move(sources[o.second]));
        sources = std::move(sorted);
    }
    const QString out_path = record.text(record_key::kLoadTemplate);
    if (record.flag(record_key::kLoadHeaders) && QFileInfo::exists(out_path)) {
        auto read =
            read_workbook_sheets(out_path, SheetMode::from_word(QStringLiteral("onlyheader")));
        // An unreadable workbook is logged and the analysis goes on with headers from the pages
        // alone.
        if (!read) ctx.log(read.error());
        if (read) {
            for (const QString& note : read->notes) ctx.log(note);
            for (const NamedSheet& s : read->sheets) {
                QStringList headers;
                for (const Json& h : s.sheet.header) headers << value_text_form(h);
                collector.preset_headers(template_name_fix(s.name), headers);
            }
        }
    }
    for (const Json& src : sources) {
        if (ctx.stopped()) return false;
        if (!src.is_object() || !src.contains("rawtext")) continue;
        const QString title = value_text_form(src.value("title", Json("")));
        collector.add_page(title, value_text_form(src["rawtext"]));
    }
    for (const QString& t : collector.skipped_empty())
        ctx.log(QStringLiteral("[[%1]] 中有名称为空的模板调用（名称只有注释），已跳过。").arg(t));
    ctx.log(QStringLiteral("开始解析模板内容，数据量大的话会消耗较多时间，请等候。"));
    // A dry run leaves the user's workbook as it is; what the real run would
    // write goes next to the run's plan.
    QString write_path = out_path;
    if (ctx.dry_run()) {
        write_path = ctx.beside_plan(out_path);
        ctx.holds_local_write(QStringLiteral("解析结果"), out_path, write_path);
        // With no journal to sit beside, the dry run leaves just its log line and counts as a
        // success.
        if (write_path.isEmpty()) return true;
    }
    // The two arguments may be evaluated in either order: taking the calls touches `calls` alone,
    // while header_lists() reads names and headers.
    const SaveResult res =
        save_template_to_excel(collector.header_lists(), collector.take_call_entries(), write_path);
    if (res.result) {
        ctx.log(QStringLiteral("模板内容解析完毕！"));
        return true;
    }
    ctx.log(res.msg);
    return false;
}

}  // namespace zelvo
