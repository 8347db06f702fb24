#pragma once
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sheets/sheet_reader.h"

namespace zelvo {

class TaskContext;
class ProjectRecord;

// One generated template call.
struct CallRecord {
    long long slot = -1;  // -1: the row names no slot
    std::string text;     // UTF-8; pages are joined before the one conversion
};

struct PlannedPage {
    QString title;
    // Template name (UTF-8) -> its calls in row order; templates in first
    // appearance.
    std::vector<std::pair<std::string, std::vector<CallRecord>>> templates;
};

// What goes to the wiki for one page.
struct PageOutput {
    QString text;  // every slot's call, template by template, joined by LF
    nlohmann::ordered_json
        slot_map;  // {template: {"slot": call text, ...}, ...} for the merge edit
};

struct TemplatePlanOptions {
    int name_mode = 0;  // 0 cell A1, 1 sheet name, 2 custom; else "未设定"
    QString custom_name;
    bool skip_empty = false;  // leave out parameters whose value is empty text
};

struct TemplatePlan {
    std::vector<PlannedPage> pages;  // in first appearance across the sheets
    QStringList taken;               // names of the sheets used
    int skipped = 0;                 // sheets skipped for "sheet" in their name
    QStringList notes;  // lines for the log (sheets without a template name, refused rows)
};

// The whole page plan of a workbook, built before anything is sent.
TemplatePlan build_template_plan(const std::vector<NamedSheet>& sheets,
                                 const TemplatePlanOptions& options);

// The slot map and the page text of one planned page. The slot map is only
// read by the merge edit; without with_slot_map it is left null.
PageOutput page_output(const PlannedPage& page, bool with_slot_map = true);

// True when the sheet name (in lower case) contains "sheet".
bool sheet_name_skipped(const QString& name);

// The tasks of the order "上传Excel文件（模板）" and of the button
// "创建保存SMW属性模板".
bool push_template_workbook(TaskContext& ctx, const ProjectRecord& record);
bool create_template_stubs(TaskContext& ctx, const ProjectRecord& record);

// The template page that stores every retained header of a sheet (the sheet
// reader's `header`: "!" columns dropped, "#" removed) as a semantic
// property; empty when there is none.
QString template_stub_text(const std::vector<nlohmann::ordered_json>& names);

}  // namespace zelvo
