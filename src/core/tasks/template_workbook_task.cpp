/*
 * Turns a workbook into template calls on wiki pages, and its sheet headers into template pages.
 * For the push, build_template_plan first groups the rows of the sheets by page title and
 * template, page_output then settles slots and joins the calls of one page, and
 * push_template_workbook sends the result as a whole-page edit or as a merge through
 * queue_template_slot_edit. The plan is complete before the first edit is queued, so the workbook
 * can be released early. create_template_stubs works apart from this and reads only headers, sheet
 * by sheet.
 */
#include "tasks/template_workbook_task.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "tasks/page_selection.h"
#include "tasks/task_context.h"
#include "tasks/template_slot_edit.h"
#include "tasks/workbook_push_steps.h"
#include "text/json_text.h"
#include "text/title_codec.h"
#include "wiki/wiki_client.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

bool sheet_name_skipped(const QString& name) {
    return name.toLower().contains(QLatin1String("sheet"));
}

namespace {

// The text form of a cell in a call, as UTF-8, appended without a detour
// through QString (this runs once per cell of the workbook).
void append_value(std::string& out, const Json& v) {
    using T = Json::value_t;
    switch (v.type()) {
        case T::string: {
            const std::string& s = v.get_ref<const std::string&>();
            // CR LF -> LF here; lone CRs go at the end of the call.
            std::size_t from = 0;
            while (true) {
                const std::size_t p = s.find("\r\n", from);
                if (p == std::string::npos) {
                    out.append(s, from, std::string::npos);
                    break;
                }
                // For "a\r\nb" the search finds 1, so "a" and one LF are added and the scan goes
                // on at 3 with "b". A text ending in CR LF leaves from at its length, where append
                // adds nothing.
                out.append(s, from, p - from);
                out += '\n';
                from = p + 2;
            }
            return;
        }
        case T::number_integer:
        case T::number_unsigned: {
            // The longest 64-bit value takes 20 characters, sign included, so 24 are enough.
            // Unsigned values are read as such because those above the signed maximum would turn
            // negative. to_chars writes no terminating zero; the length comes from r.ptr.
            char buf[24];
            const auto r = v.is_number_unsigned()
                               ? std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>())
                               : std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case T::number_float:
            append_shortest_real(out, v.get<double>());
            return;
        case T::boolean:
            out += v.get<bool>() ? "True" : "False";
            return;
        case T::null:
            return;
        default:
            out += value_text_form(v).toStdString();
            return;
    }
}

// "__index__" 3 -> slot 2. Only numbers give a slot. A real that is not a
// whole number names no occurrence: false, and the row is refused rather
// than sent as an unindexed call.
bool slot_of(const Json& v, long long& slot) {
    // Text, booleans and null leave -1 and still return true, so such a row goes on as one without
    // a slot. An index of 0 ends at -1 too.
    slot = -1;
    if (v.is_number_integer()) {
        slot = v.get<long long>() - 1;
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2.0 passes and gives slot 1, 2.5 fails the floor test. NaN fails both comparisons and an
        // infinity fails the bound, so they are refused. The bound lies below 2^63, about 9.22e18,
        // which keeps the cast to long long defined.
        if (!(d == std::floor(d) && std::fabs(d) < 9.0e18)) return false;
        slot = static_cast<long long>(d) - 1;
    }
    return true;
}

// Appends a member the caller knows to be new, without the ordered map's
// linear search for an existing key.
void append_member(Json& object, std::string key, Json value) {
    // get_ref throws unless the value is already an object, so callers start from Json::object().
    // A key added twice would be kept twice.
    auto& members = object.get_ref<Json::object_t&>();
    using Base = std::vector<std::pair<const std::string, Json>>;
    static_cast<Base&>(members).emplace_back(std::move(key), std::move(value));
}

}  // namespace

