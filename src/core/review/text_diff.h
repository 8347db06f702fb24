#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// A run of changed characters within one line, in code points from the
// line's start: [begin, end).
struct CharRange {
    int begin = 0;
    int end = 0;
    bool operator==(const CharRange& o) const { return begin == o.begin && end == o.end; }
};

// One row of a side-by-side diff. A side without a line (the left of an
// added line, the right of a removed one) has line number 0 and no text.
// The texts are views into the TextDiff that holds the row.
struct DiffRow {
    enum class Kind { Same, Changed, Removed, Added };
    Kind kind = Kind::Same;
    int left_line = 0;      // from 1
    std::string_view left;  // the line without its line end, valid UTF-8
    int right_line = 0;
    std::string_view right;
    // Changed rows: the characters that differ on each side.
    std::vector<CharRange> left_marks;
    std::vector<CharRange> right_marks;
};

struct TextDiff {
    // The two texts as valid UTF-8, which the rows' texts point into (shared,
    // so that copies and moves of the diff keep its rows valid).
    std::shared_ptr<const std::string> old_text;
    std::shared_ptr<const std::string> new_text;
    std::vector<DiffRow> rows;
    int changed = 0;  // rows of each kind but Same
    int removed = 0;
    int added = 0;

    bool identical() const { return changed == 0 && removed == 0 && added == 0; }
};

// Side-by-side diff of two UTF-8 texts: lines aligned by a line diff, and
// within each pair of changed lines the differing code points (Chinese text
// has no spaces between words, so characters are marked, not words).
//
// Lines end at "\n"; a "\r" before it is part of the line end, and a last
// line needs no line end, so texts that differ only in their line ends give
// only Same rows. Bytes that are no UTF-8 count as one U+FFFD each.
// Within a removed/added block, the n-th removed line pairs with the n-th
// added one; the rest stay removed or added. The character diff is bounded:
// a pair whose differing middle exceeds kMaxLineChars code points on a side,
// or that would pass the whole diff's budget, has that middle marked whole.
TextDiff diff_texts(std::string_view old_text, std::string_view new_text);

// Longest differing middle of a line pair compared character by character.
constexpr int kMaxLineChars = 2000;

}  // namespace zelvo
