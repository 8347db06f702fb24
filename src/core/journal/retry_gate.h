#pragma once
#include <QString>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "journal/run_results.h"
#include "journal/write_gate.h"

namespace zelvo {

// The gate of a retry: only the writes that failed or met a conflict in an
// earlier run go out again, matched by action and title; every other write
// is held back without a word (no log line, no journal line) and counts as
// skipped, so the retry's counts still add up to the items it went through.
//
// A write retried within the run itself (a conflict read again and saved)
// has a row per attempt; its last row tells how it ended, so only a write
// whose last row failed is sent again.
//
// Thread-safety: the set is fixed at construction; before_write only reads.
class RetryGate : public WriteGate {
public:
    explicit RetryGate(const std::vector<ResultRow>& rows);

    Decision before_write(const Json& plan, const Ask& ask) override;

    // How many writes (action, title) are to be sent again.
    std::size_t size() const { return wanted_.size(); }
    // The line a retry of run `run_id` starts with, and what its journal's
    // header adds, in both front ends.
    QString start_line(const QString& run_id) const;
    static Json header_extra(const QString& run_id);

private:
    std::set<std::pair<QString, std::string>> wanted_;
};

}  // namespace zelvo
