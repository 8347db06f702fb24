/*
 * Decides whether a path lies in one of the project's mirror folders by comparing canonical folder
 * paths.
 */
#include "tasks/mirror_paths.h"

#include <QDir>
#include <QFileInfo>

#include "app/stored_keys.h"
#include "project/project_record.h"

namespace zelvo {

bool is_project_mirror(const ProjectRecord& record, const QString& path) {
    if (path.isEmpty()) return false;
    // The folder the file is in, with links and ".." resolved.
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    // A folder that does not exist has no canonical path and is refused; the file itself need not
    // exist.
    if (folder.isEmpty()) return false;
    for (const char* key : {record_key::kWikitextPath, record_key::kTemplateWikitextDir,
                            record_key::kLuaWikitextPath}) {
        const QString dir = record.text(key);
        if (dir.isEmpty()) continue;
        const QString own = QFileInfo(dir).canonicalFilePath();
        if (own.isEmpty()) continue;
        // The added slash keeps "/m/text2" from passing as a part of "/m/text".
        if (folder == own || folder.startsWith(own + QLatin1Char('/'))) return true;
    }
    return false;
}

}  // namespace zelvo
