// A plan names its project by the id and wiki of its journal's header; a
// project is found by that id and a plan of another project or wiki is
// refused naming both.
#include <gtest/gtest.h>

#include "app/app_settings.h"
#include "journal/run_plan.h"
#include "project/project_record.h"

using namespace zelvo;

namespace {

TEST(PlanProject, APlanBelongsToTheProjectAndWikiOfItsHeader) {
    // Project ids are reals in [0, 1).
    const double id = 0.7316924;
    const RunJournal::Json header = {
        {"kind", "run"},
        {"mode", "dry"},
        {"run_id", "r1"},
        {"wikikey", "www"},
        {"project", {{"id", id}, {"name", "甲项目"}, {"wikikey", "www"}}}};
    RunPlan plan;
    plan.header = header;
    EXPECT_EQ(plan.project_id(), project_id_key(id));
    EXPECT_EQ(plan.project_name(), QStringLiteral("甲项目"));

    struct Case {
        const char* name;
        double id;
        const char* wikikey;
        bool same;
    };
    const Case cases[] = {
        {"same project", id, "www", true},
        {"another project", 0.5, "www", false},
        {"same id on another wiki", id, "test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectRecord record(
            ProjectRecord::Json{{"id", c.id}, {"name", "乙项目"}, {"wikikey", c.wikikey}});
        const Result<void> same = check_same_project(header, record);
        EXPECT_EQ(same.ok(), c.same) << same.error().toStdString();
        if (!c.same) {
            EXPECT_TRUE(same.error().contains(QStringLiteral("“甲项目”")));
            EXPECT_TRUE(same.error().contains(QStringLiteral("“乙项目”")));
        }
    }
}

}  // namespace
