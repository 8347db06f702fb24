#pragma once
#include <QString>
#include <QStringList>

#include <vector>

#include <nlohmann/json.hpp>

#include "sheets/sheet_reader.h"

namespace zelvo {

class TaskContext;
class ProjectRecord;

// "Foo", "data:Foo", "DATA:Foo.JSON" and "Foo.json" all name "Data:Foo.json".
QString json_page_title(const nlohmann::ordered_json& key);

struct JsonPlan {
    // Page title -> its members, in plan order.
    std::vector<std::pair<QString, nlohmann::ordered_json>> pages;
    QStringList taken;
    int skipped = 0;
    QStringList notes;  // duplicate-title and too-deep-cell lines, in the order found
};

// Titles given twice in one sheet are reported and not written; a title
// given again in a later sheet is reported and takes the later sheet's row
// (keeping its place).
JsonPlan build_json_plan(const std::vector<NamedSheet>& sheets);

// The tasks of the orders "上传Excel文件（JSON）" and "上传Excel文件（简易）".
bool push_json_workbook(TaskContext& ctx, const ProjectRecord& record);
bool push_simple_workbook(TaskContext& ctx, const ProjectRecord& record);

}  // namespace zelvo
