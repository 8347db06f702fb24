/*
 * Checks how the text of a cell becomes a JSON value and how that value is then written on a page.
 * The table cases run convert_json_cell and json_page_text together, so a row breaks when either
 * step changes. A cell that is not taken as data comes back as a JSON string of its own text. The
 * remaining tests call read_data_literal directly for the kind of a literal, the integer limits
 * and the nesting limit.
 */
#include <gtest/gtest.h>

#include "text/data_literal.h"
#include "text/json_text.h"

using zelvo::convert_json_cell;
using zelvo::json_page_text;
using Json = nlohmann::ordered_json;

namespace {

struct CellCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* cell;
    // The member as it lands on the page; "TEXT" means the cell stays text.
    const char* page;
};

// Member value on the page, written the way the page writes it.
std::string page_form(const char* cell) {
    return json_page_text(convert_json_cell(QString::fromUtf8(cell)));
}

// Uses the page writer itself, so quotes and backslashes in a cell that stays text are escaped in
// the expected value as well.
std::string quoted(const char* text) { return json_page_text(Json(std::string(text))); }

class CellConversion : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellConversion, GivesThePageForm) {
    const CellCase& c = GetParam();
    // With "TEXT" the cell 'abc' is expected as "'abc'", its single quotes kept inside the JSON
    // string. The marker cannot clash with a real result, because a text on the page carries
    // double quotes.
    const std::string expected = std::string(c.page) == "TEXT" ? quoted(c.cell) : c.page;
    EXPECT_EQ(page_form(c.cell), expected) << "cell: " << c.cell;
}

// The same word can fare differently alone and in a list: True alone stays text, but [1, True]
// gives [1, true], while lower-case true is refused in both places. One unreadable element keeps
// the whole cell as text. In list_numeric_keys, True counts as the same key as 1, so its 'c'
// replaces 'a' while the key keeps its first place and its name "1".
const CellCase kCells[] = {
    {"integer", "123", "123"},
    {"negative_real", "-1.5", "-1.5"},
    {"trailing_zero", "1.10", "1.1"},
    {"exponent_becomes_real", "1e5", "100000.0"},
    {"leading_blanks", "  \t42", "42"},
    {"json_true_stays", "true", "TEXT"},
    {"python_true_stays", "True", "TEXT"},
    {"null_stays", "null", "TEXT"},
    {"list_mixed", "[1,'a']", "[1, \"a\"]"},
    {"list_python_bool", "[1, True]", "[1, true]"},
    {"list_json_bool_stays", "[1, true]", "TEXT"},
    {"list_with_operator_stays", "[1+2]", "TEXT"},
    {"empty_list", "[]", "[]"},
    {"list_trailing_comma", "[1, 2,]", "[1, 2]"},
    {"list_nested_tuple_and_map", "[(1, 2), {'k': False}]", "[[1, 2], {\"k\": false}]"},
    {"list_numeric_forms", "[0x1F, 0o17, 0b101, -3, +4, .5, 1.]", "[31, 15, 5, -3, 4, 0.5, 1.0]"},
    {"list_numeric_keys", "[{1: 'a', 2.5: 'b', True: 'c'}]", "[{\"1\": \"c\", \"2.5\": \"b\"}]"},
    {"list_escapes", "['a\\nb', \"it's\", '\\u00e9\\x41']", "[\"a\\nb\", \"it's\", \"éA\"]"},
    {"list_multiline", "[1,\r\n 2]", "[1, 2]"},
    {"list_with_none_stays", "[None]", "TEXT"},
    {"list_with_set_stays", "[{1, 2}]", "TEXT"},
    {"list_with_call_stays", "[len('a')]", "TEXT"},
    {"list_huge_int_stays", "[123456789012345678901234567890]", "TEXT"},
    {"list_lone_surrogate_stays", "['\\ud800']", "TEXT"},
    {"list_double_sign_stays", "[--1]", "TEXT"},
    {"list_leading_zero_stays", "[012]", "TEXT"},
    {"object", "{\"a\":1}", "{\"a\": 1}"},
    {"object_keeps_order", "{\"b\": 2, \"a\": 1}", "{\"b\": 2, \"a\": 1}"},
    {"object_single_quotes_stays", "{'a':1}", "TEXT"},
    {"object_with_true_stays", "{\"a\": true}", "TEXT"},
    {"empty_object", "{}", "{}"},
    {"object_with_list", "{\"a\": [1, 2.50]}", "{\"a\": [1, 2.5]}"},
    {"double_quoted_string", "\"abc\"", "\"abc\""},
    {"single_quoted_string_stays", "'abc'", "TEXT"},
    {"bare_tuple_stays", "1,2", "TEXT"},
    {"paren_tuple_stays", "(1,2)", "TEXT"},
    {"date_text_stays", "2021-03-05", "TEXT"},
    {"empty", "", "\"\""},
    {"hex_alone_stays", "0x10", "TEXT"},
    {"plus_sign_stays", "+1", "TEXT"},
    {"word_stays", "apple", "TEXT"},
    {"comment_stays", "[1] # note", "TEXT"},
    {"two_lines_stay", "1\n2", "TEXT"},
    {"unclosed_stays", "[1, 2", "TEXT"},
    {"chinese_text", "苹果", "TEXT"},
    {"chinese_in_list", "['苹果', '香蕉']", "[\"苹果\", \"香蕉\"]"},
};