TemplatePlan build_template_plan(const std::vector<NamedSheet>& sheets,
                                 const TemplatePlanOptions& options) {
    TemplatePlan plan;
    // Maps a title to its position in plan.pages, not to an address, because push_back may move
    // the pages. The positions hold only until the erase at the end.
    QHash<QString, std::size_t> page_index;
    std::string call;
    const std::string index_key = "__index__";
    for (const NamedSheet& sheet : sheets) {
        if (sheet_name_skipped(sheet.name)) {
            ++plan.skipped;
            continue;
        }
        QString raw_name;
        switch (options.name_mode) {
            case 0:
                raw_name = sheet.sheet.a1;
                break;
            case 1:
                raw_name = sheet.name;
                break;
            case 2:
                raw_name = options.custom_name;
                break;
            default:
                raw_name = QStringLiteral("未设定");
                break;
        }
        // Names are compared after this step, so sheets whose names come out equal feed the same
        // template entry of a page. A sheet left out here counts neither as taken nor as skipped.
        const QString name = template_name_fix(raw_name);
        if (name.isEmpty()) {
            plan.notes
                << QStringLiteral("工作表《%1》的模板名称为空，已跳过该工作表。").arg(sheet.name);
            continue;
        }
        const std::string name_utf8 = name.toStdString();
        for (const KeyRows rows : sheet.sheet.key_rows()) {
            const QString title = value_text_form(rows.key());
            auto found = page_index.find(title);
            std::size_t pi;
            if (found == page_index.end()) {
                pi = plan.pages.size();
                page_index.insert(title, pi);
                plan.pages.push_back(PlannedPage{title, {}});
            } else {
                pi = found.value();
            }
            PlannedPage& page = plan.pages[pi];
            std::vector<CallRecord>* calls = nullptr;
            for (auto& t : page.templates)
                if (t.first == name_utf8) {
                    calls = &t.second;
                    break;
                }
            if (!calls) {
                page.templates.emplace_back(name_utf8, std::vector<CallRecord>());
                calls = &page.templates.back().second;
            }
            calls->reserve(calls->size() + rows.size());
            for (const SheetRow row : rows) {
                call.clear();
                call += "{{";
                call += name_utf8;
                call += '\n';
                long long slot = -1;
                bool refused = false;
                for (const SheetCell cell : row) {
                    const Json& v = cell.value;
                    // Only empty text is left out; null cells and texts of blanks still become
                    // parameters. An empty __index__ is passed over here as well, which leaves the
                    // slot at -1.
                    if (options.skip_empty && v.is_string() &&
                        v.get_ref<const std::string&>().empty())
                        continue;
                    const std::string& key = cell.key;
                    if (key == index_key) {
                        if (!slot_of(v, slot)) {
                            plan.notes << QStringLiteral(
                                              "工作表《%1》中条目“%2”的一行：__index__的值%"
                                              "3不是整数，已跳过该行。")
                                              .arg(sheet.name, title, value_text_form(v));
                            refused = true;
                            break;
                        }
                        continue;
                    }
                    call += '|';
                    call += key;
                    call += '=';
                    append_value(call, v);
                    call += '\n';
                }
                if (refused) continue;
                call += "}}";
                // CR LF pairs in the values are single LFs by now, so a value "a\rb" becomes two
                // lines and no such pair is doubled.
                std::replace(call.begin(), call.end(), '\r', '\n');
                // The text is copied because the buffer is used again. Template "Card" with
                // __index__ 2 and hp 5 is stored as slot 1 and "{{Card\n|hp=5\n}}".
                calls->push_back(CallRecord{slot, call});
            }
        }
        plan.taken << sheet.name;
    }
    // A page whose only rows were refused has nothing to send: overwriting
    // it with an empty text would wipe it.
    for (PlannedPage& page : plan.pages)
        page.templates.erase(std::remove_if(page.templates.begin(), page.templates.end(),
                                            [](const auto& t) { return t.second.empty(); }),
                             page.templates.end());
    // Pages are checked after their templates, as a page shows as empty only once its templates
    // without calls are gone.
    plan.pages.erase(std::remove_if(plan.pages.begin(), plan.pages.end(),
                                    [](const PlannedPage& p) { return p.templates.empty(); }),
                     plan.pages.end());
    return plan;
}

