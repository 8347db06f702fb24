// The start-up report of a broken zelvowiki.ini: an error box naming each
// problem, and nothing at all when there is none.
#include <QApplication>
#include <QtTest>

#include "message_box.h"
#include "settings_report.h"

using namespace zelvo;

// Feeds report_settings_problems an empty list and then two problems, and checks through the
// message box hook that the first shows nothing and returns false while the second shows one error
// box and returns true.
class SettingsReportTest : public QObject {
    Q_OBJECT
private slots:
    void problems_are_shown_in_an_error_box() {
        QList<MessageBox::Shown> shown;
        MessageBox::set_hook([&shown](const MessageBox::Shown& s) {
            shown << s;
            return QMessageBox::Ok;
        });
        QVERIFY(!report_settings_problems({}));
        QCOMPARE(shown.size(), 0);
        const QStringList problems{
            QStringLiteral("程序设置ca_bundle指定的证书文件不存在：/x/ca.pem"),
            QStringLiteral("程序设置[api] maxlag的值“soon”无效，应为不小于0的整数。")};
        QVERIFY(report_settings_problems(problems));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Critical);
        QCOMPARE(shown[0].title, QStringLiteral("程序设置错误"));
        // Each problem is looked for on its own, so their order and the separators between them
        // stay free; only the closing instruction has a fixed place, at the end.
        for (const QString& p : problems) QVERIFY(shown[0].text.contains(p));
        QVERIFY(shown[0].text.endsWith(QStringLiteral("请修改zelvowiki.ini后再启动。")));
        // The hook holds a reference to the local list, so it is removed before that list goes
        // away.
        MessageBox::clear_hook();
    }
};

QTEST_MAIN(SettingsReportTest)
#include "settings_report_test.moc"
