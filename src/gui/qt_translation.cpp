/*
 * Loads Qt's own texts, trying the locale's file first and the Chinese one second, and installs
 * the first that loads.
 */
#include "qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace zelvo {

QString install_qt_translation(QCoreApplication& app, const QLocale& locale,
                               const QString& folder) {
    const QString dir =
        folder.isEmpty() ? QLibraryInfo::location(QLibraryInfo::TranslationsPath) : folder;
    auto* translator = new QTranslator(&app);
    const QStringList names = {QStringLiteral("qtbase_") + locale.name(),
                               QStringLiteral("qtbase_zh_CN")};
    for (const QString& name : names) {
        if (!translator->load(name, dir)) continue;
        app.installTranslator(translator);
        return name;
    }
    // Nothing was installed, so the translator goes now instead of staying an idle child of app
    // until exit.
    delete translator;
    return QString();
}

}  // namespace zelvo
