/*
 * Boils an earlier run's result rows down to a set of action and title pairs, then answers Skip
 * for each plan whose pair is not in it; other plans keep the default Decision.
 */
#include "journal/retry_gate.h"

#include <map>

namespace zelvo {

RetryGate::RetryGate(const std::vector<ResultRow>& rows) {
    std::map<std::pair<QString, std::string>, bool> last;
    // Later rows overwrite earlier ones, so the rows must come in attempt order.
    for (const ResultRow& row : rows) last[{row.action, row.title}] = row.retried();
    for (const auto& [write, retried] : last)
        if (retried) wanted_.insert(write);
}

RetryGate::Decision RetryGate::before_write(const Json& plan, const Ask& ask) {
    Q_UNUSED(ask);
    Decision decision;
    const std::string title = plan.value("title", std::string());
    if (!wanted_.count({write_action_text(plan), title}))
        decision.verdict = Decision::Verdict::Skip;
    return decision;
}

RetryGate::Json RetryGate::header_extra(const QString& run_id) {
    return {{"kind", "retry"}, {"retries_run_id", run_id.toStdString()}};
}

QString RetryGate::start_line(const QString& run_id) const {
    return QStringLiteral("重试：只发送运行 %1 中失败或冲突的 %2 项修改，其余修改不发送。")
        .arg(run_id)
        .arg(static_cast<qulonglong>(size()));
}

}  // namespace zelvo
