/*
 * Checks the three ways a JSON value becomes text: a real alone, a whole page, and a cell as shown
 * to the reader. Reals are written with the fewest digits that read back to the same double, and
 * pages and cells use that same form. Pages keep JSON spelling and quotes, while the cell form
 * drops the quotes and spells booleans with a capital.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "text/json_text.h"

using Json = nlohmann::ordered_json;
using zelvo::append_shortest_real;
using zelvo::json_page_text;
using zelvo::shortest_real_text;
using zelvo::value_text_form;

TEST(RealText, ShortestFormThatReadsBack) {
    // The pairs sit on both sides of each switch in notation: 1e15 is written out in full but 1e16
    // gets an exponent, and 0.0001 stays plain where 0.00001 becomes 1e-05. Exponents have at
    // least two digits, and a whole number written out keeps its ".0".
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {1.5, "1.5"},
        {100000.0, "100000.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e17, "1.5e+17"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.25e-7, "1.25e-07"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e100, "1e+100"},
        {2.0 / 3, "0.6666666666666666"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shortest_real_text(value), text);
        // Since -0.0 equals 0.0, this comparison cannot see a lost sign; only the text check above
        // does.
        EXPECT_EQ(std::stod(shortest_real_text(value)), value);
    }
    EXPECT_EQ(shortest_real_text(INFINITY), "inf");
    EXPECT_EQ(shortest_real_text(NAN), "nan");
}

// Reals at the edges of the format, each long text followed by a shorter
// one: every text must read back to the very same double (sign of zero
// included), also when written one after another into one buffer.
TEST(RealText, AwkwardNumbersReadBackInARow) {
    const std::pair<double, const char*> cases[] = {
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e16, "1e+16"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-07"},
        {-0.0, "-0.0"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {0.5, "0.5"},
    };
    std::string joined, expected;
    for (const auto& [value, text] : cases) {
        const std::string got = shortest_real_text(value);
        EXPECT_EQ(got, text);
        // from_chars rather than stod: stod refuses subnormals such as 5e-324.
        double back = 1.0;
        const auto r = std::from_chars(got.data(), got.data() + got.size(), back);
        EXPECT_EQ(r.ec, std::errc()) << got;
        // Compares the bytes, because == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof back), 0) << got;
        // Appends behind what the buffer already holds; the comparison after the loop shows that
        // no earlier text was overwritten or cut.
        append_shortest_real(joined, value);
        joined += ' ';
        expected += text;
        expected += ' ';
    }
    EXPECT_EQ(joined, expected);
}

TEST(JsonPageText, SeparatorsEscapesAndNumbers) {
    // Members come out in the order they were added: "name" stays ahead of "count", and further
    // down "12" stays last.
    Json page = Json::object();
    page["name"] = "apple";
    page["count"] = 3;
    EXPECT_EQ(json_page_text(page), R"({"name": "apple", "count": 3})");

    Json tricky = Json::object();
    tricky["中文"] = "引号\"与\\反斜杠\n换行\t制表\x01";
    tricky["n"] = 1e5;
    tricky["list"] = Json::array({1, 2.5, true, nullptr, Json::object()});
    tricky["12"] = false;
    EXPECT_EQ(json_page_text(tricky),
              "{\"中文\": \"引号\\\"与\\\\反斜杠\\n换行\\t制表\\u0001\", \"n\": 100000.0, "
              "\"list\": [1, 2.5, true, null, {}], \"12\": false}");
}

TEST(ValueTextForm, AsPagesShowCells) {
    EXPECT_EQ(value_text_form(Json(3)), QStringLiteral("3"));
    EXPECT_EQ(value_text_form(Json(2.5)), QStringLiteral("2.5"));
    EXPECT_EQ(value_text_form(Json(1e16)), QStringLiteral("1e+16"));
    EXPECT_EQ(value_text_form(Json(0.00001)), QStringLiteral("1e-05"));
    EXPECT_EQ(value_text_form(Json(true)), QStringLiteral("True"));
    EXPECT_EQ(value_text_form(Json(false)), QStringLiteral("False"));
    EXPECT_EQ(value_text_form(Json("文本")), QStringLiteral("文本"));
    // A null value shows as nothing. QString treats null and empty strings as equal, so either
    // passes here.
    EXPECT_EQ(value_text_form(Json()), QString());
}
