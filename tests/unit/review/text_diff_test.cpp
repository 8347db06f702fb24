/*
 * Checks diff_texts in two ways: hand-written pairs must give exactly the expected rows, and
 * random pairs must obey rules that hold whatever rows are chosen. For the hand-written pairs
 * render turns each row into one string with the help of number and marked, so a failure prints as
 * readable text. The marks count code points while the strings hold bytes, so marked goes through
 * decode and encode. The long-line test compares the marks alone, at and beyond kMaxLineChars. The
 * random test puts both texts together again from the rows and compares them with lines it split
 * itself.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "review/text_diff.h"
#include "text/utf8.h"

using zelvo::CharRange;
using zelvo::diff_texts;
using zelvo::DiffRow;
using zelvo::TextDiff;

namespace {

// The lead byte alone decides the length, and nothing checks that the following bytes exist or are
// continuation bytes, so only whole, valid sequences may come in. Example: 甲 is E7 94 B2; E7 is
// below F0, so n is 3 and cp starts as 7; shifting in 0x14 and 0x32 gives 0x7532.
std::u32string decode(std::string_view s) {
    // The texts of rows are valid UTF-8 by contract; a plain decoder serves.
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::string encode(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) zelvo::append_utf8(out, c);
    return out;
}

// The line with its marked characters in brackets.
std::string marked(std::string_view line, const std::vector<CharRange>& marks) {
    // Marks must be sorted, non-empty and apart or touching, since a single index walks through
    // them once.
    const std::u32string cps = decode(line);
    std::u32string out;
    std::size_t next = 0;
    // Runs one step past the last character, or a mark that reaches the end of the line would not
    // get its closing bracket.
    for (std::size_t i = 0; i <= cps.size(); ++i) {
        // The end is tested before the begin, so that of two touching marks the first closes
        // before the second opens. For 甲乙丙丁 with the mark {1, 3}, "[" comes before index 1 and "]"
        // before index 3: 甲[乙丙]丁.
        if (next < marks.size() && static_cast<int>(i) == marks[next].end) {
            out += U']';
            ++next;
        }
        if (next < marks.size() && static_cast<int>(i) == marks[next].begin) out += U'[';
        if (i < cps.size()) out += cps[i];
    }
    return encode(out);
}

// Lines count from 1, and 0 says that the row has no line on that side.
std::string number(int n) { return n == 0 ? "_" : std::to_string(n); }

// One line per row: "= 1 1 text", "~ 1 1 le[f]t => ri[gh]t", "- 2 _ text", "+ _ 3 text".
std::vector<std::string> render(const TextDiff& d) {
    std::vector<std::string> out;
    for (const DiffRow& r : d.rows) {
        const std::string nums = number(r.left_line) + " " + number(r.right_line) + " ";
        switch (r.kind) {
            // Prints the left text only, so a right text that differs would go unseen here;
            // RowsRebuildBothTexts compares the two.
            case DiffRow::Kind::Same:
                out.push_back("= " + nums + std::string(r.left));
                break;
            case DiffRow::Kind::Changed:
                out.push_back("~ " + nums + marked(r.left, r.left_marks) + " => " +
                              marked(r.right, r.right_marks));
                break;
            case DiffRow::Kind::Removed:
                out.push_back("- " + nums + std::string(r.left));
                break;
            case DiffRow::Kind::Added:
                out.push_back("+ " + nums + std::string(r.right));
                break;
        }
    }
    return out;
}

// rows holds the expected output of render, one string per row; name is printed when a check
// fails.
struct Case {
    const char* name;
    std::string old_text;
    std::string new_text;
    std::vector<std::string> rows;
};

TEST(TextDiff, KnownPairs) {
    // Where a letter from a to f follows a hex escape the literal is split in two, because the
    // escape would otherwise take the letter as another hex digit. When a block of removed lines
    // meets a shorter added one, lines pair up from the top: 第一 and 第二 against 第三 give one Changed
    // row for 第一 and a Removed row for 第二.
    const std::vector<Case> cases = {
        {"identical", "甲\nb\n", "甲\nb\n", {"= 1 1 甲", "= 2 2 b"}},
        {"both empty", "", "", {}},
        {"from empty", "", "新\n", {"+ _ 1 新"}},
        {"to empty", "旧", "", {"- 1 _ 旧"}},
        {"insert in the middle",
         "a\nb\nc\n",
         "a\nb\n新行\nc\n",
         {"= 1 1 a", "= 2 2 b", "+ _ 3 新行", "= 3 4 c"}},
        {"delete in the middle", "a\nb\nc\n", "a\nc\n", {"= 1 1 a", "- 2 _ b", "= 3 2 c"}},
        {"change inside a Chinese line",
         "标题\n甲乙丙丁\n结尾\n",
         "标题\n甲乙戊丁\n结尾\n",
         {"= 1 1 标题", "~ 2 2 甲乙[丙]丁 => 甲乙[戊]丁", "= 3 3 结尾"}},
        {"two changes in a template call",
         "{{物品|名称=铁剑|攻击=10}}",
         "{{物品|名称=钢剑|攻击=12}}",
         {"~ 1 1 {{物品|名称=[铁]剑|攻击=1[0]}} => {{物品|名称=[钢]剑|攻击=1[2]}}"}},
        {"characters only added", "甲丁", "甲乙丙丁", {"~ 1 1 甲丁 => 甲[乙丙]丁"}},
        {"a removed block longer than the added one pairs from its start",
         "a\n第一\n第二\nz\n",
         "a\n第三\nz\n",
         {"= 1 1 a", "~ 2 2 第[一] => 第[三]", "- 3 _ 第二", "= 4 3 z"}},
        {"changes far apart keep their line numbers",
         "1\n2\n3\n4\n5\n6\n7\n",
         "1\n二\n3\n4\n5\n6\n7\n8\n",
         {"= 1 1 1", "~ 2 2 [2] => [二]", "= 3 3 3", "= 4 4 4", "= 5 5 5", "= 6 6 6", "= 7 7 7",
          "+ _ 8 8"}},
        {"CRLF and LF line ends are the same line", "a\r\nb\r\n", "a\nb", {"= 1 1 a", "= 2 2 b"}},
        {"CRLF stays out of a changed line",
         "a\r\nb\r\n",
         "a\r\nc\r\n",
         {"= 1 1 a", "~ 2 2 [b] => [c]"}},
        {"a last line without a line end", "a\nb", "a\nb\nc", {"= 1 1 a", "= 2 2 b", "+ _ 3 c"}},
        {"an empty line is a line", "a\n\nb\n", "a\nb\n", {"= 1 1 a", "- 2 _ ", "= 3 2 b"}},
        {"marks count code points, not UTF-16 units",
         "\xF0\xA0\x80\x80"
         "a",
         "\xF0\xA0\x80\x80"
         "b",
         {"~ 1 1 \xF0\xA0\x80\x80[a] => \xF0\xA0\x80\x80[b]"}},
        {"each invalid byte is one U+FFFD",
         "a\xFF\xFE"
         "b\n",
         "a\xFF"
         "cb\n",
         {"~ 1 1 a\xEF\xBF\xBD[\xEF\xBF\xBD]b => a\xEF\xBF\xBD[c]b"}},
        {"a cut sequence at the end",
         "甲\xE4\xB8",
         "甲",
         {"~ 1 1 甲[\xEF\xBF\xBD\xEF\xBF\xBD] => 甲"}},
    };
    for (const Case& c : cases) {
        const TextDiff d = diff_texts(c.old_text, c.new_text);
        EXPECT_EQ(render(d), c.rows) << c.name;
        // The totals are counted again from the rows, so the counters in TextDiff cannot drift
        // from what the rows show. identical() must be true exactly when all three are zero, which
        // makes "a\r\nb\r\n" and "a\nb" identical although their bytes differ.
        int changed = 0, removed = 0, added = 0;
        for (const DiffRow& r : d.rows) {
            changed += r.kind == DiffRow::Kind::Changed;
            removed += r.kind == DiffRow::Kind::Removed;
            added += r.kind == DiffRow::Kind::Added;
        }
        EXPECT_EQ(d.changed, changed) << c.name;
        EXPECT_EQ(d.removed, removed) << c.name;
        EXPECT_EQ(d.added, added) << c.name;
        EXPECT_EQ(d.identical(), changed + removed + added == 0) << c.name;
    }
}

TEST(TextDiff, LongLinesAreMarkedWholeBeyondTheLimit) {
    const std::string middle(zelvo::kMaxLineChars + 10, 'x');
    const TextDiff d = diff_texts("甲A" + middle + "B乙", "甲C" + middle + "D乙");
    ASSERT_EQ(d.rows.size(), 1u);
    // Index 0 is 甲; A, the run of x and B fill the next middle.size() + 2 places, so the half-open
    // range ends at the index of 乙. The equal characters at both ends stay unmarked even beyond
    // the limit.
    const int end = 1 + static_cast<int>(middle.size()) + 2;
    EXPECT_EQ(d.rows[0].left_marks, (std::vector<CharRange>{{1, end}}));
    EXPECT_EQ(d.rows[0].right_marks, (std::vector<CharRange>{{1, end}}));
    // Just within the limit the two characters are found.
    const std::string shorter(zelvo::kMaxLineChars - 2, 'x');
    // One character, kMaxLineChars - 2 of x and one more make exactly kMaxLineChars, the longest
    // line for which separate marks are expected here.
    const TextDiff e = diff_texts("A" + shorter + "B", "C" + shorter + "D");
    const int last = 1 + static_cast<int>(shorter.size());
    EXPECT_EQ(e.rows[0].left_marks, (std::vector<CharRange>{{0, 1}, {last, last + 1}}));
}

// Random texts of few distinct lines and characters: whatever the diff
// chooses, the rows must give back both texts line by line, and the
// unmarked characters of a changed pair must be the same on both sides.
TEST(TextDiff, RowsRebuildBothTexts) {
    // The fixed seed gives the same texts on each run, so a failing round can be repeated. Taking
    // the remainder of the raw numbers keeps them equal across standard libraries too, which the
    // std distributions do not promise.
    std::mt19937 rng(7);
    // "\n" stands twice to make lines short and repeats frequent. "\r" occurs only together with
    // its "\n".
    const std::vector<std::string> pieces = {"甲", "乙", "a", "b", "\n", "\n", "\r\n", "=="};
    const auto random_pieces = [&] {
        std::vector<std::string> out;
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) out.push_back(pieces[rng() % pieces.size()]);
        return out;
    };
    const auto join = [](const std::vector<std::string>& parts) {
        std::string s;
        for (const std::string& p : parts) s += p;
        return s;
    };
    // Splits without help from the code under test. Text after the last line end counts as a line
    // only if it is not empty: "a\n" is one line, "a\n\n" is two and "" is none.
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::string line;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
                line.clear();
            } else {
                line += text[i];
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    };
    // Also checks the marks themselves: each is non-empty, starts no earlier than the one before
    // it ended, and stays within the line. The checks are EXPECT because the ASSERT macros return
    // without a value, which a lambda that returns a string cannot do.
    const auto unmarked = [](std::string_view line, const std::vector<CharRange>& marks) {
        const std::u32string cps = decode(line);
        std::u32string out;
        int prev_end = 0;
        for (const CharRange& m : marks) {
            EXPECT_LT(m.begin, m.end);
            EXPECT_LE(prev_end, m.begin);
            prev_end = m.end;
        }
        EXPECT_LE(prev_end, static_cast<int>(cps.size()));
        for (std::size_t i = 0; i < cps.size(); ++i) {
            bool in = false;
            for (const CharRange& m : marks) in |= int(i) >= m.begin && int(i) < m.end;
            if (!in) out += cps[i];
        }
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        // A third identical, a third one piece added, a third unrelated.
        const std::vector<std::string> a_parts = random_pieces();
        std::vector<std::string> b_parts = round % 3 == 2 ? random_pieces() : a_parts;
        // Inserting into the list of pieces rather than the joined text means that neither a
        // multi-byte character nor a "\r\n" can be cut in two. With an empty list the place is
        // begin(), which is valid.
        if (round % 3 == 1) b_parts.insert(b_parts.begin() + b_parts.size() / 2, "乙");
        const std::string a = join(a_parts);
        const std::string b = join(b_parts);
        const TextDiff d = diff_texts(a, b);
        std::vector<std::string> left, right;
        int next_left = 1, next_right = 1;
        for (const DiffRow& r : d.rows) {
            // Same and Changed rows carry both numbers and so feed both sides. On each side the
            // numbers must run 1, 2, 3 without gap or repeat, which shows that no line is lost,
            // doubled or moved.
            if (r.left_line) {
                ASSERT_EQ(r.left_line, next_left++);
                left.emplace_back(r.left);
            }
            if (r.right_line) {
                ASSERT_EQ(r.right_line, next_right++);
                right.emplace_back(r.right);
            }
            if (r.kind == DiffRow::Kind::Same) {
                EXPECT_EQ(r.left, r.right);
            }
            if (r.kind == DiffRow::Kind::Changed) {
                EXPECT_NE(r.left, r.right);
                EXPECT_EQ(unmarked(r.left, r.left_marks), unmarked(r.right, r.right_marks));
            }
        }
        // Rows keep only valid UTF-8; these texts are valid, so they come back as they were.
        EXPECT_EQ(left, lines_of(a)) << round;
        EXPECT_EQ(right, lines_of(b)) << round;
        // Holds in this direction only: texts that differ just in "\r\n" against "\n" are
        // identical to the diff but not equal here.
        if (a == b) {
            EXPECT_TRUE(d.identical());
        }
    }
}

}  // namespace
