#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace zelvo {

// A right of the wiki that a job's writes need, with what it is for.
struct NeededRight {
    QString right;    // the wiki's name of the right ("delete")
    QString purpose;  // in Chinese, what the job does with it
};

// The rights of a job that creates and edits pages.
std::vector<NeededRight> page_edit_rights();

// The line for the first needed right that `held` lacks; empty when all are
// held. `order` is the order's display name.
QString missing_right_line(const std::vector<NeededRight>& needed, const QStringList& held,
                           const QString& order, const QString& wikikey);

}  // namespace zelvo
