#pragma once
#include <QString>
#include <QStringList>

#include <vector>

#include <nlohmann/json.hpp>

#include "orders/order_rights.h"
#include "project/project_record.h"
#include "project/project_validation.h"

namespace zelvo {

class TaskContext;

// Something the runner carries out after its start sequence: the task of an
// order, or the one-shot task of a button (the template page's stubs).
// Objects are constant and shared by every run; all members are safe to
// call from any thread.
class Job {
public:
    virtual ~Job() = default;

    // The runner's name of the job: the order table's action, or the
    // one-shot name a front end passes (e.g. "create_template").
    virtual QString action() const = 0;

    // The rights of the wiki its writes need with the record's options,
    // besides reading. The runner checks them before anything is sent.
    virtual std::vector<NeededRight> needed_rights(const ProjectRecord& record) const = 0;

    // The task itself, on the runner thread, with a record that has been
    // through rebuild_record (its keys are there and in range). False when
    // it failed or was stopped.
    virtual bool run(TaskContext& ctx, const ProjectRecord& record) const = 0;
};

// One kind of job a project can have: its name and pages, the keys it
// stores, its checks, its rights and its task.
class Order : public Job {
public:
    // The display name: the record's "order" value and the order list's text.
    virtual QString name() const = 0;

    // The titles of the project dialog's pages it needs, in order; the first
    // is brought to the front when a project of this order opens.
    virtual QStringList pages() const = 0;

    // Every key it may store, in stored order, with the value each takes for
    // a new project or at an order change and, for whole numbers, its range.
    virtual std::vector<KeyRule> keys() const = 0;

    // Whether `key` (one of keys()) goes into the stored record, given the
    // normalised values of all of keys(): a setting that only matters while
    // its switch is on is left out while it is off. Default: always.
    virtual bool stored_when(const char* key, const nlohmann::ordered_json& values) const {
        Q_UNUSED(key);
        Q_UNUSED(values);
        return true;
    }

    // Its own checks, run by error_check after the common ones: the first
    // refusal, or ok. May create folders and ask (project_validation.h).
    virtual ValidationResult check(ProjectRecord& record, ValidationQuestions& questions) const = 0;
};

}  // namespace zelvo
