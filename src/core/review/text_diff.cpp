#include "review/text_diff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "text/utf8.h"

namespace zelvo {
namespace {

// Budget of the character diffs of one text diff, in compared pairs of code
// points (the product of the two middles): the O(NP) diff costs at most about
// that much, so a page of long, wholly rewritten lines stays fast.
constexpr long long kCharBudget = 50'000'000;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::size_t stop = end;
        if (stop > begin && text[stop - 1] == '\r') --stop;
        lines.push_back(text.substr(begin, stop - begin));
        begin = next;
    }
    return lines;
}

// The code point at s[i] and its length in bytes; an invalid or cut
// sequence is one byte of U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b < 0x80) return b;
    int extra = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, least = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) return 0xFFFD;
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    length = static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        if (next_code_point(s, i, n) == 0xFFFD && n == 1) return false;
        i += n;
    }
    return true;
}

// The text as valid UTF-8 (each invalid byte a U+FFFD), so that whoever
// shows a line counts the same code points as the marks.
std::shared_ptr<const std::string> valid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::make_shared<const std::string>(s);
    auto out = std::make_shared<std::string>();
    out->reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 0;
        const char32_t cp = next_code_point(s, i, n);
        if (cp == 0xFFFD && n == 1)
            append_utf8(*out, cp);
        else
            out->append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 0;
        out.push_back(next_code_point(s, i, n));
        i += n;
    }
    return out;
}

void add_mark(std::vector<CharRange>& marks, int at) {
    if (!marks.empty() && marks.back().end == at)
        ++marks.back().end;
    else
        marks.push_back({at, at + 1});
}

// The lengths of the head and the tail `a` and `b` have in common; the tail
// starts after the head.
template <typename T>
std::pair<std::size_t, std::size_t> common_ends(const std::vector<T>& a, const std::vector<T>& b) {
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    return {head, tail};
}

// Marks the differing code points of a pair of (valid UTF-8) lines.
void mark_chars(DiffRow& row, long long& budget) {
    const std::vector<char32_t> a = code_points(row.left);
    const std::vector<char32_t> b = code_points(row.right);
    const auto [head, tail] = common_ends(a, b);
    const int begin = static_cast<int>(head);
    const int a_end = static_cast<int>(a.size() - tail);
    const int b_end = static_cast<int>(b.size() - tail);
    const long long m = a_end - begin;
    const long long n = b_end - begin;
    if (m == 0 || n == 0 || m > kMaxLineChars || n > kMaxLineChars || m * n > budget) {
        if (m > 0) row.left_marks.push_back({begin, a_end});
        if (n > 0) row.right_marks.push_back({begin, b_end});
        return;
    }
    budget -= m * n;
    const std::vector<char32_t> mid_a(a.begin() + begin, a.begin() + a_end);
    const std::vector<char32_t> mid_b(b.begin() + begin, b.begin() + b_end);
    dtl::Diff<char32_t, std::vector<char32_t>> diff(mid_a, mid_b);
    diff.compose();
    int i = begin;
    int j = begin;
    for (const auto& e : diff.getSes().getSequence()) {
        switch (e.second.type) {
            case dtl::SES_DELETE:
                add_mark(row.left_marks, i++);
                break;
            case dtl::SES_ADD:
                add_mark(row.right_marks, j++);
                break;
            default:
                ++i, ++j;
                break;
        }
    }
}

class RowBuilder {
public:
    RowBuilder(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
               TextDiff& out)
        : a_(a), b_(b), out_(out) {}

    void same(std::size_t i, std::size_t j) {
        flush();
        DiffRow row;
        row.left_line = static_cast<int>(i) + 1;
        row.right_line = static_cast<int>(j) + 1;
        row.left = a_[i];
        row.right = b_[j];
        out_.rows.push_back(std::move(row));
    }
    void removed(std::size_t i) { removed_.push_back(i); }
    void added(std::size_t j) { added_.push_back(j); }

    // Writes the pending block: pairs first, then what is left over.
    void flush() {
        const std::size_t pairs = std::min(removed_.size(), added_.size());
        for (std::size_t k = 0; k < pairs; ++k) {
            DiffRow row;
            row.kind = DiffRow::Kind::Changed;
            row.left_line = static_cast<int>(removed_[k]) + 1;
            row.right_line = static_cast<int>(added_[k]) + 1;
            row.left = a_[removed_[k]];
            row.right = b_[added_[k]];
            mark_chars(row, budget_);
            out_.rows.push_back(std::move(row));
            ++out_.changed;
        }
        for (std::size_t k = pairs; k < removed_.size(); ++k) one_sided(true, removed_[k]);
        for (std::size_t k = pairs; k < added_.size(); ++k) one_sided(false, added_[k]);
        removed_.clear();
        added_.clear();
    }

private:
    // A line only one side has: removed from the left, or added on the right.
    void one_sided(bool left, std::size_t index) {
        DiffRow row;
        row.kind = left ? DiffRow::Kind::Removed : DiffRow::Kind::Added;
        (left ? row.left_line : row.right_line) = static_cast<int>(index) + 1;
        (left ? row.left : row.right) = (left ? a_ : b_)[index];
        out_.rows.push_back(std::move(row));
        ++(left ? out_.removed : out_.added);
    }

