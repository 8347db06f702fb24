#pragma once
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace zelvo {

// Answer of the workbook writers: result true when the file was written;
// otherwise msg is "保存失败，文件可能正在被打开。错误信息：" + the reason.
struct SaveResult {
    bool result = false;
    QString msg;
    // What the writer has to say besides success or failure (a sheet named
    // in the headers that has no rows); the caller shows them.
    QStringList notes;

    nlohmann::ordered_json to_json() const;
};

// A sheet name the workbook format accepts: \ / : * ? [ ] become "_0_" to
// "_6_" by their place in that list, then the name is cut to 31 characters.
QString sheet_name_fix(const QString& name);

// Writes a new .xlsx workbook (replacing an existing file, creating its
// folder when missing):
//   headers  {sheet name: [header name, ...], ...}   sheets and columns in order
//   contents {sheet name: {row key: {header name: value, ...}, ...}, ...}
// Values: text (numbers, yyyy-m-d dates, m月d日 dates and links are
// recognised), integers, reals, booleans, null (empty cell), lists and
// mappings (written as their text notation). A column that received a
// m月d日 date gets "#" before its header. Each sheet gets an auto-filter.
// The file appears complete or not at all. Safe to call from any thread.
SaveResult save_to_excel(const nlohmann::ordered_json& headers,
                         const nlohmann::ordered_json& contents, const QString& save_path);

// Writes the template-analysis workbook: one sheet per template (A1 the
// template name, B1 "__index__", then the parameters), one row per call.
//   header_lists {template: [parameter, ...], ...}
//   call_entries {template: [{"page_title": t, "template_data": {param: text}}, ...], ...}
// The folder of save_path must exist. Safe to call from any thread.
SaveResult save_template_to_excel(const nlohmann::ordered_json& header_lists,
                                  const nlohmann::ordered_json& call_entries,
                                  const QString& save_path);

}  // namespace zelvo
