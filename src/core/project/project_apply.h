#pragma once
#include <QString>

#include <functional>

#include "project/project_record.h"
#include "project/project_validation.h"
#include "text/result.h"

namespace zelvo {

class AppSettings;

// Where Apply keeps the rebuilt record: gives a new record its id (drawn
// into `record`), stores it and writes the settings file. A failure says why
// the record could not be kept.
using ProjectStore = std::function<Result<void>(ProjectRecord& record)>;

// The store of the settings themselves, under the main window's rules
// (ProjectList::store), then the settings file written. A record that comes
// back equal to the stored one but for the order of its keys is not stored
// again, so that running a project leaves config.dat alone.
ProjectStore settings_store(AppSettings& settings);

struct ApplyResult {
    // Validated, rebuilt and kept.
    bool ok = false;
    // What validation said: the refusal's message, the focus key and the
    // keys it filled in on the way (these are set in the record already).
    ValidationResult check;
    // Validation passed but the store refused; its reason.
    bool store_failed = false;
    QString store_error;
};

// Apply of a project, as the dialog's Apply and Run and the command line's
// import and run all do it: validation with its questions (which may fill in
// keys of `working`), the record rebuilt to what Apply stores, then kept by
// `store`. On success `working` is the kept record, its id included; on a
// refusal it holds the keys validation filled in.
ApplyResult apply_project(ProjectRecord& working, ValidationQuestions& questions,
                          const ProjectStore& store);

}  // namespace zelvo
