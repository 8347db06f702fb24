#pragma once
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

class ApiWorker;

// How many pages one read may name: 50, or 500 for an account with the
// apihighlimits right. Asked once per facade (that is, once per run) by the
// first batched read, shared by all its workers. Thread-safe.
class ApiLimits {
public:
    static constexpr int kLow = 50;
    static constexpr int kHigh = 500;

    // The batch size; `ask` (true when the account has apihighlimits, false
    // otherwise or when the answer did not come) runs once for all callers.
    int batch_size(const std::function<bool()>& ask);
    // Listings take "max" either way; this is for readers of their size.
    bool known() const;

private:
    mutable std::mutex mutex_;
    int size_ = 0;  // 0: not asked yet
};

// One page of a batched read, as the caller named it.
struct PageRead {
    enum class State { Found, Missing, Invalid, Failed };
    State state = State::Failed;
    std::string key;    // the caller's title, or the page id as text
    std::string title;  // the wiki's own title (normalised), when known
    long long pageid = 0;
    std::string revid;
    std::string timestamp;
    std::string sha1;
    std::string contentmodel;
    std::string content;         // Found: the current revision's main slot
    std::string starttimestamp;  // the wiki's clock at the read
    std::string why;             // Invalid, Failed: in Chinese
    // With keep_records: the answer's page record (Found, Missing), its
    // newest revision under "revisions".
    nlohmann::ordered_json record;
};

// Reads the current revision of many pages with as few API requests as the
// wiki allows: prop=revisions over `titles` or `pageids`, a batch at a time,
// following `continue` until it is gone. A page the answers leave without
// content (a result the wiki cut at its size limit) is read again in a
// smaller batch, down to a page on its own, which is then read through
// action=raw as a last resort. `toomanyvalues` halves the batch for the rest
// of the read. A request that fails after the request core's retries fails
// the pages it named, and only those.
//
// Runs on the worker's thread, through its request core (maxlag, waits a
// server asks for, retries, stop). With a worker allowed several requests
// at once, that many batches are read at the same time, each by a helper
// with a connection of its own; their pages are still handed on in order.
class PageBatchReader {
public:
    // Called once per key, in the order of the keys, as each batch is done;
    // the page may be moved from.
    using Sink = std::function<void(PageRead&)>;

    PageBatchReader(ApiWorker& poster, int batch_size);
    ~PageBatchReader();

    // False when the stop flag (or a lost sign-in) cut the read short: the
    // pages after the last one handed to `sink` were not read.
    bool read(const std::vector<std::string>& keys, bool by_id, const Sink& sink);

    int batch_size() const { return shared_->batch_size.load(); }

    // The revision's properties asked for (rvprop); "content" among them.
    // By default what a caller of the text needs: the SHA-1 of every page
    // costs the wiki a noticeable part of a whole-wiki read.
    static constexpr const char* kTextFields = "ids|timestamp|content";
    void set_revision_fields(std::string rvprop) { shared_->rvprop = std::move(rvprop); }
    // A read of the pages' state, not their text: `prop` (e.g.
    // "info|revisions") and revision fields without "content"; each page
    // keeps its record.
    void set_state_read(std::string prop, std::string rvprop) {
        shared_->prop = std::move(prop);
        shared_->rvprop = std::move(rvprop);
        shared_->keep_records = true;
    }

private:
    using Json = nlohmann::ordered_json;
    // What the readers of one read share across threads: the batch size,
    // which toomanyvalues lowers for all of them, and whether that was told.
    struct Shared {
        std::atomic<int> batch_size{ApiLimits::kLow};
        std::atomic_bool told_limit{false};
        std::string rvprop = kTextFields;  // these three are set before the read starts
        std::string prop = "revisions";
        bool keep_records = false;
        // The pages of one request at most, set by read() for its keys.
        std::size_t group_cap = static_cast<std::size_t>(-1);
    };
    // The pages of one request when `keys` pages are read by `parallel`
    // helpers with batches of up to `batch`: an even share of them when
    // that is smaller (never below the usual limit), so that all helpers
    // work and no answer waits behind another's continuation.
    static std::size_t spread_size(std::size_t keys, int parallel, std::size_t batch);
    std::size_t group_size() const;
    PageBatchReader(ApiWorker& poster, std::shared_ptr<Shared> shared);
    bool read_in_order(const std::vector<std::string>& keys, bool by_id, const Sink& sink);
    bool read_in_parallel(const std::vector<std::string>& keys, bool by_id, const Sink& sink,
                          int parallel);
    // The pages of keys[from, to) in order; empty when stopped.
    std::vector<PageRead> read_group(const std::vector<std::string>& keys, std::size_t from,
                                     std::size_t to, bool by_id);
    PageRead read_raw(const std::string& title);
    bool halted() const;

    ApiWorker& poster_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zelvo
