#pragma once
#include <QString>
#include <QStringList>

#include <vector>

#include <nlohmann/json.hpp>

#include "sheets/sheet_reader.h"

namespace zelvo {

class TaskContext;
class ProjectRecord;

// One generated template call.
struct CallRecord {
    QString template_name;
    long long slot = -1;  // -1: the row names no slot
    QString text;
};

struct PlannedPage {
    QString title;
    // Template name -> its calls in row order; templates in first appearance.
    std::vector<std::pair<QString, std::vector<CallRecord>>> templates;
};

// What goes to the wiki for one page.
struct PageOutput {
    QString text;                // every slot's call, template by template, joined by LF
    nlohmann::ordered_json slot_map;  // {template: {"slot": call text, ...}, ...} for the merge edit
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
    QStringList notes;               // lines for the log (sheets without a template name)
};

// The whole page plan of a workbook, built before anything is sent.
TemplatePlan build_template_plan(const std::vector<NamedSheet>& sheets, const TemplatePlanOptions& options);

// The slot map and the page text of one planned page.
PageOutput page_output(const PlannedPage& page);

// True when the sheet name (in lower case) contains "sheet".
bool sheet_name_skipped(const QString& name);

// The tasks of the order "上传Excel文件（模板）" and of the button
// "创建保存SMW属性模板".
bool wiki_template(TaskContext& ctx, const ProjectRecord& record);
bool create_template(TaskContext& ctx, const ProjectRecord& record);

// The template page that stores every column of a header row as a semantic
// property; empty when the row has no parameter column.
QString template_stub_text(const std::vector<nlohmann::ordered_json>& header_row);

}  // namespace zelvo
