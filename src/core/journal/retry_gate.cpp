#include "journal/retry_gate.h"

#include <map>

namespace zelvo {

RetryGate::RetryGate(const std::vector<ResultRow>& rows) {
    std::map<std::pair<QString, std::string>, bool> last;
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

}  // namespace zelvo
