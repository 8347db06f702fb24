/*
 * Compiles a pattern and its replacement once, then applies them to any number of texts. The
 * constructor builds the PCRE2 code and splits the replacement into pieces, and code_ is set last,
 * so a failure on the way leaves it null with the reason in error_. replace() and contains() test
 * code_ first, then make their own Matching with the limits of the budget. Nothing in the object
 * changes after construction, so calls share the code and pieces without locking.
 */
#include "replace/regex_matcher.h"

#include <algorithm>

// Must come before pcre2.h: it maps the unsuffixed pcre2_ names to the 8-bit library, so offsets
// and lengths below are bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace zelvo::replace {

struct RegexMatcher::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// PCRE2 returns a negative number for an error code it does not know, and then the bare code is
// shown.
std::string pcre_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "错误 " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// The limits a match call stops at; each of them means "too much work".
bool over_budget(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

// Steps over one UTF-8 character by skipping continuation bytes (10xxxxxx): from 0 in "中a" it
// returns 3. At the end of the text it returns size + 1, which is what ends the loop in replace().
std::size_t next_char(std::string_view text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// Per call: match data, a match context with the limits, a JIT stack.
struct Matching {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    Matching(const pcre2_code* code, bool jit, unsigned long limit) {
        // Sized from the pattern, so there is an offset pair for each group and a successful match
        // does not return 0 for lack of room.
        data = pcre2_match_data_create_from_pattern(code, nullptr);
        context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context, static_cast<uint32_t>(limit));
        pcre2_set_depth_limit(context, static_cast<uint32_t>(limit));
        pcre2_set_heap_limit(context, 64 * 1024);  // KiB
        if (jit) {
            // Compiled code otherwise runs on a small fixed part of the machine stack. This one
            // grows up to 4 MiB, past which the match ends with JIT_STACKLIMIT, which
            // over_budget() counts as too much work.
            stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
            pcre2_jit_stack_assign(context, nullptr, stack);
        }
    }
    // Without JIT the stack is still null, which the free function accepts.
    ~Matching() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
    // A copy would free the same three handles twice.
    Matching(const Matching&) = delete;
    Matching& operator=(const Matching&) = delete;
};

}  // namespace

RegexMatcher::RegexMatcher(std::string_view pattern, const RegexOptions& options,
                           std::string_view replacement) {
    // With MATCH_INVALID_UTF, malformed bytes in a text simply fail to match and do not turn the
    // whole call into an error.
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (!options.case_sensitive) flags |= PCRE2_CASELESS;
    if (options.regex) {
        flags |= PCRE2_UCP;
        if (options.multiline) flags |= PCRE2_MULTILINE;
        if (options.dot_all) flags |= PCRE2_DOTALL;
    } else {
        // PCRE2 rejects UCP, MULTILINE and DOTALL together with LITERAL, so those are set in the
        // regex branch alone.
        flags |= PCRE2_LITERAL;
    }
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     flags, &err, &offset, nullptr);
    if (!code) {
        error_ = pcre_message(err) + "（位置 " + std::to_string(offset) + "）";
        return;
    }
    // From here the holder owns the code, so each early return below frees it.
    auto holder = std::make_unique<Code>();
    holder->code = code;
    // A failed JIT compile is not an error: jit stays false and the interpreter does the matching.
    holder->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;

    // The replacement, split once into literal pieces and group references.
    if (!options.regex) {
        pieces_.push_back({std::string(replacement), -1});
    } else {
        uint32_t groups = 0;
        pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
        std::string literal;
        // Ends the current run of literal text, so "a$1b" becomes the pieces "a", group 1, "b".
        auto flush = [&] {
            if (!literal.empty()) pieces_.push_back({std::move(literal), -1});
            literal.clear();
        };
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            if (c != '$' || i + 1 == replacement.size()) {
                literal += c;
                continue;
            }
            const char d = replacement[i + 1];
            int group = -1;
            if (d == '$') {
                literal += '$';
                ++i;
                continue;
            }
            if (d >= '0' && d <= '9') {
                group = d - '0';
                ++i;
                // Two digits when the group exists, as $10 with ten groups.
                if (i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
                    replacement[i + 1] <= '9') {
                    // With 3 groups "$12" is group 1 followed by the text "2", since 12 > 3; with
                    // 12 groups it is group 12. "$01" is group 1 as soon as the pattern has one.
                    const int two = group * 10 + (replacement[i + 1] - '0');
                    if (static_cast<uint32_t>(two) <= groups) {
                        group = two;
                        ++i;
                    }
                }
            } else if (d == '{') {
                const std::size_t close = replacement.find('}', i + 2);
                if (close == std::string_view::npos) {
                    error_ = "替换文本中的“${”没有配对的“}”";
                    return;
                }
                const std::string name(replacement.substr(i + 2, close - i - 2));
                bool digits = !name.empty();
                for (char ch : name) digits = digits && ch >= '0' && ch <= '9';
                if (digits) {
                    // Six digits fit an int, so stoi cannot throw on a long number.
                    group = std::stoi(name.substr(0, 6));
                } else {
                    group = pcre2_substring_number_from_name(
                        code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
                    if (group < 0) {
                        error_ = "替换文本引用了不存在的命名分组“" + name + "”";
                        return;
                    }
                }
                i = close;
            } else {
                literal += c;
                continue;
            }
            // Group 0, the whole match, passes for any pattern.
            if (static_cast<uint32_t>(group) > groups) {
                error_ = "替换文本引用了不存在的分组 $" + std::to_string(group);
                return;
            }
            flush();
            pieces_.push_back({std::string(), group});
        }
        flush();
    }
    code_ = holder.release();
}

