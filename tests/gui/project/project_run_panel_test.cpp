// Runs of the project dialog with a scripted runner: the title, progress
// and waits, stop and closing during a run, dry runs and the review of
// their plan, and the log panel.
#include "project_dialog_fixture.h"

// Checks what the project dialog shows and does around a run, with a scripted runner in place of
// real work. The script's before callback runs on the run's own thread and reports through a
// RunnerLink; the run then holds until release is set or it is stopped. These reports reach the
// dialog through the event loop, so tests wait with QTRY checks for whatever comes from the runner
// and check at once what the dialog does inside a click. Script fields have to be set before the
// click that starts the run, except release, which may be set later to let a held run end.
class ProjectRunPanelTest : public ProjectDialogFixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(); }
    void cleanup() { cleanup_fixture(); }

    // ------------------------------------------------------------ runs

    void title_follows_the_run() {
        auto d = open();
        // An empty form still has a title, with placeholders for the wiki and the project name.
        QCOMPARE(d->windowTitle(), q("未知 Wiki - 未命名项目 [停止]"));
        base(*d, "读取重定向");
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [停止]"));
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        // No wait is needed: the dialog counts as running as soon as the click returns, and the
        // run holds because release is not set.
        QVERIFY(d->is_running());
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [运行初始化中]"));
        QVERIFY(!c<QPushButton>(*d, "btn_run")->isEnabled());
        QVERIFY(c<QPushButton>(*d, "btn_stop")->isEnabled());
        // These stay locked for the whole run; the name is passed along so that a failure tells
        // which widget was left enabled.
        for (const char* name : {"group_baseinfo", "group_setup", "btn_apply", "btn_save",
                                 "btn_close", "check_auto_clear_log", "btn_save_log"})
            QVERIFY2(!c<QWidget>(*d, name)->isEnabled(), name);
        QVERIFY(c<QWidget>(*d, "btn_clear_log")->isEnabled());

        // Progress is fed straight into the dialog from the test's thread, so its effect can be
        // checked without waiting.
        d->set_progress_max(12);
        QCOMPARE(d->windowTitle(),
                 q("ABC Wiki - 项目 [运行初始化中]"));  // a maximum alone refreshes nothing
        // Three steps of twelve give 3 / 12, which is 25.00%.
        for (int i = 0; i < 3; ++i) d->plus_progress(1);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 3 / 12 (25.00%)]"));
        // The raise adds to the maximum, 12 + 4 = 16, and the fourth step makes 4 / 16, again
        // 25.00%.
        d->plus_progress_max(4);
        d->plus_progress(1);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 4 / 16 (25.00%)]"));
        // 4 + 30 would be 34; the value stops at the maximum of 16.
        for (int i = 0; i < 30; ++i) d->plus_progress(1);
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->value(), 16);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 16 / 16 (100.00%)]"));

        script_->release = true;
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [停止]"));
        // The whole log is compared: progress alone writes no lines between start and end.
        QCOMPARE(log_lines(*d),
                 (QStringList{q("======运行脚本·开始======"), q("======运行脚本·完成======")}));
        QVERIFY(c<QWidget>(*d, "btn_save_log")->isEnabled());
        QVERIFY(c<QWidget>(*d, "group_setup")->isEnabled());
    }

    // While the run waits for the server the progress area says why and
    // how long, next to the time left at the rate measured so far.
    void waiting_run_says_why_and_how_long() {
        // A clock in milliseconds that moves only when the test moves it, so the time left comes
        // out exact. The time source holds its own share of it.
        auto now = std::make_shared<std::atomic<qint64>>(1000000);
        ProjectDialog::set_time_source([now] { return now->load(); });
        // The gate between the two threads: the test raises it after each check, and the runner
        // waits for it before its next report.
        auto step = std::make_shared<std::atomic_int>(0);
        const auto until = [step](int n) {
            // Gives up after about five seconds (5000 sleeps of 1 ms), so a test that fails early
            // does not leave the runner waiting for good.
            for (int i = 0; i < 5000 && step->load() < n; ++i) QThread::msleep(1);
        };
        // Sends a wait, then a step during the wait, then the end of the wait, then a second wait,
        // with a gate before each change so that every state can be seen by itself.
        script_->before = [until](RunnerLink& link) {
            link.progress_set_max(4);
            link.progress_plus();
            link.waiting(QStringLiteral("服务器延迟 6 秒（maxlag）"), 6);
            until(1);
            link.progress_plus();
            until(2);
            link.waiting(QString(), 0);
            until(3);
            link.waiting(QStringLiteral("请求过多，30 秒后重试"), 30);
        };
        auto d = open();
        d->resize(1100, 720);
        d->show();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        auto* status = c<QLabel>(*d, "label_run_status");
        // One step done at the moment of the maximum: no rate yet.
        QTRY_COMPARE(status->text(), q("等待：服务器延迟 6 秒（maxlag）"));
        // The step was reported before the wait, so once the wait's text is there the title
        // already shows 1 / 4.
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 1 / 4 (25.00%)]"));
        save_shot(*d, "run_waiting_maxlag.png");
        // Two of four items in 20 s: two more take 20 s.
        *now += 20000;
        *step = 1;
        // The clock was moved before the gate was opened, so the second step is timed 20 s after
        // the first.
        QTRY_COMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 2 / 4 (50.00%)]"));
        // The wait comes first and the time left second, with a full-width space between them.
        QCOMPARE(status->text(), q("等待：服务器延迟 6 秒（maxlag）　预计剩余 20 秒"));
        *step = 2;
        // An empty reason ends the wait and removes only that half of the text.
        QTRY_COMPARE(status->text(), q("预计剩余 20 秒"));
        *step = 3;
        // Neither the clock nor the step count has changed, so the time left is still 20 s.
        QTRY_COMPARE(status->text(), q("等待：请求过多，30 秒后重试　预计剩余 20 秒"));
        script_->release = true;
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(status->text(), QString());
        // The time source is set through a static call and outlives this dialog. Without this
        // reset the dialogs of later tests would read a clock that stands still.
        ProjectDialog::set_time_source({});
    }

    // With no maximum set, the raises build it from zero: 5 + 5 = 10, and two steps make 2 / 10,
    // or 20.00%.
    void raise_before_any_maximum_sets_it() {
        script_->before = [](RunnerLink& link) {
            link.progress_plus_max(5);
            link.progress_plus();
            link.progress_plus_max(5);
            link.progress_plus();
        };
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        // The second step is the last report, so once the value is 2 both raises have arrived as
        // well.
        QTRY_COMPARE(c<QProgressBar>(*d, "progress_run")->value(), 2);
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->maximum(), 10);
        QCOMPARE(d->windowTitle(), q("ABC Wiki - 项目 [ 2 / 10 (20.00%)]"));
        // This run is never released. The call returns only after the run has ended, so the next
        // check needs no wait.
        d->stop_and_wait();
        QVERIFY(!d->is_running());
    }

    void reports_sent_together_keep_their_order() {
        // Everything below reaches the dialog as one batch: steps stop at the
        // maximum of their moment, so steps on either side of a raise must
        // not be added up together, and the end line comes after every line.
        script_->before = [](RunnerLink& link) {
            // The maximum is 2, so five steps stop at 2; the raise makes it 5 and one more step
            // gives 3. Adding all six steps together first would end at 5 instead.
            link.progress_set_max(2);
            for (int i = 0; i < 5; ++i) link.progress_plus();
            link.progress_plus_max(3);
            link.progress_plus();
            link.log(QStringLiteral("[ABC] 最后一行"));
        };
        // Set before the start, so the end of the run follows the reports without a pause.
        script_->release = true;
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->maximum(), 5);
        QCOMPARE(c<QProgressBar>(*d, "progress_run")->value(), 3);
        // The runner's last line stands before the end line although nothing waited for it.
        QCOMPARE(log_lines(*d), (QStringList{q("======运行脚本·开始======"), q("[ABC] 最后一行"),
                                             q("======运行脚本·完成======")}));
    }

    void stop_logs_at_once_and_the_end_follows() {
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        script_->before = [](RunnerLink& link) { link.log(QStringLiteral("[ABC] 第一行")); };
        click(*d, "btn_run");
        // Waits for the start line and the runner's first line, so the lines written by the stop
        // have a fixed place after them.
        QTRY_COMPARE(log_lines(*d).size(), 2);
        click(*d, "btn_stop");
        // The button is turned off and both stop lines are logged inside the click; the end line
        // can only come once the event loop runs again.
        QVERIFY(!c<QPushButton>(*d, "btn_stop")->isEnabled());
        QCOMPARE(log_lines(*d).mid(2),
                 (QStringList{q("======停止运行======"), q("请等待脚本运行完已经开始的任务…")}));
        // release is still false here: the stop alone ends the held run.
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(log_lines(*d),
                 (QStringList{q("======运行脚本·开始======"), q("[ABC] 第一行"),
                              q("======停止运行======"), q("请等待脚本运行完已经开始的任务…"),
                              q("======运行脚本·中止======")}));
        // A run that finishes after a stop still counts as stopped.
        script_->release = false;
        // The script now gives an end code of its own, and the log must still close with the line
        // for a stopped run.
        script_->end_code = 1;
        // Keeps the first run's lines in the panel, which is why the start line is counted twice
        // below.
        c<QCheckBox>(*d, "check_auto_clear_log")->setChecked(false);
        click(*d, "btn_run");
        click(*d, "btn_stop");
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(log_lines(*d).last(), q("======运行脚本·中止======"));
        QCOMPARE(log_lines(*d).first(), q("======运行脚本·开始======"));
        QCOMPARE(log_lines(*d).count(q("======运行脚本·开始======")), 2);
    }

    // A run with no reports logs two lines, its start and its end. With clearing on, the second
    // run leaves 2; with it off, the third adds its own and leaves 4.
    void auto_clear_log_empties_the_panel() {
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        script_->release = true;
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(log_lines(*d).size(), 2);
        c<QCheckBox>(*d, "check_auto_clear_log")->setChecked(false);
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(log_lines(*d).size(), 4);
        click(*d, "btn_clear_log");
        // With nothing left in the panel there is nothing to clear or save, so both buttons go
        // off.
        QVERIFY(!c<QWidget>(*d, "btn_clear_log")->isEnabled());
        QVERIFY(!c<QWidget>(*d, "btn_save_log")->isEnabled());
    }

    // Goes through three kinds of run in turn: dry runs, the run that applies a reviewed plan, and
    // a plain real run. The journal count rises by one with each, and new journals are found by
    // removing the names already known.
    void dry_run_button_starts_a_dry_run_and_reviews_its_plan() {
        auto d = open();
        auto* run = c<QPushButton>(*d, "btn_run");
        auto* dry = c<QPushButton>(*d, "btn_dry_run");
        // Both buttons are off on an empty form and come on once it is filled in.
        QVERIFY(!run->isEnabled());
        QVERIFY(!dry->isEnabled());
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        QVERIFY(run->isEnabled());
        QVERIFY(dry->isEnabled());
        const QDir runs(RunJournal::folder(settings_->base_folder()));
        const auto journals = [&runs] {
            return runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
        };

        // A dry run that plans nothing opens no review.
        script_->release = true;
        click(*d, "btn_dry_run");
        QTRY_VERIFY(!d->is_running());
        // A dry run stores the form's settings first, as a real run does.
        QCOMPARE(stored_, 1);
        QVERIFY(d->review_dialog() == nullptr);
        QCOMPARE(journals().size(), 1);
        const QString first_name = journals().first();
        Result<JournalReading> first = read_journal_file(runs.filePath(first_name));
        QVERIFY(first);
        // A dry run keeps a journal too, marked by its mode.
        QCOMPARE(first->header.value("mode", ""), std::string("dry"));
        QVERIFY(log_lines(*d).contains(q("模拟运行：照常读取，不向维基发送任何修改。")));

        // One that plans writes: the run goes as a real one does, then the plan
        // is reviewed and what is left ticked is handed on.
        script_->release = false;
        // release is false so that the run stays open while the buttons are checked and entries
        // are added to its journal.
        click(*d, "btn_dry_run");
        QVERIFY(d->is_running());
        QVERIFY(!run->isEnabled());
        QVERIFY(!dry->isEnabled());
        QVERIFY(c<QPushButton>(*d, "btn_stop")->isEnabled());
        QTRY_COMPARE(journals().size(), 2);
        QStringList names = journals();
        names.removeOne(first_name);
        const QString second_name = names.first();
        QFile journal(runs.filePath(second_name));
        // Append keeps what the run itself has already written at the top of the file.
        QVERIFY(journal.open(QIODevice::Append));
        long long entry = 0;
        for (const char* title : {"审阅甲", "审阅乙"}) {
            // Entries are unique within a run.
            const Json planned = {{"kind", "planned"},
                                  {"entry", ++entry},
                                  {"status", "dry"},
                                  {"action", "delete"},
                                  {"title", title}};
            // One object per line, as the journal reader expects.
            journal.write(QByteArray::fromStdString(planned.dump()) + '\n');
        }
        // Closing flushes the two entries to disk before the run is released, so they are there
        // when its plan is read.
        journal.close();
        script_->release = true;
        QTRY_VERIFY(!d->is_running());
        // The review may open a little after the run has ended, so it needs a wait of its own.
        QTRY_VERIFY(d->review_dialog() != nullptr);
        ReviewDialog* review = d->review_dialog();
        QVERIFY(review->isVisible());
        QCOMPARE(review->plan().entries.size(), size_t(2));
        // The plan carries the id of the dry run it came from, which is the journal's name without
        // its suffix.
        QCOMPARE(review->plan().run_id() + QStringLiteral(".jsonl"), second_name);
        // Unticks the first of the two entries, so one is left to apply and the log must say 1 项.
        review->set_ticked(0, false);
        // Looked up under the review, because the project dialog has a btn_apply of its own.
        review->findChild<QPushButton*>(QStringLiteral("btn_apply"))->click();
        // 应用 starts a run of the plan: its journal names the plan it sends.
        QVERIFY(log_lines(*d).contains(q("应用计划：1 项")));
        QTRY_VERIFY(d->review_dialog() == nullptr);
        // release is still true from the dry run, so the run of the plan ends by itself.
        QTRY_VERIFY(!d->is_running());
        QCOMPARE(journals().size(), 3);
        names = journals();
        names.removeOne(first_name);
        names.removeOne(second_name);
        Result<JournalReading> applied = read_journal_file(runs.filePath(names.first()));
        QVERIFY(applied);
        // Applying a plan is a real run of kind apply, and its header points back to the dry run.
        QCOMPARE(applied->header.value("run_kind", ""), std::string("apply"));
        QCOMPARE(applied->header.value("mode", ""), std::string("real"));
        QCOMPARE(applied->header.value("plan_run_id", "") + ".jsonl", second_name.toStdString());

        // A real run reviews nothing.
        click(*d, "btn_run");
        QTRY_VERIFY(!d->is_running());
        QVERIFY(d->review_dialog() == nullptr);
        QCOMPARE(journals().size(), 4);
    }

    void template_button_asks_then_runs_the_one_shot_task() {
        auto d = open();
        base(*d, "上传Excel文件（模板）");
        set(*d, "edit_template_file_path", P("book.xlsx"));
        set(*d, "edit_wikitext_dir", P("wikitext"));
        // Refusing the question must leave no trace: no run, no log line and nothing stored.
        answers_ = q("N");
        click(*d, "pushButton_excel_create_template");
        QVERIFY(!d->is_running());
        QCOMPARE(log_lines(*d), QStringList());
        QCOMPARE(stored_, 0);
        QCOMPARE(boxes(), QStringList{q("? 确认: 是否要自动生成保存SMW属性用的模板？")});
        answers_ = q("Y");
        script_->release = true;
        click(*d, "pushButton_excel_create_template");
        // Checked before any wait: the settings are stored inside the click, ahead of the run's
        // end.
        QCOMPARE(stored_, 1);
        QTRY_VERIFY(!d->is_running());
        // The one-shot task reaches the runner as a separate order, create_template.
        QCOMPARE(script_->order_once, q("create_template"));
    }

    // The path is left empty on purpose. The form is checked before anything starts, so the error
    // box appears and not even the start line is logged.
    void refused_apply_starts_nothing() {
        auto d = open();
        base(*d, "读取重定向");
        click(*d, "btn_run");
        QVERIFY(!d->is_running());
        QCOMPARE(boxes(), QStringList{q("! 错误: 保存读取数据的Excel文件未指定，请检查。")});
        QCOMPARE(log_lines(*d), QStringList());
    }

    // Escape and close() must lead to the same question. A refusal keeps both the window and the
    // run; consent ends both.
    void closing_during_a_run_asks_first() {
        auto d = open();
        d->show();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        QVERIFY(d->is_running());
        answers_ = q("N");
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QVERIFY(d->isVisible());
        QVERIFY(d->is_running());
        QCOMPARE(boxes(), QStringList{q("? 确认: 任务正在运行中，是否停止运行并关闭窗口？")});
        answers_ = q("N");
        // close() returns false when the user refuses.
        QVERIFY(!d->close());
        QVERIFY(d->is_running());
        answers_ = q("Y");
        QVERIFY(d->close());
        QVERIFY(!d->isVisible());
        // No wait here: close() returns only once the run has ended, and the end line is already
        // in the log.
        QVERIFY(!d->is_running());
        QCOMPARE(log_lines(*d).last(), q("======运行脚本·中止======"));
    }

    // Without a run, Escape closes the window with no question.
    void closing_when_idle_asks_nothing() {
        auto d = open();
        d->show();
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QVERIFY(!d->isVisible());
        QCOMPARE(boxes(), QStringList());
    }

    void save_shortcuts_apply_and_close() {
        // Return and the keypad's Enter are different keys in Qt, so Ctrl is tried with each, on a
        // fresh dialog.
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            auto d = open();
            d->show();
            d->activateWindow();
            // Shortcuts work only in the active window, so the key must not be sent before the
            // window system has made it active.
            QVERIFY(QTest::qWaitForWindowActive(d.get()));
            base(*d, "读取重定向");
            set(*d, "edit_redirect_path", P("r.xlsx"));
            QTest::keyClick(d.get(), Qt::Key(key), Qt::ControlModifier);
            QTRY_VERIFY(!d->isVisible());
        }
        // One store for each of the two keys; the counter runs on across both dialogs.
        QCOMPARE(stored_, 2);
    }

    // ------------------------------------------------------------ log panel

    void log_lines_arrive_in_order_from_many_threads() {
        // Ten workers with 2000 lines each give 20000 lines, and the start and end lines make
        // 20002.
        constexpr int workers = 10, per_worker = 2000;
        script_->before = [](RunnerLink& link) {
            // The threads use link by reference, so all are joined before the callback returns;
            // that also puts the end line after every worker's lines.
            std::vector<std::thread> pool;
            for (int w = 0; w < workers; ++w)
                pool.emplace_back([&link, w] {
                    for (int i = 0; i < per_worker; ++i)
                        link.log(
                            QStringLiteral("[线程-%1] %2").arg(w, 2, 10, QLatin1Char('0')).arg(i));
                });
            for (auto& t : pool) t.join();
        };
        script_->release = true;
        auto d = open();
        base(*d, "读取重定向");
        set(*d, "edit_redirect_path", P("r.xlsx"));
        click(*d, "btn_run");
        // The usual limit of five seconds for a QTRY check may be too short for this many lines.
        QTRY_VERIFY_WITH_TIMEOUT(!d->is_running(), 20000);
        const QStringList lines = log_lines(*d);
        QCOMPARE(lines.size(), workers * per_worker + 2);
        QCOMPARE(lines.first(), q("======运行脚本·开始======"));
        QCOMPARE(lines.last(), q("======运行脚本·完成======"));
        // The next number expected from each worker. Lines of different workers may mix in any
        // way; only the order within one worker is fixed.
        std::vector<int> next(workers, 0);
        for (int i = 1; i + 1 < lines.size(); ++i) {
            // In "[线程-03] 17" characters 4 and 5 are the worker, 3, and the part after the first
            // space is the line number, 17.
            const int w = lines[i].mid(4, 2).toInt();
            const int n = lines[i].section(QLatin1Char(' '), 1).toInt();
            // Together with the total count this shows that no line was lost, doubled or moved
            // ahead of another from its worker.
            QCOMPARE(n, next[w]);
            ++next[w];
        }
    }

    void log_line_with_markup_stays_plain_text() {
        auto d = open();
        d->log(q("<b>[[模板:甲]]</b> & 乙"));
        // Read as markup, the tags would vanish from the text; the panel must give back the very
        // characters that were logged.
        QCOMPARE(log_lines(*d), QStringList{q("<b>[[模板:甲]]</b> & 乙")});
        QVERIFY(c<QWidget>(*d, "btn_save_log")->isEnabled() ==
                false);  // not re-evaluated by a line
    }

    void save_log_as_log_and_as_txt() {
        // Stores a project first and opens it by its id, so that it has an applied name to differ
        // from the one typed in later.
        const double id =
            store(with_tmp(R"({"id":0.5,"wikikey":"ABC","name":"测试","order":"读取重定向",
              "redirect_path":"$T/r.xlsx"})",
                           T));
        auto d = open(id);
        d->log(q("第一行"));
        d->log(q("第二行"));
        set(*d, "edit_name", q("未应用的名字"));
        mkdir("logs");
        picks_ << P("logs/run.log");
        // Called directly, since lines logged outside a run do not enable the save button.
        d->button_save_log();
        QCOMPARE(requests_.size(), 1);
        QCOMPARE(requests_[0].title, q("选择保存的位置"));
        QCOMPARE(requests_[0].filter, q("日志文件(*.log *.txt)"));
        const QString start = QFileInfo(requests_[0].start).fileName();
        // The proposed name is the wiki key, the project name, eight digits, six digits and .log.
        // It uses the stored name 测试, not the typed one that was never applied.
        QVERIFY2(QRegularExpression(q("^ABC_测试_\\d{8}_\\d{6}\\.log$")).match(start).hasMatch(),
                 qPrintable(start));
        QCOMPARE(QFileInfo(requests_[0].start).absolutePath(),
                 T);  // base_path without a remembered folder
        QFile f(P("logs/run.log"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The file is plain UTF-8 without a byte order mark.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
#ifdef Q_OS_WIN
        // A text file in Windows' form: its lines end in CR LF.
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
#endif
        // Carriage returns are dropped so that one check fits every platform. Two parts after the
        // split also mean that no line break follows the last line.
        const QStringList lines =
            QString::fromUtf8(bytes).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        // The file puts something before each logged text, so only the ending is compared.
        QVERIFY(lines[0].endsWith(q(" 第一行")));
        QVERIFY(lines[1].endsWith(q(" 第二行")));
        // The folder is remembered, not the file, and in the general settings rather than in the
        // project.
        QCOMPARE(QString::fromStdString(settings_->params()["last_log_path"].get<std::string>()),
                 P("logs"));

        // .txt: written, folder not remembered; the next save starts in the remembered one.
        mkdir("other");
        picks_ << P("other/run.txt");
        d->button_save_log();
        QVERIFY(QFileInfo(P("other/run.txt")).isFile());
        QCOMPARE(QString::fromStdString(settings_->params()["last_log_path"].get<std::string>()),
                 P("logs"));
        QCOMPARE(QFileInfo(requests_[1].start).absolutePath(), P("logs"));

        // A cancelled dialog writes nothing.
        d->button_save_log();
        // No pick was queued for the third save, so its request is recorded and then cancelled
        // without a box.
        QCOMPARE(requests_.size(), 3);
        QCOMPARE(boxes(), QStringList());
    }

    void save_log_failure_is_reported() {
        auto d = open();
        d->log(q("行"));
        // The folder does not exist, so the file cannot be created.
        picks_ << P("no/such/folder/x.log");
        d->button_save_log();
        QCOMPARE(shown_.size(), 1);
        QCOMPARE(shown_[0].title, q("错误"));
        QVERIFY(shown_[0].text.startsWith(q("日志保存失败")));
        // The folder is remembered only after a successful save, even for a .log name.
        QVERIFY(!settings_->params().contains("last_log_path"));
    }
};

// Supplies main for the class above; the moc output that follows needs the full class definition
// before it.
QTEST_MAIN(ProjectRunPanelTest)
#include "project_run_panel_test.moc"
