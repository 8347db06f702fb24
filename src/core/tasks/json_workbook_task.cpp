/*
 * Turns workbook rows into wiki pages in two ways. The JSON order first builds a plan over all
 * sheets, settling duplicate titles before anything is sent, and then writes each planned page as
 * JSON text. The simple order reads only the first sheet and sends one text cell per title,
 * without a plan. Both pass through edit_unless_mirrored, which spares pages whose mirror file is
 * already up to date, and both wait for the queued edits at the end.
 */
#include "tasks/json_workbook_task.h"

#include <QDir>
#include <QHash>

#include "app/stored_keys.h"
#include "project/project_record.h"
#include "tasks/page_selection.h"
#include "tasks/task_context.h"
#include "tasks/template_workbook_task.h"
#include "tasks/workbook_push_steps.h"
#include "text/bounded_json.h"
#include "text/data_literal.h"
#include "text/json_text.h"
#include "wiki/wiki_client.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

// Strips at most one prefix and one suffix, in any letter case, and then adds the standard ones,
// so a title already in the final form comes out unchanged.
QString json_page_title(const Json& key) {
    QString t = value_text_form(key);
    if (t.left(5).toLower() == QLatin1String("data:")) t.remove(0, 5);
    if (t.right(5).toLower() == QLatin1String(".json")) t.chop(5);
    return QStringLiteral("Data:") + t + QStringLiteral(".json");
}

JsonPlan build_json_plan(const std::vector<NamedSheet>& sheets) {
    JsonPlan plan;
    // A page withdrawn from the plan keeps its slot with live off, so the positions stored in
    // index stay valid. The index points to the latest slot of each title.
    struct Slot {
        QString title;
        Json members;
        bool live = false;
    };
    std::vector<Slot> slot_map;
    QHash<QString, std::size_t> index;
    const QString dup = QStringLiteral("标题为[[%1]]的条目重复出现，请检查");
    for (const NamedSheet& sheet : sheets) {
        if (sheet_name_skipped(sheet.name)) {
            ++plan.skipped;
            continue;
        }
        for (const KeyRows rows : sheet.sheet.key_rows()) {
            const QString title = json_page_title(rows.key());
            auto it = index.find(title);
            if (it != index.end() && slot_map[it.value()].live) plan.notes << dup.arg(title);
            // Repeated rows leave no way to choose one, so the title is also withdrawn if an
            // earlier sheet supplied it. Example: sheet 1 has Foo once, sheet 2 twice: two notes
            // are added and slot 0 goes dead. If sheet 3 has Foo once, it gets a new live slot
            // without a further note.
            if (rows.size() > 1) {
                plan.notes << dup.arg(title);
                if (it != index.end()) slot_map[it.value()].live = false;
                continue;
            }
            Json members = Json::object();
            for (const SheetCell cell : rows.front()) {
                const Json& v = cell.value;
                // Numbers, booleans and other typed values are taken over as they are; only text
                // cells go through the conversion.
                if (!v.is_string()) {
                    members[cell.key] = v;
                    continue;
                }
                bool too_deep = false;
                members[cell.key] =
                    convert_json_cell(QString::fromStdString(v.get<std::string>()), &too_deep);
                if (too_deep)
                    plan.notes << QStringLiteral("[[%1]]的“%2”列嵌套超过%3层，按文本上传。")
                                      .arg(title, QString::fromStdString(cell.key))
                                      .arg(kMaxJsonDepth);
            }
            if (it != index.end() && slot_map[it.value()].live) {
                // Only the members are replaced, so the page keeps the place its first sheet gave
                // it.
                slot_map[it.value()].members = std::move(members);
            } else {
                // A page taken out earlier comes back at the end.
                index.insert(title, slot_map.size());
                slot_map.push_back(Slot{title, std::move(members), true});
            }
        }
        plan.taken << sheet.name;
    }
    for (Slot& s : slot_map)
        if (s.live) plan.pages.emplace_back(s.title, std::move(s.members));
    return plan;
}

// Sends the page's text, unless the mirror file already holds it (then the
// page counts as skipped).
static void edit_unless_mirrored(TaskContext& ctx, bool compare, const QString& mirror_dir,
                                 const QString& title, const QString& text) {
    const QString mirror = mirror_dir.isEmpty() ? QString() : mirror_path(mirror_dir, title);
    // A skipped page is counted and takes its progress step here, since no edit is queued for it.
    if (mirror_holds(compare, mirror, text)) {
        ctx.count(ItemOutcome::Skipped);
        ctx.progress_plus();
        return;
    }
    ctx.wiki().edit(title, text, mirror);
}

bool push_json_workbook(TaskContext& ctx, const ProjectRecord& record) {
    auto book = open_order_workbook(ctx, record);
    if (!book) return false;
    const QString mirror_dir = book->mirror_dir;
    JsonPlan plan = build_json_plan(book->sheets);
    // The plan owns all it needs and mirror_dir was copied out, so the workbook is released before
    // the page texts are built.
    book.reset();
    for (const QString& note : plan.notes) ctx.log(note);
    if (!announce_taken_sheets(ctx, plan.taken, plan.skipped)) return false;
    ctx.progress_plus_max(static_cast<int>(plan.pages.size()));
    const bool compare = record.flag(record_key::kTemplateCompare);
    for (const auto& [title, members] : plan.pages) {
        const QString text = QString::fromStdString(json_page_text(members));
        edit_unless_mirrored(ctx, compare, mirror_dir, title, text);
    }
    ctx.wiki().wait_threads();
    return true;
}

bool push_simple_workbook(TaskContext& ctx, const ProjectRecord& record) {
    const QString path = record.text(record_key::kExcelPath);
    if (path.isEmpty()) return false;
    const QString mirror_dir = record.text(record_key::kTemplateWikitextDir);
    // A dry run must leave the disk alone, so the mirror folder is only created in a real run.
    if (!ctx.dry_run() && !mirror_dir.isEmpty()) QDir().mkpath(mirror_dir);
    QStringList notes;
    auto sheet =
        read_single_sheet(path, 0, SheetMode::from_word(QStringLiteral("noheader")), &notes);
    for (const QString& note : notes) ctx.log(note);
    if (!sheet) {
        ctx.log(sheet.error());
        return false;
    }
    // Row by row: a title given twice is written twice, each time with the
    // text of its last row.
    const std::vector<KeyRows> keys = sheet->sheet.keys_in_row_order();
    ctx.progress_set_max(static_cast<int>(keys.size()));
    const bool compare = record.flag(record_key::kTemplateCompare);
    for (const KeyRows& key : keys) {
        if (ctx.stopped()) return false;
        // Without a header row the columns go by number; the page text is the one under "1".
        const Json* cell = key.last().find("1");
        if (!cell) {
            ctx.log(QStringLiteral("Excel文件格式不正确，可能因为缺少表头。"));
            // Leaves the loop rather than the function, so edits queued for earlier rows are still
            // waited for.
            break;
        }
        const QString title = one_cell_text(key.key());
        const QString text = one_cell_text(*cell);
        edit_unless_mirrored(ctx, compare, mirror_dir, title, text);
    }
    ctx.wiki().wait_threads();
    return true;
}

}  // namespace zelvo