RegexMatcher::~RegexMatcher() { delete code_; }

ReplaceResult RegexMatcher::replace(std::string_view text, const MatchBudget& budget) const {
    ReplaceResult out;
    if (!code_) {
        out.status = MatchStatus::Failed;
        out.why = error_;
        return out;
    }
    Matching m(code_->code, code_->jit, budget.match_limit);
    // Each call gets the whole text and a start offset, not a shortened view, so lookbehind, \b
    // and ^ see what comes before the start.
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t start = 0;
    std::size_t copied = 0;
    uint32_t flags = 0;
    std::string result;
    // start may equal the size, so that an empty match at the very end is found.
    while (start <= text.size()) {
        if (std::chrono::steady_clock::now() > budget.deadline) {
            out.status = MatchStatus::TimedOut;
            return out;
        }
        const int rc =
            pcre2_match(code_->code, subject, text.size(), start, flags, m.data, m.context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            // With flags 0 the search covered the rest of the text, so nothing is left. Otherwise
            // just the retry after an empty match failed. "x*" replaced by "-" in "ab" matches
            // empty at 0, 1 and 2, with a failed retry after each, and gives "-a-b-" with count 3.
            if (flags == 0) break;
            // No non-empty match where an empty one was: step one character.
            flags = 0;
            start = next_char(text, start);
            continue;
        }
        if (rc < 0) {
            // The partly built result is dropped, so out.text stays empty on failure.
            out.status = over_budget(rc) ? MatchStatus::TimedOut : MatchStatus::Failed;
            out.why = pcre_message(rc);
            return out;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.data);
        const std::size_t begin = ov[0];
        // \K inside a lookahead can put the start after the end; that is treated as an empty match
        // at begin.
        const std::size_t end = std::max<std::size_t>(ov[1], begin);
        if (begin >= copied) result.append(text.substr(copied, begin - copied));
        for (const Piece& p : pieces_) {
            if (p.group < 0) {
                // rc is one more than the highest group that matched. For (a)|(b) on "a" it is 2,
                // so $2 adds nothing; on "b" it is 3 and group 1 is unset, so $1 adds nothing.
                result += p.literal;
            } else if (p.group < rc && ov[2 * p.group] != PCRE2_UNSET) {
                result.append(text.substr(ov[2 * p.group], ov[2 * p.group + 1] - ov[2 * p.group]));
            }
        }
        copied = std::max(copied, end);
        ++out.count;
        start = end;
        // After an empty match the same place is tried again for a non-empty one; starting there
        // with flags 0 would find the same empty match forever.
        flags = begin == end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    if (out.count == 0) {
        out.text.assign(text);
        return out;
    }
    if (copied < text.size()) result.append(text.substr(copied));
    out.text = std::move(result);
    return out;
}

MatchStatus RegexMatcher::contains(std::string_view text, const MatchBudget& budget,
                                   bool* found) const {
    *found = false;
    if (!code_) return MatchStatus::Failed;
    if (std::chrono::steady_clock::now() > budget.deadline) return MatchStatus::TimedOut;
    Matching m(code_->code, code_->jit, budget.match_limit);
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, 0, m.data, m.context);
    if (rc >= 0) {
        *found = true;
        return MatchStatus::Ok;
    }
    // No match is a normal answer: Ok with *found false. Callers must read the status before
    // trusting *found, which is also false on failure.
    if (rc == PCRE2_ERROR_NOMATCH) return MatchStatus::Ok;
    return over_budget(rc) ? MatchStatus::TimedOut : MatchStatus::Failed;
}

}  // namespace zelvo::replace