    const std::vector<std::string_view>& a_;
    const std::vector<std::string_view>& b_;
    TextDiff& out_;
    std::vector<std::size_t> removed_;
    std::vector<std::size_t> added_;
    long long budget_ = kCharBudget;
};

// The line diff of a[head, a_end) and b[head, b_end). It compares 64-bit
// hashes instead of strings (the rare pair of different lines with one hash
// is caught below), and leaves out of it the lines that the other side does
// not have at all: they are removed or added whatever the diff finds, and a
// page rewritten from top to bottom then costs next to nothing.
void diff_middle(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                 std::size_t head, std::size_t a_end, std::size_t b_end, RowBuilder& rows) {
    const std::hash<std::string_view> hash;
    std::vector<std::size_t> ha, hb;
    ha.reserve(a_end - head);
    hb.reserve(b_end - head);
    for (std::size_t i = head; i < a_end; ++i) ha.push_back(hash(a[i]));
    for (std::size_t j = head; j < b_end; ++j) hb.push_back(hash(b[j]));
    const std::unordered_set<std::size_t> in_a(ha.begin(), ha.end());
    const std::unordered_set<std::size_t> in_b(hb.begin(), hb.end());
    std::vector<std::size_t> ka, kb;  // kept hashes
    std::vector<std::size_t> ia, ib;  // their line numbers
    for (std::size_t k = 0; k < ha.size(); ++k)
        if (in_b.count(ha[k])) ka.push_back(ha[k]), ia.push_back(head + k);
    for (std::size_t k = 0; k < hb.size(); ++k)
        if (in_a.count(hb[k])) kb.push_back(hb[k]), ib.push_back(head + k);

    std::size_t i = head;  // next line not yet in a row
    std::size_t j = head;
    const auto removed_up_to = [&](std::size_t end) {
        while (i < end) rows.removed(i++);
    };
    const auto added_up_to = [&](std::size_t end) {
        while (j < end) rows.added(j++);
    };
    if (!ka.empty() && !kb.empty()) {
        dtl::Diff<std::size_t, std::vector<std::size_t>> diff(ka, kb);
        diff.compose();
        std::size_t x = 0;
        std::size_t y = 0;
        for (const auto& e : diff.getSes().getSequence()) {
            switch (e.second.type) {
                case dtl::SES_DELETE:
                    removed_up_to(ia[x++] + 1);
                    break;
                case dtl::SES_ADD:
                    added_up_to(ib[y++] + 1);
                    break;
                default:
                    removed_up_to(ia[x++]);
                    added_up_to(ib[y++]);
                    if (a[i] == b[j]) {
                        rows.same(i, j);
                    } else {
                        rows.removed(i);
                        rows.added(j);
                    }
                    ++i, ++j;
                    break;
            }
        }
    }
    removed_up_to(a_end);
    added_up_to(b_end);
}

}  // namespace

TextDiff diff_texts(std::string_view old_text, std::string_view new_text) {
    TextDiff out;
    out.old_text = valid_utf8(old_text);
    out.new_text = valid_utf8(new_text);
    const std::vector<std::string_view> a = split_lines(*out.old_text);
    const std::vector<std::string_view> b = split_lines(*out.new_text);
    out.rows.reserve(std::max(a.size(), b.size()) + 256);
    RowBuilder rows(a, b, out);

    // A review mostly shows small edits of long pages: the common head and
    // tail need no diff at all.
    const auto [head, tail] = common_ends(a, b);
    for (std::size_t k = 0; k < head; ++k) rows.same(k, k);

    const std::size_t a_end = a.size() - tail;
    const std::size_t b_end = b.size() - tail;
    if (head == a_end || head == b_end) {
        for (std::size_t i = head; i < a_end; ++i) rows.removed(i);
        for (std::size_t j = head; j < b_end; ++j) rows.added(j);
    } else {
        diff_middle(a, b, head, a_end, b_end, rows);
    }
    rows.flush();
    for (std::size_t k = 0; k < tail; ++k) rows.same(a_end + k, b_end + k);
    rows.flush();
    return out;
}

}  // namespace zelvo
