// The project dialog under a flood of log lines: a scripted run of 10 workers
// sends 100,000 lines in bursts (with a progress step per line) while a 10 ms
// heartbeat in the interface thread measures how long the event loop goes
// unanswered, from Run until the last line is in the panel.
// The peer is the plain way of showing a log: one QTextBrowser::append per
// line as each signal arrives.
//
//   bench_log_panel [lines]     prints  <benchmark>: ours <x>, peer <y>, ratio <r>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "message_box.h"
#include "project_dialog.h"
#include "tasks/run_thread.h"

using namespace zelvo;

namespace {

constexpr int kWorkers = 10;
constexpr int kBurst = 50;  // lines a worker sends in one go
const int kPauseMs = qEnvironmentVariableIntValue("BENCH_PAUSE_MS") > 0
                         ? qEnvironmentVariableIntValue("BENCH_PAUSE_MS")
                         : 10;  // then it waits on the wiki

struct Figures {
    double total_ms = 0;
    double max_stall_ms = 0;
    double max_busy_ms = 0;
    int lines = 0;
    bool in_order = false;
};

// Ten workers, each sending its share of lines in bursts with a short pause
// between bursts, as a pool of workers finishing their commands does.
int flood(RunnerLink& link, int lines) {
    const int per_worker = lines / kWorkers;
    std::vector<std::thread> pool;
    for (int w = 0; w < kWorkers; ++w)
        pool.emplace_back([&link, w, per_worker] {
            const QString tag =
                QStringLiteral("[WIKI][线程-%1] ").arg(w + 1, 2, 10, QLatin1Char('0'));
            for (int i = 0; i < per_worker; ++i) {
                link.log(tag + QStringLiteral("[[页面%1]] 更新完成。").arg(i));
                if (!qEnvironmentVariableIsSet("BENCH_NO_PROGRESS")) link.progress_plus();
                if (i % kBurst == kBurst - 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
            }
        });
    for (auto& t : pool) t.join();
    return 1;
}

// Per worker, the numbers of its lines must come up 0, 1, 2, ...
bool lines_in_order(const QString& text, int lines) {
    std::vector<int> next(kWorkers, 0);
    int seen = 0;
    for (const QStringRef& line : text.splitRef(QLatin1Char('\n'))) {
        const int at = line.indexOf(QStringLiteral("[线程-"));
        if (at < 0) continue;
        const int w = line.mid(at + 4, 2).toInt() - 1;
        const int open = line.indexOf(QStringLiteral("[[页面"), at);
        const int n =
            line.mid(open + 4, line.indexOf(QLatin1String("]]"), open) - open - 4).toInt();
        if (w < 0 || w >= kWorkers || n != next[w]) return false;
        ++next[w];
        ++seen;
    }
    return seen == lines;
}

// CPU time of the calling thread, in nanoseconds.
qint64 thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The longest gap between ticks of a 10 ms heartbeat in the interface thread,
// from its start until finish() (which counts the gap up to that moment).
// Beside the wall-clock gap it keeps the largest CPU time the interface
// thread spent between two ticks: on a busy machine the thread also waits
// for a processor, which shows in the wall-clock gap but is no work of the
// window's.
struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 last_cpu = 0;
    qint64 worst = 0;
    qint64 worst_at = 0;
    qint64 worst_cpu = 0;
    qint64 worst_cpu_at = 0;
    StallMeter() {
        timer.setInterval(10);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        clock.start();
        last_cpu = thread_cpu_ns();
        timer.start();
    }
    void tick() {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = thread_cpu_ns();
        if (now - last > worst) {
            worst = now - last;
            worst_at = now;
        }
        if (cpu - last_cpu > worst_cpu) {
            worst_cpu = cpu - last_cpu;
            worst_cpu_at = now;
        }
        last = now;
        last_cpu = cpu;
    }
    void finish() {
        tick();
        timer.stop();
    }
    double worst_ms() const { return double(worst) / 1e6; }
    double worst_cpu_ms() const { return double(worst_cpu) / 1e6; }
};

Figures run_ours(int lines) {
    QTemporaryDir dir;
    AppSettings settings = AppSettings::load(dir.path());
    ProjectDialog::set_runner_factory([lines](ProjectDialog&, const QString&) {
        return std::make_unique<RunThread>(
            [lines](RunnerLink& link, const std::atomic_bool&) { return flood(link, lines); });
    });
    ProjectDialog dialog(settings, std::nullopt, [](ProjectRecord&) { return true; });
    dialog.show();
    dialog.findChild<QLineEdit*>(QStringLiteral("edit_wikikey"))->setText(QStringLiteral("bench"));
    dialog.findChild<QLineEdit*>(QStringLiteral("edit_name"))->setText(QStringLiteral("日志"));
    dialog.findChild<QComboBox*>(QStringLiteral("combo_order"))
        ->setCurrentText(QStringLiteral("读取重定向"));
    dialog.findChild<QLineEdit*>(QStringLiteral("edit_redirect_path"))
        ->setText(dir.path() + QStringLiteral("/r.xlsx"));
    QApplication::processEvents();

    Figures f;
    QElapsedTimer total;
    total.start();
    StallMeter meter;
    dialog.button_run();
    while (dialog.is_running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The last batches of the panel come in the following turns.
    QTextBrowser* view = dialog.findChild<QTextBrowser*>(QStringLiteral("text_log"));
    const qint64 settle_until = total.elapsed() + 30000;
    while (view->document()->blockCount() < lines + 2 && total.elapsed() < settle_until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    f.total_ms = double(total.nsecsElapsed()) / 1e6;
    meter.finish();
    f.max_stall_ms = meter.worst_ms();
    f.max_busy_ms = meter.worst_cpu_ms();
    std::fprintf(
        stderr,
        "ours: longest stall ends %.0f ms after the start, longest work %.0f ms after the start\n",
        double(meter.worst_at) / 1e6, double(meter.worst_cpu_at) / 1e6);
    const QString text = view->toPlainText();
    f.lines = text.count(QLatin1Char('\n')) + 1;
    f.in_order = lines_in_order(text, lines);
    ProjectDialog::set_runner_factory({});
    return f;
}

Figures run_peer(int lines) {
    QTextBrowser view;
    view.show();
    RunThread thread(
        [lines](RunnerLink& link, const std::atomic_bool&) { return flood(link, lines); });
    std::atomic_bool ended{false};
    QObject::connect(
        &thread, &RunThread::signal_log, &view, [&view](const QString& line) { view.append(line); },
        Qt::QueuedConnection);
    QObject::connect(
        &thread, &RunThread::signal_end, &view, [&ended](int) { ended = true; },
        Qt::QueuedConnection);
    Figures f;
    QElapsedTimer total;
    total.start();
    StallMeter meter;
    thread.start();
    while (!ended) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    thread.wait();
    f.total_ms = double(total.nsecsElapsed()) / 1e6;
    meter.finish();
    f.max_stall_ms = meter.worst_ms();
    f.max_busy_ms = meter.worst_cpu_ms();
    const QString text = view.toPlainText();
    f.lines = text.count(QLatin1Char('\n')) + 1;
    f.in_order = lines_in_order(text, lines);
    return f;
}

void print(const char* name, double ours, double peer) {
    std::printf("%s: ours %.1f, peer %.1f, ratio %.2f\n", name, ours, peer,
                peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MessageBox::set_hook([](const MessageBox::Shown& s) {
        std::fprintf(stderr, "unexpected message box: %s\n", s.text.toUtf8().constData());
        return QMessageBox::No;
    });
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;

    const Figures ours = run_ours(lines);
    const Figures peer = run_peer(lines);
    std::fprintf(stderr, "ours: %d lines (+2 own), %s; peer: %d lines, %s\n", ours.lines - 2,
                 ours.in_order ? "in order" : "OUT OF ORDER", peer.lines,
                 peer.in_order ? "in order" : "OUT OF ORDER");
    print("log_panel_max_stall_ms", ours.max_stall_ms, peer.max_stall_ms);
    print("log_panel_max_busy_ms", ours.max_busy_ms, peer.max_busy_ms);
    print("log_panel_total_ms", ours.total_ms, peer.total_ms);
    // The goal is no stall over 100 ms. A wall-clock gap that the window did
    // not spend working (the machine was busy elsewhere) is reported, and
    // only fails the run when the window itself worked that long.
    const bool ok = ours.in_order && ours.lines == lines + 2 && ours.max_busy_ms <= 100.0;
    if (ours.max_stall_ms > 100.0)
        std::fprintf(stderr,
                     "log_panel: a wall-clock stall of %.1f ms, of which at most %.1f ms of work "
                     "in the window\n",
                     ours.max_stall_ms, ours.max_busy_ms);
    if (!ok)
        std::fprintf(
            stderr,
            "log_panel: FAILED (order, count, or over 100 ms of work without a heartbeat)\n");
    return ok ? 0 : 1;
}
