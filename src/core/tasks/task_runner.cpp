/*
 * Takes one run from its start checks to its end code. run() calls start_sequence(), which gets a
 * facade, checks one it made itself for sign-in, rights and token, applies the record's settings
 * and hands control to the job or the own task. Back in run(), the workers are waited for before
 * the counts are logged and the end code goes out. The atomic stop flag ties the threads together:
 * stop() raises it, the sequence tests it between steps, and a raised flag turns the end code into
 * -1.
 */
#include "tasks/task_runner.h"

#include <exception>

#include "app/stored_keys.h"
#include "journal/run_journal.h"
#include "orders/order.h"
#include "orders/order_registry.h"
#include "orders/order_rights.h"
#include "tasks/task_context.h"
#include "wiki/wiki_client.h"

namespace zelvo {

TaskRunner::TaskRunner(RunnerOutput& output, ProjectRecord record, CookieJarPtr cookies,
                       QString order_once, std::shared_ptr<WikiClient> wiki)
    : output_(output),
      record_(rebuild_record(record)),
      cookies_(std::move(cookies)),
      order_once_(std::move(order_once)),
      wiki_(std::move(wiki)) {}

TaskRunner::~TaskRunner() = default;

// The lock covers the fetch of the pointer and not its use. The raw pointer stays good because
// wiki_ is filled at most once and then kept as long as the runner lives.
WikiClient* TaskRunner::wiki() const {
    std::lock_guard<std::mutex> lock(wiki_mutex_);
    return wiki_.get();
}

void TaskRunner::stop() {
    // The flag goes up before the facade is looked for. If wiki_ is still null here,
    // start_sequence() finds the flag raised once it has made the facade and stops it there; in
    // the other order a Stop could fall between the two and reach no facade.
    state_stop_ = true;
    std::shared_ptr<WikiClient> wiki;
    {
        std::lock_guard<std::mutex> lock(wiki_mutex_);
        wiki = wiki_;
    }
    if (wiki) wiki->stop();
}

QString counts_text(const RunCounts& c, bool dry_run) {
    // For done 3 and unchanged 1, the rest 0, a real run gives “完成 3，无改动 1，跳过 0，失败 0”; a dry run
    // puts `planned` in the first place.
    return (dry_run ? QStringLiteral("将写入 %1，无改动 %2，跳过 %3，失败 %4")
                    : QStringLiteral("完成 %1，无改动 %2，跳过 %3，失败 %4"))
        .arg(dry_run ? c.planned : c.done)
        .arg(c.unchanged)
        .arg(c.skipped)
        .arg(c.failed);
}

QString counts_line(const RunCounts& c, bool dry_run) {
    return (dry_run ? QStringLiteral("统计（模拟运行）：") : QStringLiteral("统计：")) +
           counts_text(c, dry_run) + QStringLiteral("。");
}

void TaskRunner::count(ItemOutcome outcome) {
    switch (outcome) {
        case ItemOutcome::Done:
            ++done_;
            break;
        case ItemOutcome::Unchanged:
            ++unchanged_;
            break;
        case ItemOutcome::Skipped:
            ++skipped_;
            break;
        case ItemOutcome::Failed:
            ++failed_;
            break;
        case ItemOutcome::Planned:
            ++planned_;
            break;
    }
}

RunCounts TaskRunner::counts() const {
    // Five separate loads: while workers still report, the figures may belong to slightly
    // different moments.
    return RunCounts{done_.load(), unchanged_.load(), skipped_.load(), failed_.load(),
                     planned_.load()};
}

QString TaskRunner::rights_message(int level, const QString& wikikey) {
    switch (level) {
        case kLevelNotBot:
            return QStringLiteral(
                       "账号权限不足，使用更新器的账号必须在%1 "
                       "Wiki拥有【机器人】权限，并且同时拥有【管理员】或【行政员】"
                       "权限。如果确认已经拥有权限但仍然报错，请尝试重新登录更新器。")
                .arg(wikikey);
        case kLevelBotWithoutAdmin:
            return QStringLiteral(
                       "账号权限不足，使用更新器的账号在%1 "
                       "Wiki拥有【机器人】权限，但没有【管理员】或【行政员】权限。")
                .arg(wikikey);
        case kLevelNoAnswer:
            return QStringLiteral("%1 Wiki不存在 或 连接错误，请检查。").arg(wikikey);
        default:
            break;
    }
    // Levels above 0 pass and need no line; what is left is a level with no wording of its own,
    // shown by its number.
    if (level > 0) return QString();
    return QStringLiteral("%1 Wiki的权限检查结果无法识别（%2），请检查。").arg(wikikey).arg(level);
}

int TaskRunner::run() {
    bool ok = false;
    try {
        // No write goes out that its journal cannot record.
        if (refused_) {
            // Said by whoever refused it.
        } else if (journal_ && !journal_->intact()) {
            log(QStringLiteral("[错误] 运行记录无法写入，为免发出没有记录的修改，运行未开始。"));
        } else {
            ok = start_sequence();
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("[错误] 运行时发生意外错误，任务已中止：%1")
                .arg(QString::fromLocal8Bit(e.what())));
        ok = false;
    } catch (...) {
        log(QStringLiteral("[错误] 运行时发生未知的意外错误，任务已中止。"));
        ok = false;
    }
    if (!ok) state_stop_ = true;
    // Workers of a task that failed midway must not outlive the run.
    if (WikiClient* w = wiki()) {
        if (!ok) w->stop();
        // A failure while waiting must not keep the counts and the end code from going out.
        try {
            w->wait_threads();
        } catch (...) {
        }
        if (w->sign_in_expired()) {
            sign_in_expired_ = true;
            state_stop_ = true;
        }
    }
    // The journal may have broken during the run; a task that reported success then still ends
    // with -1.
    if (ok && journal_ && !journal_->intact()) state_stop_ = true;
    // Comes after wait_threads(), so that outcomes reported by late workers are in the sums.
    log(counts_line(counts(), dry_run_));
    const int code = state_stop_ ? -1 : 1;
    output_.end(code);
    return code;
}

bool TaskRunner::start_sequence() {
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(wiki_mutex_);
        if (!wiki_) {
            wiki_ = std::make_shared<WikiClient>(record_.wikikey(), QString(), cookies_, this);
            created = true;
        } else {
            // A facade handed in reports to this run as well.
            wiki_->set_project(this);
        }
    }
    if (state_stop_) wiki()->stop();  // pressed while the facade was being made
    // Only a facade made here goes through the sign-in, rights and token checks; one handed in
    // goes straight on to reset().
    if (created) {
        AccountLevel level = wiki()->check_usergroups();
        if (level == WikiClient::kSignInExpired) {
            // A remembered sign-in that the wiki has since dropped: the
            // window may sign in again before anything is sent.
            log(session_expired_line());
            CookieJarPtr jar = renew_sign_in();
            // Renewal is tried once: no jar, a Stop in the meantime or a second expiry ends the
            // run before any token is asked for.
            if (!jar || state_stop_) return false;
            wiki()->adopt_cookies(jar);
            level = wiki()->check_usergroups();
            if (level == WikiClient::kSignInExpired) {
                log(session_expired_line());
                return false;
            }
        }
        if (level <= 0) {
            log(rights_message(level, record_.wikikey()));
            return false;
        }
        // A bot password holds only its grants: every right the order's
        // writes need is checked before anything is sent.
        const Job* job = own_task_ ? nullptr : find_job(action());
        // An own task has no job to ask, and an unknown action finds none, which is reported
        // further down. In either case, or when the facade does not know its rights, this check is
        // left out.
        if (job && wiki()->rights_known()) {
            QString order = order_name_for_action(job->action());
            if (order.isEmpty()) order = record_.order();
            const QString line = missing_right_line(job->needed_rights(record_), wiki()->rights(),
                                                    order, record_.wikikey());
            if (!line.isEmpty()) {
                log(line);
                return false;
            }
        }
        if (state_stop_) return false;
        if (!wiki()->get_edit_token()) {
            if (wiki()->sign_in_expired()) {
                log(session_expired_line());
                return false;
            }
            log(QStringLiteral("获取编辑令牌失败，请检查。"));
            return false;
        }
        if (state_stop_) return false;
    }
    WikiClient* w = wiki();
    w->reset();
    // reset() lowers the facade's flag; a Stop that came just before must win.
    if (state_stop_) {
        w->stop();
        return false;
    }
    // The record has been through rebuild_record: these keys are there and
    // in range.
    w->set_thread_number(static_cast<int>(record_.integer(record_key::kThreadNum)));
    w->set_sleep_time(static_cast<int>(record_.integer(record_key::kSleepTime)));
    w->set_summary(record_.text(record_key::kSummary));
    w->set_timeout(static_cast<int>(record_.integer(record_key::kTimeout)));
    w->set_journal(journal_, dry_run_);
    w->set_write_gate(write_gate_);

    if (own_task_) {
        TaskContext ctx(*w, *this, state_stop_);
        return own_task_(ctx, record_);
    }
    const Job* job = find_job(action());
    if (!job) {
        log(QStringLiteral("[错误] 项目的任务指令“%1”无法识别，无法运行。").arg(record_.order()));
        return false;
    }
    TaskContext ctx(*w, *this, state_stop_);
    return job->run(ctx, record_);
}

QString TaskRunner::action() const {
    return order_once_.isEmpty() ? order_action(record_.order()) : order_once_;
}

}  // namespace zelvo
