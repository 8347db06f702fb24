#pragma once
#include <QString>

#include "project_dialog.h"

namespace zelvo {

// The runner of a real run: the wiki task runner thread for the dialog's
// record, signed in with the user's cookie jar from the settings.
ProjectDialog::Runner make_wiki_runner(ProjectDialog& dialog, const QString& order_once);

}  // namespace zelvo