INSTANTIATE_TEST_SUITE_P(Cells, CellConversion, ::testing::ValuesIn(kCells),
                         [](const auto& info) { return std::string(info.param.name); });

// Line ends change even when the cell stays text, so such a cell is not kept byte for byte.
TEST(CellConversion, CrLfInTextBecomesLf) {
    EXPECT_EQ(convert_json_cell(QStringLiteral("a\r\nb")), Json("a\nb"));
}

// The brackets are never closed, and the whole text must still come back unchanged as a string.
TEST(CellConversion, DeepNestingFailsCleanly) {
    std::string deep(100000, '[');
    const Json v = convert_json_cell(QString::fromStdString(deep));
    EXPECT_EQ(v, Json(deep));
}

TEST(DataLiteral, ReportsTheTopLevelKind) {
    using zelvo::LiteralKind;
    using zelvo::read_data_literal;
    EXPECT_EQ(read_data_literal("[1]")->kind, LiteralKind::List);
    // The comma makes the tuple, not the parentheses: (1,) is a tuple, while (1) is just the
    // number 1.
    EXPECT_EQ(read_data_literal("(1,)")->kind, LiteralKind::Tuple);
    EXPECT_EQ(read_data_literal("(1)")->kind, LiteralKind::Number);
    EXPECT_EQ(read_data_literal("{'a': 1}")->kind, LiteralKind::Mapping);
    EXPECT_EQ(read_data_literal("False")->kind, LiteralKind::Boolean);
    // A literal must end where its word ends; a match on the leading False alone would accept
    // this.
    EXPECT_FALSE(read_data_literal("Falsey"));
    // Too large for a double, so it is refused rather than read as infinity.
    EXPECT_FALSE(read_data_literal("1e999"));
    // The digits alone are one above INT64_MAX, so the sign has to be taken into account before
    // the range is judged.
    EXPECT_EQ(read_data_literal("-9223372036854775808")->value, Json(INT64_MIN));
    EXPECT_EQ(read_data_literal("18446744073709551615")->value, Json(UINT64_MAX));
    // One above UINT64_MAX: an integer that fits neither 64-bit type is refused, not rounded to a
    // real.
    EXPECT_FALSE(read_data_literal("18446744073709551616"));
}

}  // namespace

TEST(DataLiteral, NestingUpTo256LevelsIsReadAndDeeperIsSaid) {
    for (const int depth : {256, 257, 100000}) {
        SCOPED_TRACE(depth);
        // Depth 2 would give ((1,)): only the innermost pair is a tuple and the others merely
        // group, yet every pair counts as a level.
        const std::string text = std::string(depth, '(') + "1," + std::string(depth, ')');
        // Starts afresh for each depth, so a flag set by one call cannot pass for the answer of
        // the next.
        bool too_deep = false;
        const auto lit = zelvo::read_data_literal(text, &too_deep);
        EXPECT_EQ(lit.has_value(), depth <= 256);
        EXPECT_EQ(too_deep, depth > 256);
    }
}
