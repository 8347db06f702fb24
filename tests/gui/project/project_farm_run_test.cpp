// Real runs of a text project from the project dialog against the local wiki
// farm: Run to "======运行脚本·完成======", and Stop to "======运行脚本·中止======".
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <memory>

#include "app/app_settings.h"
#include "app/program_settings.h"
#include "farm_env.h"
#include "message_box.h"
#include "project_dialog.h"
#include "wiki/zelvo_wiki.h"

using namespace zelvo;
using test::FarmEnv;
using test::FarmRole;

namespace {
QString q(const char* s) { return QString::fromUtf8(s); }
// Looks up a control by its object name. A missing one ends the whole test program through qFatal,
// so callers use the result without a null check.
template <typename T>
T* c(const ProjectDialog& d, const char* name) {
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
}
// Flushes the dialog's log before reading the browser text, so that lines still waiting are
// compared too. Empty lines are dropped and the first 11 characters of the others are cut off,
// leaving the text after that prefix.
QStringList log_lines(ProjectDialog& d) {
    d.flush_log();
    QStringList out;
    for (const QString& line : c<QTextBrowser>(d, "text_log")->toPlainText().split(QLatin1Char('\n')))
        if (!line.isEmpty()) out << line.mid(11);
    return out;
}
}  // namespace

// Logs in to the farm once and lends the session to two tests, each with its own settings, dialog
// and pages. QtTest runs the slots in the order written, and shown_ is not cleared between them,
// so the first test can demand an empty list.
class ProjectFarmRunTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    CookieJarPtr jar_;
    QStringList shown_;

    // A text project of `files` pages in a fresh folder.
    std::unique_ptr<ProjectDialog> text_project(AppSettings& settings, int files, const QString& sleep) {
        // The tag goes into the folder, the page titles and the page text, which makes it unlikely
        // that two tests, or two runs against the same wiki, write the same pages.
        const QString tag = QString::number(QRandomGenerator::global()->bounded(1000000));
        const QString src = QString(tmp_.path() + QStringLiteral("/src") + tag);
        // Failures return null because QVERIFY does not fit a function with a return value; the
        // callers check the pointer.
        if (!QDir().mkpath(src)) return nullptr;
        for (int i = 0; i < files; ++i) {
            QFile f(src + QStringLiteral("/对话框测试%1_%2.wiki").arg(tag).arg(i));
            if (!f.open(QIODevice::WriteOnly)) return nullptr;
            f.write(QStringLiteral("对话框运行测试 %1 第%2页").arg(tag).arg(i).toUtf8());
        }
        // The callback holds a reference to the settings, so they must outlive the dialog. Both
        // tests declare them first, which destroys them last.
        auto d = std::make_unique<ProjectDialog>(settings, std::nullopt, [&settings](ProjectRecord& r) {
            put_project(settings.params(), r);
            return true;
        });
        c<QLineEdit>(*d, "edit_wikikey")->setText(q("www"));
        c<QLineEdit>(*d, "edit_name")->setText(q("运行测试"));
        // The order comes before the fields of its page, since a change of order resets that
        // order's values.
        c<QComboBox>(*d, "combo_order")->setCurrentText(q("以文本更新"));
        c<QComboBox>(*d, "comboBox_sleep_time")->setCurrentText(sleep);
        c<QLineEdit>(*d, "lineEdit_text_dir")->setText(src);
        c<QLineEdit>(*d, "lineEdit_text_wikitext_dir")->setText(src + QStringLiteral("/wikitext"));
        return d;
    }

private slots:
    // A skip here skips the tests as well. The farm's variables are exported before the settings
    // are loaded and the first client is built, so they are in place for both.
    void initTestCase() {
        const FarmEnv& farm = FarmEnv::instance();
        if (!farm.ok()) QSKIP(qPrintable(q("local wiki farm unavailable: ") + QString::fromStdString(farm.error())));
        for (const auto& [key, value] : farm.values())
            if (key.rfind("ZELVOWIKI_", 0) == 0) qputenv(key.c_str(), QByteArray::fromStdString(value));
        ProgramSettings::set_current(ProgramSettings::load(tmp_.path()));
        const auto account = farm.account(FarmRole::Bot);
        ZelvoWiki www(QStringLiteral("www"));
        const auto answer = www.login(QString::fromStdString(account.user), QString::fromStdString(account.password));
        QVERIFY2(answer && answer->contains("clientlogin") &&
                     (*answer)["clientlogin"].value("status", std::string()) == "PASS",
                 answer ? answer->dump().c_str() : "no answer");
        jar_ = www.cookies();
        QVERIFY(jar_);
        // The hook captures this, so cleanupTestCase() removes it before the object goes.
        MessageBox::set_hook([this](const MessageBox::Shown& s) {
            shown_ << s.text;
            return QMessageBox::No;
        });
    }
    void cleanupTestCase() { MessageBox::clear_hook(); }

    void text_run_finishes() {
        AppSettings settings = AppSettings::load(tmp_.path());
        settings.set_cookie_jar(jar_);
        auto d = text_project(settings, 3, q("1"));
        QVERIFY(d);
        c<QPushButton>(*d, "btn_run")->click();
        // Checked before is_running(), so a run refused by a box fails with the text of that box.
        QCOMPARE(shown_, QStringList());
        QVERIFY(d->is_running());
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 120000);
        const QStringList lines = log_lines(*d);
        QCOMPARE(lines.first(), q("======运行脚本·开始======"));
        QVERIFY2(lines.last() == q("======运行脚本·完成======"), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.filter(q("更新完成。")).size(), 3);
        QVERIFY(d->windowTitle().endsWith(q("[停止]")));
        // The texts sent are kept as mirror files.
        const QString mirror = d->proj_set().text("wikitext_path");
        QCOMPARE(QDir(mirror).entryList({QStringLiteral("*.txt")}, QDir::Files).size(), 3);
    }

    void stopped_run_ends_aborted() {
        AppSettings settings = AppSettings::load(tmp_.path());
        settings.set_cookie_jar(jar_);
        // Forty pages, a pause of 2 and a single thread leave plenty of work when Stop is pressed.
        auto d = text_project(settings, 40, q("2"));
        QVERIFY(d);
        c<QComboBox>(*d, "combo_thread_num")->setCurrentText(q("1"));
        c<QPushButton>(*d, "btn_run")->click();
        QVERIFY(d->is_running());
        // Stop once the first page is through.
        QTRY_VERIFY_WITH_TIMEOUT(!log_lines(*d).filter(q("更新完成。")).isEmpty() || !d->is_running(), 60000);
        // The wait above also ends when the run does; this tells the two cases apart.
        QVERIFY(d->is_running());
        c<QPushButton>(*d, "btn_stop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 60000);
        const QStringList lines = log_lines(*d);
        QVERIFY2(lines.last() == q("======运行脚本·中止======"), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines.contains(q("======停止运行======")));
        // Fewer than 40 updates shows that the stop left pages undone.
        QVERIFY(lines.filter(q("更新完成。")).size() < 40);
    }
};

QTEST_MAIN(ProjectFarmRunTest)
#include "project_farm_run_test.moc"
