// zelvowiki_cli projects / import / export.
#include <QFile>

#include <cstdio>
#include <iostream>
#include <iterator>

#include "cli_common.h"
#include "orders/order_registry.h"
#include "text/bounded_json.h"

namespace zelvo::cli {

// Lists the stored projects, adds one from JSON and prints one as JSON. Each command parses its
// options first and gives kExitUsage for wrong ones. Export prints a record's JSON; import takes
// such an object, drops its id and puts it through apply_record, so it is stored as a new project.
// In the list, a record without an id shows the key of 0.0.
int cmd_projects(AppSettings& settings, const QStringList& args) {
    const auto opts = parse_options(args, {}, false);
    if (!opts) return kExitUsage;
    for (const ProjectRecord& r : shown_projects(settings))
        out_line(QStringLiteral("%1\t%2\t%3\t%4")
                     .arg(project_id_key(r.id().value_or(0.0)), r.wikikey(), r.name(), r.order()));
    return 0;
}

int cmd_import(AppSettings& settings, const QStringList& args) {
    const auto opts = parse_options(args, {QStringLiteral("--yes")}, false);
    if (!opts) return kExitUsage;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral("用法：zelvowiki_cli import 文件|- [--yes]"));
        return kExitUsage;
    }
    const QString source = opts->positional.first();
    QByteArray bytes;
    if (source == QLatin1String("-")) {
        std::string all((std::istreambuf_iterator<char>(std::cin)),
                        std::istreambuf_iterator<char>());
        bytes = QByteArray::fromStdString(all);
    } else {
        QFile f(source);
        if (!f.open(QIODevice::ReadOnly)) {
            err_line(QStringLiteral("错误：无法读取文件：%1").arg(source));
            return 1;
        }
        bytes = f.readAll();
    }
    // A byte order mark is cut off so that the parser meets the JSON itself: EF BB BF 7B 7D
    // becomes 7B 7D, which is {}.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    const auto doc = parse_bounded_json(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Valid JSON of another kind, such as [1], is refused here too; the reason is added only when
    // there is one.
    if (!doc || !doc->is_object()) {
        const QString why = doc.error();
        err_line(QStringLiteral("错误：导入的内容不是 JSON 对象（UTF-8 编码）") +
                 (why.isEmpty() ? QString() : QStringLiteral("：") + why) + QStringLiteral("。"));
        return 1;
    }
    Json stored = *doc;
    stored.erase("id");  // an import is always a new project
    ProjectRecord working = open_project_record(stored);
    if (!apply_record(settings, working, opts->has("--yes"))) return 1;
    // The id was erased above, so the one printed here was set while the record was applied.
    out_line(project_id_key(*working.id()));
    return 0;
}

int cmd_export(AppSettings& settings, const QStringList& args) {
    const auto opts = parse_options(args, {}, false);
    if (!opts) return kExitUsage;
    if (opts->positional.size() != 1) {
        err_line(QStringLiteral("用法：zelvowiki_cli export 项目编号|项目名称"));
        return kExitUsage;
    }
    const auto record = find_project(settings, opts->positional.first());
    if (!record) return 1;
    // Invalid UTF-8 in a stored text comes out as the replacement character; the strict handler
    // would throw instead.
    out_line(
        QString::fromStdString(record->json().dump(2, ' ', false, Json::error_handler_t::replace)));
    return 0;
}

}  // namespace zelvo::cli