// Slots are settled per template in two passes: the first call to name a slot keeps it, then calls
// without a slot and repeats get numbers after the highest one. Calls A to D with slots 2, -1, 2,
// 0 end as A 2, D 0, B 3, C 4, and the text follows that order, not the slot numbers.
PageOutput page_output(const PlannedPage& page, bool with_slot_map) {
    PageOutput out;
    if (with_slot_map) out.slot_map = Json::object();
    std::size_t size = 0;
    for (const auto& entry : page.templates)
        for (const CallRecord& c : entry.second) size += c.text.size() + 1;
    std::string text;
    text.reserve(size);
    std::vector<std::pair<long long, const std::string*>> placed;
    std::vector<long long> used;  // sorted
    std::vector<const std::string*> unplaced;
    for (const auto& [name, calls] : page.templates) {
        placed.clear();
        used.clear();
        unplaced.clear();
        for (const CallRecord& c : calls) {
            // Slots mostly come in rising order: the search ends at the back.
            const auto at = std::lower_bound(used.begin(), used.end(), c.slot);
            if (c.slot == -1 || (at != used.end() && *at == c.slot)) {
                unplaced.push_back(&c.text);
            } else {
                used.insert(at, c.slot);
                placed.emplace_back(c.slot, &c.text);
            }
        }
        for (const std::string* t : unplaced) {
            // used is sorted, so its back is the highest slot, and adding next at the end keeps it
            // so. With no slot named, numbering starts at 0.
            const long long next = used.empty() ? 0 : used.back() + 1;
            used.push_back(next);
            placed.emplace_back(next, t);
        }
        Json slot_map = with_slot_map ? Json::object() : Json();
        for (const auto& [slot, call] : placed) {
            if (with_slot_map) append_member(slot_map, std::to_string(slot), *call);
            if (!text.empty()) text += '\n';
            text += *call;
        }
        if (with_slot_map) append_member(out.slot_map, name, std::move(slot_map));
    }
    out.text = QString::fromStdString(text);
    return out;
}

namespace {
// Pages whose current text is read ahead at once for template-slot merges.
constexpr std::size_t kMergeReadAhead = 500;
}  // namespace

bool push_template_workbook(TaskContext& ctx, const ProjectRecord& record) {
    auto book = open_order_workbook(ctx, record);
    if (!book) return false;
    const QString mirror_dir = book->mirror_dir;
    TemplatePlanOptions opt;
    opt.name_mode = static_cast<int>(record.integer(record_key::kTemplateNameMode));
    opt.custom_name = record.text(record_key::kTemplateName);
    opt.skip_empty = record.flag(record_key::kTemplateNb);
    const TemplatePlan plan = build_template_plan(book->sheets, opt);
    // The plan holds its own copies of titles and calls, and mirror_dir was copied above, so the
    // sheets can be freed before the sending starts.
    book.reset();
    for (const QString& note : plan.notes) ctx.log(note);
    ctx.log(QStringLiteral("Excel文件读取成功！"));
    if (!announce_taken_sheets(ctx, plan.taken, plan.skipped)) return false;
    ctx.progress_plus_max(static_cast<int>(plan.pages.size()));
    const bool compare = record.flag(record_key::kTemplateCompare);
    const bool tonly = record.flag(record_key::kTemplateTonly);
    // Merges rest on the pages' current text: it is read ahead in batches,
    // a chunk at a time, and each merge edits on the revision it was read
    // at. The next chunk's read runs while the workers merge this one.
    struct Merge {
        QString title;
        PageOutput out;
        QString mirror;
    };
    std::vector<Merge> chunk;
    // Reads the chunk's pages, then queues one merge for each with the text just read as its base.
    // A stop before the read or after it leaves the whole chunk unsent.
    auto merge_chunk = [&ctx, &chunk] {
        if (chunk.empty() || ctx.stopped()) return;
        std::vector<WikiClient::PageToRead> reads;
        reads.reserve(chunk.size());
        for (const Merge& m : chunk) reads.push_back({m.title, QString(), QString()});
        WikiClient::ReadPagesOptions o;
        o.keep_text = true;
        o.keep_states = true;
        o.keep_revision = true;
        o.items = false;  // each merge is the page's item
        o.notice = false;
        ctx.wiki().read_pages(reads, o);
        ctx.wiki().wait_threads();
        QHash<QString, Json> bases;
        for (Json& r : ctx.wiki().get_result()) {
            if (!r.is_object() || !r.contains("read")) continue;
            const QString title = QString::fromStdString(r.value("title", std::string()));
            // A read without a revision id (a page read on its own through
            // index.php) gives no base: the merge reads the page itself.
            if (r.value("read", std::string()) == "found" &&
                r.value("revid", std::string()).empty())
                continue;
            // Only a page reported as found needs a revision id; any other read state is kept as a
            // base without one. The title is copied out before r is moved.
            bases.insert(title, std::move(r));
        }
        if (ctx.stopped()) return;
        for (Merge& m : chunk)
            queue_template_slot_edit(ctx.wiki(), m.title, m.out.text, m.out.slot_map, m.mirror,
                                     QString(), bases.value(m.title));
        chunk.clear();
    };
    for (const PlannedPage& page : plan.pages) {
        // Items queued after a stop would find fresh workers.
        if (ctx.stopped()) break;
        PageOutput out = page_output(page, tonly);
        const QString mirror =
            mirror_dir.isEmpty() ? QString() : mirror_path(mirror_dir, page.title);
        if (mirror_holds(compare, mirror, out.text)) {
            // Same text as the mirror: nothing to send.
            ctx.count(ItemOutcome::Skipped);
            ctx.progress_plus();
            continue;
        }
        if (tonly) {
            chunk.push_back({page.title, std::move(out), mirror});
            // With 1200 pages to merge, chunks go out at 500 and 1000 and the call after the loop
            // sends the last 200.
            if (chunk.size() >= kMergeReadAhead) merge_chunk();
        } else {
            ctx.wiki().edit(page.title, out.text, mirror);
        }
    }
    merge_chunk();
    ctx.wiki().wait_threads();
    return true;
}

