#pragma once
#include <QLocale>
#include <QString>

class QCoreApplication;

namespace zelvo {

// Qt's own texts (standard buttons, file dialogs) in the language of
// `locale`, from "qtbase_" + its name in `folder` (Qt's translations when
// empty). A locale that Qt has no texts for gets the Chinese ones, since
// every other text of the program is Chinese. The translator is installed
// into `app`, which owns it. Gives the name of the file loaded, empty when
// none could be.
QString install_qt_translation(QCoreApplication& app, const QLocale& locale,
                               const QString& folder = QString());

}  // namespace zelvo
