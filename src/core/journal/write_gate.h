#pragma once
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/run_journal.h"

namespace zelvo {

// Decides, just before a write of a run goes out, whether it is sent: a
// resumed run passes over what its earlier run finished, a retry sends only
// what failed. Consulted by every worker of the run at the one seam of
// writes (after the stop checks, before the dry run and the journal).
//
// Thread-safety: before_write is called from the run's worker threads at
// the same time; implementations guard their own state.
class WriteGate {
public:
    using Json = RunJournal::Json;

    struct Decision {
        enum class Verdict {
            Send,      // goes out as usual (journaled as usual)
            Skip,      // not sent; the item counts as skipped
            Conflict,  // not sent; the item counts as failed (a conflict)
        };
        Verdict verdict = Verdict::Send;
        // Shown in the run's log when not empty (a skip says why).
        QString log_line;
        // A skip that is to be on the record: the write's planned line
        // (with `plan`) then a result line with these fields (e.g.
        // {"status":"done_before","revid":...}). Null: nothing is journaled.
        Json journal_result;
        // Send: the write was sent before without an answer and not found
        // on the wiki. Should the wiki answer that it is done already (the
        // earlier request landing only now), the result line's fields.
        Json if_done_already;
    };

    // A read through the worker that asks: the fields of an API query
    // (GET; format and the rest are added), the parsed answer or nullopt
    // when none came.
    using Ask = std::function<std::optional<Json>(const Json& query)>;

    // The state of many pages through the worker's batched reader: per
    // title given, in order, {"title", "read": found|missing|invalid|failed,
    // "page": the page record with its newest revision's ids, user, sha1
    // and timestamp}; nullopt when the read was cut short.
    using ReadStates =
        std::function<std::optional<std::vector<Json>>(const std::vector<std::string>& titles)>;

    virtual ~WriteGate() = default;
    // `plan`: what the journal puts down for the write (ApiWorker::write_plan:
    // action, title, fields, text_sha1/text_length, file_sha1, target, ...).
    virtual Decision before_write(const Json& plan, const Ask& ask) = 0;
    // The same, where many pages may be looked up at once.
    virtual Decision before_write(const Json& plan, const Ask& ask, const ReadStates& states) {
        (void)states;
        return before_write(plan, ask);
    }
};

}  // namespace zelvo
