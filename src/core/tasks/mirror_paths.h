#pragma once
#include <QString>

namespace zelvo {

class ProjectRecord;

// Whether `path` names a file inside one of the project's mirror folders
// (text, template and module copies). A journal or a plan is a file anyone
// can edit: the paths it names are only written or removed when they are
// the project's own mirror files.
bool is_project_mirror(const ProjectRecord& record, const QString& path);

}  // namespace zelvo
