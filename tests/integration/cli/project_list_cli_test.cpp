// The command line lists and finds projects by the main window's rules: one
// settings mapping with the kinds of damage a hand-edited config.dat has gives
// the same list through "zelvowiki_cli projects" as the window shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "app/app_settings.h"
#include "cli_harness.h"
#include "project/project_list.h"
#include "project/project_record.h"

using namespace zelvo;
using namespace zelvo::test;
using Json = nlohmann::ordered_json;

namespace {

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

Json project(double id, const char* key, const char* name) {
    return Json{
        {"id", id}, {"wikikey", key}, {"name", name}, {"desc", ""}, {"order", "读取重定向"}};
}

std::string key_of(double id) { return project_id_key(id).toStdString(); }

// Sound projects 0.1, 0.2 (listed twice) and 0.6, and beside them: a record
// missing from the order, an order entry without a record, an entry that is
// no number, and a record that carries another id.
Json damaged_settings() {
    Json p = Json::object();
    p["alldata"] = Json::object();
    for (const Json& r :
         {project(0.1, "AA", "甲"), project(0.2, "BB", "乙"), project(0.3, "CC", "不在顺序里"),
          project(0.5, "DD", "编号不符"), project(0.6, "AA", "丙")})
        p["alldata"][key_of(r["id"].get<double>())] = r;
    p["alldata"][key_of(0.5)]["id"] = 0.55;
    p["alldata_order"] = Json::array({0.1, 0.2, 0.4, "0.6", 0.5, 0.2, 0.6});
    return p;
}

}  // namespace

TEST(ProjectListCli, ProjectsListsWhatTheMainWindowShows) {
    if (!QFileInfo::exists(CliHarness::cli_path())) GTEST_SKIP() << "zelvowiki_cli not built";
    CliHarness cli(FarmEnv::instance());
    const QString config = cli.base() + QStringLiteral("/config.dat");
    write_bytes(config, QByteArray::fromStdString(damaged_settings().dump(1, '\t')));
    const QByteArray before = read_bytes(config);

    // The window sweeps the mapping at its start, then lists under "全部".
    Json window_params = damaged_settings();
    ProjectList window(window_params);
    window.sweep();
    QStringList shown;
    for (double id : window.shown_ids(ProjectList::all_filter())) {
        const ProjectRecord r(*window.record(id));
        shown << QStringLiteral("%1\t%2\t%3\t%4")
                     .arg(project_id_key(id), r.wikikey(), r.name(), r.order());
    }
    ASSERT_EQ(shown.size(), 4) << shown.join(QLatin1Char('\n')).toStdString();

    const CliResult listed = cli.run({QStringLiteral("projects")});
    ASSERT_EQ(listed.code, 0) << listed.dump();
    EXPECT_EQ(listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), shown) << listed.dump();
    // The sweep is the window's to write; listing leaves the file alone.
    EXPECT_EQ(read_bytes(config), before);

    // Export and run find a project in that same list.
    struct Lookup {
        const char* what;
        QString key;
        int code;
        const char* says;  // on standard error, or the name exported
    };
    const std::vector<Lookup> lookups = {
        {"id listed twice", project_id_key(0.2), 0, "乙"},
        {"name of an id listed twice", QStringLiteral("乙"), 0, "乙"},
        {"record missing from the order", project_id_key(0.3), 1, "找不到项目"},
        {"id only in the order", project_id_key(0.4), 1, "找不到项目"},
        {"record carrying another id", QStringLiteral("编号不符"), 1, "找不到项目"},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(l.what);
        const CliResult r = cli.run({QStringLiteral("export"), l.key});
        EXPECT_EQ(r.code, l.code) << r.dump();
        if (l.code == 0) {
            EXPECT_EQ(Json::parse(r.out.toStdString(), nullptr, false)["name"], l.says) << r.dump();
        } else {
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(l.says))) << r.dump();
        }
    }
    EXPECT_EQ(read_bytes(config), before);
}
