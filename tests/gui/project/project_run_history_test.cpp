// The run history of the project dialog: resume, retry of failures and
// undo of past runs, and how the history shows them.
#include "project_dialog_fixture.h"

// Runs the project dialog several times and checks the run journals it leaves and the history
// dialog that lists them. Each run writes one .jsonl file, whose header tells the kind of run and
// which earlier run it resumes, retries or undoes. The tests read those headers back to see that a
// button acted on the right run. The history blocks its caller while open, so the code that
// operates it is queued on a timer before the button is clicked.
class ProjectRunHistoryTest : public ProjectDialogFixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(); }
    void cleanup() { cleanup_fixture(); }

    // Builds up five journals in a fixed order: finished, stopped, resume, retry, undo. Later
    // steps pick history rows by position, so adding or moving a run here shifts the row numbers
    // below.
    void run_history_resumes_retries_and_undoes_past_runs() {
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        auto* resume = c<QPushButton>(*d, "btn_resume");
        const QDir runs(RunJournal::folder(settings_->base_folder()));
        // Names already claimed by newest(). Call newest() exactly once after each run, or the
        // next call finds two unclaimed journals and returns an empty string.
        QStringList seen;
        // The journal of the run started last (names sort by their start).
        const auto newest = [&] {
            QStringList names = runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
            for (const QString& n : seen) names.removeOne(n);
            if (names.size() != 1) return QString();
            seen << names.first();
            return runs.filePath(names.first());
        };
        // A journal that cannot be read gives a null Json instead of a header.
        const auto header_of = [](const QString& path) {
            Result<JournalReading> r = read_journal_file(path);
            return r ? r->header : Json();
        };

        // A run that ends well leaves nothing to resume.
        script_->release = true;
        // With release set beforehand the scripted run ends by itself; the QTRY check keeps the
        // event loop going until the dialog has seen the end.
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        const QString finished = newest();
        QVERIFY(!finished.isEmpty());
        QVERIFY(!resume->isEnabled());

        // A stopped run with a write the wiki refused: it can be resumed.
        script_->release = false;
        click(*d, "btn_run");
        // The journal appears some time after the click, so wait for the second file before asking
        // for its name.
        QTRY_COMPARE(runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files).size(), 2);
        const QString stopped = newest();
        QVERIFY(!stopped.isEmpty());
        {
            // The block ends the life of the file object, which flushes and closes it, so the
            // lines are on disk before the run is stopped.
            QFile journal(stopped);
            QVERIFY(journal.open(QIODevice::Append));
            // Entry 1 is planned, sent, then refused with an error: a failed entry for the later
            // retry to work on. A journal holds one JSON object per line.
            for (const Json& line :
                 {Json{{"kind", "planned"}, {"entry", 1}, {"action", "edit"}, {"title", "历史甲"}},
                  Json{{"kind", "sent"}, {"entry", 1}, {"attempt", 1}},
                  Json{{"kind", "result"},
                       {"entry", 1},
                       {"status", "error"},
                       {"code", "protectedpage"},
                       {"info", "protected"}}})
                journal.write(QByteArray::fromStdString(line.dump()) + '\n');
        }
        click(*d, "btn_stop");
        QTRY_VERIFY(!d->is_running());
        QVERIFY(resume->isEnabled());

        script_->release = true;
        click(*d, "btn_resume");
        QTRY_VERIFY(!d->is_running());
        const Json resumed = header_of(newest());
        QCOMPARE(resumed.value("run_kind", ""), std::string("resume"));
        // A run is referred to by its journal's file name without the .jsonl suffix.
        QCOMPARE(resumed.value("resumes", "") + ".jsonl",
                 QFileInfo(stopped).fileName().toStdString());
        QVERIFY(!resume->isEnabled());

        // The history lists the three runs, newest first; what it asks for
        // is run once it is closed.
        const auto from_history = [&](int row, const char* button) {
            // Queued before the click below, which does not return until the history closes; the
            // timer fires in the history's own event loop.
            QTimer::singleShot(0, d.get(), [&, row, button] {
                auto* history = d->findChild<RunHistoryDialog*>();
                // A failed check in here returns from this lambda only, not from the test
                // function.
                QVERIFY(history);
                auto* table = history->findChild<QTableWidget*>(QStringLiteral("runHistoryTable"));
                // Each run so far was claimed through newest(), so seen counts the rows expected:
                // three at the first call, four at the second.
                QCOMPARE(table->rowCount(), seen.size());
                table->selectRow(row);
                auto* b = history->findChild<QPushButton*>(QString::fromLatin1(button));
                QVERIFY(b->isEnabled());
                b->click();
            });
            click(*d, "btn_run_history");
        };
        // Rows are now 0 resume, 1 stopped, 2 finished; row 1 holds the refused write.
        from_history(1, "retryFailedButton");
        QTRY_VERIFY(!d->is_running());
        const Json retried = header_of(newest());
        QCOMPARE(retried.value("run_kind", ""), std::string("retry"));
        QCOMPARE(retried.value("retries_run_id", "") + ".jsonl",
                 QFileInfo(stopped).fileName().toStdString());

        // Undo asks for confirmation, so the answer must be ready first. The retry has pushed the
        // finished run from row 2 to row 3.
        answers_ = q("Y");
        from_history(3, "undoRunButton");
        QTRY_VERIFY(!d->is_running());
        const Json undone = header_of(newest());
        QCOMPARE(undone.value("run_kind", ""), std::string("undo"));
        QCOMPARE(undone.value("undoes", "") + ".jsonl",
                 QFileInfo(finished).fileName().toStdString());
        QVERIFY(boxes().last().contains(q("是否撤销运行")));
    }

    // The history names its project, gives start times in local time as the
    // log does, and each run's state and counts in their own columns; its
    // two openers say where the file is when the desktop cannot open it.
    void run_history_shows_local_times_and_counts() {
        // TZ belongs to the whole process, so the old value is kept for putting back.
        // Asia/Shanghai is eight hours ahead of UTC: a run started at 20:30 UTC has to show as
        // 04:30 of the next day.
        const QByteArray old_tz = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        script_->release = true;
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        const QDir runs(RunJournal::folder(settings_->base_folder()));
        const QStringList names = runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString journal = runs.filePath(names.first());
        Result<JournalReading> reading = read_journal_file(journal);
        QVERIFY(reading);
        const QDateTime started = QDateTime::fromString(
            QString::fromStdString(reading->header.value("started", "")), Qt::ISODateWithMs);
        QVERIFY(started.isValid());

        // Makes both openers fall back to the box that names the path.
        desktop_opens_ = false;
        QStringList cells;
        QString title;
        // Title and cells are copied into locals here, because the checks run after the history
        // has closed.
        QTimer::singleShot(0, d.get(), [&] {
            auto* history = d->findChild<RunHistoryDialog*>();
            QVERIFY(history);
            title = history->windowTitle();
            auto* table = history->findChild<QTableWidget*>(QStringLiteral("runHistoryTable"));
            for (int col = 0; col < table->columnCount(); ++col)
                cells << table->item(0, col)->text();
            history->findChild<QPushButton*>(QStringLiteral("openJournalButton"))->click();
            history->findChild<QPushButton*>(QStringLiteral("openResultsButton"))->click();
            // Closes the history without asking for a run, which lets the click below return.
            history->reject();
        });
        click(*d, "btn_run_history");
        // Restored before the comparisons, so a mismatch there does not leave later tests in the
        // changed zone.
        qputenv("TZ", old_tz);
        tzset();

        QCOMPARE(title, q("运行历史 - 项目"));
#ifdef Q_OS_WIN
        // Windows takes its zone from its own settings, never from TZ.
        const QDateTime shown = started.toLocalTime();
#else
        // The zone is named outright because TZ is already restored, and local time would now mean
        // the old zone.
        const QDateTime shown = started.toTimeZone(QTimeZone("Asia/Shanghai"));
#endif
        // Comparing the whole list also fixes the number and order of columns: start, kind, state,
        // counts. Milliseconds from the header are not shown.
        QCOMPARE(cells, (QStringList{shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                     q("运行"), q("完成"), q("完成 0，无改动 0，跳过 0，失败 0")}));
        // The results workbook sits beside the journal under the same base name.
        const QString results =
            runs.filePath(QFileInfo(journal).completeBaseName() + QStringLiteral(".xlsx"));
        QCOMPARE(opened_, (QStringList{journal, results}));
        const QString hint = q("! 提示: 系统没有可以打开它的程序，请手动打开：\n");
        // Only the last two boxes count, one for each opener, in the order of the clicks.
        QCOMPARE(boxes().mid(boxes().size() - 2),
                 (QStringList{hint + QDir::toNativeSeparators(journal),
                              hint + QDir::toNativeSeparators(results)}));
    }
};

// Supplies main; the moc output must follow the class, which is declared only in this source file.
QTEST_MAIN(ProjectRunHistoryTest)
#include "project_run_history_test.moc"
