// JSON from outside is refused above 256 levels, before anything recurses
// over it; brackets inside strings do not count.
#include <gtest/gtest.h>

#include <string>

#include "text/bounded_json.h"

using namespace zelvo;

namespace {
// nested(2) gives "[[]]": all openers, then all closers, so the depth equals the argument and the
// text is balanced JSON as long as the pair is a list.
std::string nested(int depth, char open = '[', char close = ']') {
    return std::string(static_cast<std::size_t>(depth), open) +
           std::string(static_cast<std::size_t>(depth), close);
}
}  // namespace

// Lists and objects share one count: 256 lists around a single {} make 257 levels and are refused.
// The string cases put 1000 openers inside quotes, where a scanner that lost track of an escape
// would count them, or would miss the 300 real lists that follow a closed string.
TEST(BoundedJson, DepthLimit) {
    struct Case {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
        {"256 lists", nested(256), true},
        {"257 lists", nested(257), false},
        {"257 objects", std::string(256, '[') + "{}" + std::string(256, ']'), false},
        {"100000 unclosed", std::string(100000, '['), false},
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", true},
        {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"escaped backslash closes it", "[\"\\\\\"," + nested(300) + "]", false},
        {"an escaped backslash then an escaped quote",
         "[\"\\\\\\\"" + std::string(1000, '{') + "\"]", true},
        {"an empty string before deep lists", "[\"\"," + nested(300) + "]", false},
        {"deep lists after a long text",
         "[\"" + std::string(100000, 'x') + "\"," + nested(300) + "]", false},
        {"many shallow",
         [] {
             // Each item opens three levels and closes them again, so the depth never passes 4
             // although the text holds 3001 openers. A count that ignored closers would refuse it.
             // The final 0 gives the last comma a value to stand before.
             std::string t = "[";
             for (int i = 0; i < 1000; ++i) t += "[{\"a\": [1]}],";
             return t + "0]";
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_depth_within(c.text), c.within);
        const auto doc = parse_bounded_json(c.text);
        const QString why = doc.error();
        if (!c.within) {
            EXPECT_FALSE(doc.ok());
            EXPECT_TRUE(why.contains(QStringLiteral("嵌套超过 256 层"))) << why.toStdString();
        }
    }
    EXPECT_TRUE(parse_bounded_json(nested(256)).ok());
}

TEST(BoundedJson, SyntaxErrorsSayWhere) {
    const auto broken = parse_bounded_json("{\"a\": 1,}");
    const QString why = broken.error();
    EXPECT_FALSE(broken.ok());
    EXPECT_TRUE(why.startsWith(QStringLiteral("不是有效的 JSON"))) << why.toStdString();
    // The throwing form reports excess depth as a std::runtime_error.
    EXPECT_THROW(parse_bounded_json_or_throw(std::string(100000, '{')), std::runtime_error);
    EXPECT_EQ(parse_bounded_json_or_throw("{\"键\": [1, 2.5]}").dump(), "{\"键\":[1,2.5]}");
}
