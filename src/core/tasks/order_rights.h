#pragma once
#include <QString>
#include <QStringList>

#include <vector>

#include "project/project_record.h"

namespace zelvo {

// A right of the wiki that an order's writes need, with what it is for.
struct NeededRight {
    QString right;    // the wiki's name of the right ("delete")
    QString purpose;  // in Chinese, what the order does with it
};

// The rights that running `action` (the runner's name of the order) with
// the record's options needs besides reading.
std::vector<NeededRight> needed_rights(const QString& action, const ProjectRecord& record);

// The line for the first needed right that `held` lacks; empty when all are
// held. `order` is the order's display name.
QString missing_right_line(const std::vector<NeededRight>& needed, const QStringList& held,
                           const QString& order, const QString& wikikey);

}  // namespace zelvo