// A header "hp" gives the line "|hp={{{hp|}}}", whose empty default keeps a missing parameter from
// showing as literal braces. includeonly makes #set act on the pages that use the template and not
// on the template page itself.
QString template_stub_text(const std::vector<Json>& names) {
    if (names.empty()) return QString();
    QString text = QStringLiteral("<includeonly>{{#set:\n");
    for (const Json& n : names) {
        const QString name = value_text_form(n);
        text += QLatin1Char('|') + name + QStringLiteral("={{{") + name + QStringLiteral("|}}}\n");
    }
    text += QStringLiteral("}}</includeonly><noinclude>\n{{Documentation}}</noinclude>");
    return text;
}

bool create_template_stubs(TaskContext& ctx, const ProjectRecord& record) {
    const QString path = record.text(record_key::kTemplateExcelPath);
    if (path.isEmpty()) return false;
    auto names = read_workbook_sheet_names(path);
    if (!names) {
        ctx.log(names.error());
        return false;
    }
    const long long mode = record.integer(record_key::kTemplateUploadMode);
    const long long name_mode = record.integer(record_key::kTemplateNameMode);
    int taken = 0;
    int skipped = 0;
    for (int i = 0; i < names->size(); ++i) {
        if (ctx.stopped()) return false;
        const QString& sheet = names->at(i);
        // Mode 1 takes the first sheet whatever its name, mode 0 takes each sheet that passes the
        // name check, and other modes take all sheets unchecked.
        if (mode == 1 && i > 0) break;
        if (mode == 0 && sheet_name_skipped(sheet)) {
            ++skipped;
            continue;
        }
        // Each sheet on its own: one that cannot be read leaves the others.
        QStringList notes;
        auto data =
            read_single_sheet(path, i, SheetMode::from_word(QStringLiteral("onlyheader")), &notes);
        for (const QString& note : notes) ctx.log(note);
        if (!data) ctx.log(data.error());
        QString name;
        if (name_mode == 0)
            name = data ? data->sheet.a1 : QString();
        else if (name_mode == 1)
            name = sheet;
        else if (name_mode == 2)
            name = record.text(record_key::kTemplateName);
        else
            name = QStringLiteral("未设定");
        // A failed read and a sheet without retained headers both end in an empty text, so neither
        // creates a page.
        const QString text = data ? template_stub_text(data->sheet.header) : QString();
        if (!text.isEmpty()) {
            ctx.wiki().edit(QStringLiteral("Template:") + name, text);
            ctx.log(QStringLiteral("开始根据工作表《%1》，生成模板[[模板:%2]]").arg(sheet, name));
        } else {
            ctx.log(QStringLiteral("工作薄“%1”读取错误。").arg(sheet));
        }
        // Failed sheets count as well, so the message below appears only when the name check
        // dropped every sheet.
        ++taken;
    }
    if (taken == 0 && skipped > 0)
        ctx.log(
            QStringLiteral("没有检查到符合上传条件的工作薄，请检查工作薄的名字。所有“Sheet”开头的工"
                           "作薄都会被自动跳过。"));
    ctx.wiki().wait_threads();
    return true;
}

}  // namespace zelvo
