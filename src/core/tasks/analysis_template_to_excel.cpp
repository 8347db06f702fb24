/*
 * Gathers the template calls found in page sources and writes them to a workbook, by template.
 * TemplateCollector keeps one record per template name: its headers in column order, a lookup of
 * the headers already known, and its calls. The task first presets headers from an existing
 * workbook if asked, then feeds in every fetched source, and last hands header_lists() and
 * call_entries() to the writer. Both walk the same records, so their keys agree in content and
 * order.
 */
#include "tasks/analysis_template_to_excel.h"

#include <QFileInfo>

#include "project/project_record.h"
#include "sheets/excel_writer.h"
#include "sheets/sheet_reader.h"
#include "tasks/page_selection.h"
#include "tasks/task_context.h"
#include "text/json_text.h"
#include "wiki/mirror_file.h"
#include "wiki/title_codec.h"
#include "wiki/zelvo_wiki.h"
#include "wikitext/template_calls.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

namespace {

// Appends through the vector underneath ordered_json's object, because the object's own insertion
// first searches all members for the key, which is slow with many entries. Nothing checks for
// duplicates here, so the caller must pass a key the object does not hold yet.
void append_member(Json& object, std::string key, Json value) {
    auto& members = object.get_ref<Json::object_t&>();
    using Base = std::vector<std::pair<const std::string, Json>>;
    static_cast<Base&>(members).emplace_back(std::move(key), std::move(value));
}

}  // namespace

// Empty pieces are dropped, so "A||B" gives two names. An empty result means no filter: add_page
// then takes every template.
QStringList analysis_filter(const QString& names) {
    QStringList out;
    if (names.isEmpty()) return out;
    for (const QString& piece : names.split(QLatin1Char('|'))) {
        if (piece.isEmpty()) continue;
        out << template_name_fix(piece);
    }
    return out;
}

TemplateCollector::TemplateCollector(AnalysisOptions options) : options_(std::move(options)) {}

// Finds or creates the record of a name. The index holds positions, not pointers, so it stays
// right while tpls_ grows; the size before the push is the new record's position.
TemplateCollector::Tpl& TemplateCollector::tpl(const QString& name) {
    auto it = index_.find(name);
    if (it != index_.end()) return tpls_[it.value()];
    index_.insert(name, tpls_.size());
    tpls_.push_back(Tpl{name, {}, {}, {}});
    return tpls_.back();
}

// Replaces the headers, so it has to run before add_page, whose new parameters are then appended
// behind the preset ones. With "__index__", "a", "b", "a" the columns become a (0) and b (1). The
// filter is not consulted: a preset template stays in the output even without calls.
void TemplateCollector::preset_headers(const QString& template_name, const QStringList& headers) {
    Tpl& t = tpl(template_name);
    t.headers.clear();
    t.known.clear();
    for (const QString& h : headers) {
        if (h == QLatin1String("__index__") || t.known.contains(h)) continue;
        t.known.insert(h, t.headers.size());
        t.headers << h;
    }
}

bool TemplateCollector::add_page(const QString& title, const QString& source) {
    if (!options_.compare_dir.isEmpty()) {
        // A page whose mirror copy equals the source, apart from whitespace at either end, adds
        // nothing. If the copy cannot be read, the page counts as changed.
        auto [old_text, ok] = read_mirror_file(mirror_path(options_.compare_dir, title));
        if (ok && old_text.trimmed() == source.trimmed()) return false;
    }
    bool noted = false;
    const std::string page = title.toStdString();
    for (const auto& call : wikitext::list_template_calls(source, options_.recursive)) {
        const QString name = template_name_fix(call.name);
        // Tested ahead of the filter, so nameless calls are reported under a filter too, but only
        // once per page.
        if (name.isEmpty()) {
            if (!noted) skipped_empty_ << title;
            noted = true;
            continue;
        }
        if (!options_.filter.isEmpty() && !options_.filter.contains(name)) continue;
        Tpl& t = tpl(name);
        Json data = Json::object();
        for (const auto& p : call.params) {
            const QString pname = p.name.trimmed();
            // A parameter seen for the first time opens a new column at the end, so existing
            // columns never move.
            if (!t.known.contains(pname)) {
                t.known.insert(pname, t.headers.size());
                t.headers << pname;
            }
            // When a call gives a parameter twice, the later value replaces the earlier one.
            data[pname.toStdString()] = p.value.trimmed().toStdString();
        }
        Json entry = Json::object();
        append_member(entry, "page_title", page);
        append_member(entry, "template_data", std::move(data));
        t.calls.push_back(std::move(entry));
    }
    return true;
}

Json TemplateCollector::header_lists() const {
    Json out = Json::object();
    for (const Tpl& t : tpls_) {
        Json list = Json::array();
        for (const QString& h : t.headers) list.push_back(h.toStdString());
        // Names in tpls_ are unique through index_, which is what append_member relies on.
        append_member(out, t.name.toStdString(), std::move(list));
    }
    return out;
}

Json TemplateCollector::call_entries() const {
    Json out = Json::object();
    for (const Tpl& t : tpls_) {
        Json list = Json::array();
        list.get_ref<Json::array_t&>().reserve(t.calls.size());
        for (const Json& c : t.calls) list.push_back(c);
        append_member(out, t.name.toStdString(), std::move(list));
    }
    return out;
}

bool analysis_template_to_excel(TaskContext& ctx, const ProjectRecord& record) {
    AnalysisOptions opt;
    opt.filter = analysis_filter(record.text("load_template_name"));
    opt.recursive = record.flag("load_recursive");
    if (record.flag("load_template_compare")) opt.compare_dir = record.text("load_template_compare_path");
    TemplateCollector collector(opt);
    const std::vector<Json> sources = ctx.wiki().get_result();
    const QString out_path = record.text("load_template");
    // The output workbook is also the source of the old headers, so it is read before the save
    // below. If it cannot be read, the columns simply follow the order in which parameters are
    // found.
    if (record.flag("load_headers") && QFileInfo::exists(out_path)) {
        auto sheets = read_all_sheets_from_xlsx(out_path, SheetMode::from_word(QStringLiteral("onlyheader")));
        if (sheets) {
            for (const NamedSheet& s : *sheets) {
                QStringList headers;
                for (const Json& h : s.sheet.header) headers << value_text_form(h);
                collector.preset_headers(template_name_fix(s.name), headers);
            }
        }
    }
    for (const Json& src : sources) {
        // A stop leaves before the save, so the earlier workbook is not replaced by a partial one.
        if (ctx.stopped()) return false;
        // Both checks are needed: value() throws on anything but an object, and reading a missing
        // key from a const object is undefined.
        if (!src.is_object() || !src.contains("rawtext")) continue;
        const QString title = value_text_form(src.value("title", Json("")));
        collector.add_page(title, value_text_form(src["rawtext"]));
    }
    for (const QString& t : collector.skipped_empty())
        ctx.log(QStringLiteral("[[%1]] 中有名称为空的模板调用（名称只有注释），已跳过。").arg(t));
    ctx.log(QStringLiteral("开始解析模板内容，数据量大的话会消耗较多时间，请等候。"));
    const SaveResult res = save_template_to_excel(collector.header_lists(), collector.call_entries(), out_path);
    if (res.result) {
        ctx.log(QStringLiteral("模板内容解析完毕！"));
        return true;
    }
    ctx.log(res.msg);
    return false;
}

}  // namespace zelvo
