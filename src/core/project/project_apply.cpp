#include "project/project_apply.h"

#include "app/app_settings.h"
#include "project/project_list.h"

namespace zelvo {

ProjectStore settings_store(AppSettings& settings) {
    return [&settings](ProjectRecord& record) -> Result<void> {
        ProjectList list(settings.params());
        const ProjectRecord::Json* stored = record.id() ? list.record(*record.id()) : nullptr;
        // A record that only comes back with its keys in another order is
        // not a change; storing it would rewrite config.dat at every run.
        if (stored && nlohmann::json(*stored) == nlohmann::json(record.json()))
            record = ProjectRecord(*stored);
        else
            list.store(record.json());
        QString why;
        if (!settings.write(&why)) return Failure{why};
        return {};
    };
}

ApplyResult apply_project(ProjectRecord& working, ValidationQuestions& questions,
                          const ProjectStore& store) {
    ApplyResult result;
    result.check = error_check(working, questions);
    if (!result.check.ok) return result;
    working = rebuild_record(working);
    if (store) {
        const Result<void> kept = store(working);
        if (!kept) {
            result.store_failed = true;
            result.store_error = kept.error();
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace zelvo
