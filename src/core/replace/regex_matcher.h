#pragma once
// Find and replace over UTF-8 text with PCRE2, bounded: every match call has
// a step limit (the library's match limit, which also stops catastrophic
// backtracking inside one call), and the whole replacement has a deadline
// checked between calls. Qt's own regular expressions use the same library
// but expose neither limit, so the rules of a replace run use it directly.
//
// Thread-safety: a compiled pattern is shared read-only; replace() may run on
// several threads at once (each call has its own match data).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::replace {

struct RegexOptions {
    bool regex = true;           // false: the find text is taken literally
    bool case_sensitive = true;  //
    bool multiline = false;      // ^ and $ also at line ends
    bool dot_all = false;        // . also matches line ends
};

// Bounds of one page's work.
struct MatchBudget {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Steps of one match call (PCRE2's match limit).
    unsigned long match_limit = 5'000'000;
};

enum class MatchStatus { Ok, TimedOut, Failed };

struct ReplaceResult {
    MatchStatus status = MatchStatus::Ok;
    std::string text;     // Ok: the replaced text
    long long count = 0;  // matches replaced
    std::string why;      // Failed: the library's message
};

class RegexMatcher {
public:
    // A pattern that does not compile, or a replacement naming a group the
    // pattern lacks, leaves the matcher invalid with the reason in Chinese.
    RegexMatcher(std::string_view pattern, const RegexOptions& options,
                 std::string_view replacement = {});
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    bool valid() const { return code_ != nullptr; }
    const std::string& error() const { return error_; }

    // Every match replaced, left to right, none overlapping. In regex mode
    // the replacement takes $0..$99, ${n}, ${name} and $$; literally
    // otherwise. An empty match after a match is not taken at the same place.
    ReplaceResult replace(std::string_view text, const MatchBudget& budget) const;

    // Whether the pattern matches anywhere in text (Failed/TimedOut as above).
    MatchStatus contains(std::string_view text, const MatchBudget& budget, bool* found) const;

private:
    struct Code;
    struct Piece {
        std::string literal;
        int group = -1;  // -1: the literal
    };
    Code* code_ = nullptr;
    std::vector<Piece> pieces_;
    std::string error_;
};

}  // namespace zelvo::replace
