// Qt's own texts at start-up: the standard buttons speak the system's
// language when Qt has it, and Chinese, like the rest of the program, when
// it has not.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

#include "qt_translation.h"

using namespace zelvo;

namespace {
// Checks install_qt_translation by the name it returns and by the text on a real message box
// button, one table row per locale. The rows share a single application object, so the translators
// of one row are stripped before the next row runs.
QString q(const char* s) { return QString::fromUtf8(s); }
}  // namespace

class QtTranslationTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        // findChildren returns a list of its own, so deleting the translators inside the loop does
        // not disturb the iteration. It finds only translators parented to the application.
        for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    void standard_buttons_follow_the_locale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("yes");
        QTest::newRow("Chinese") << QLocale(QStringLiteral("zh_CN")) << q("qtbase_zh_CN")
                                 << q("是(&Y)");
        QTest::newRow("German, which Qt has")
            << QLocale(QStringLiteral("de_DE")) << q("qtbase_de_DE") << q("&Ja");
        // The returned name tells which translation was loaded, not which locale was asked for:
        // sw_KE gives back qtbase_zh_CN.
        QTest::newRow("Swahili, which Qt lacks")
            << QLocale(QStringLiteral("sw_KE")) << q("qtbase_zh_CN") << q("是(&Y)");
        QTest::newRow("the C locale") << QLocale::c() << q("qtbase_zh_CN") << q("是(&Y)");
    }
    void standard_buttons_follow_the_locale() {
        QFETCH(QLocale, locale);
        QFETCH(QString, loaded);
        QFETCH(QString, yes);
        QCOMPARE(install_qt_translation(*qApp, locale), loaded);
        QMessageBox box(QMessageBox::Question, q("确认"), q("？"),
                        QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), yes);
    }
};

int main(int argc, char** argv) {
    // Set before QApplication is constructed, because its constructor chooses the platform plugin.
    // A value already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QtTranslationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_translation_test.moc"
