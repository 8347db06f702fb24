/*
 * Checks an index from text to a 32-bit number in which the first value given for a text wins.
 * Inserting returns the stored value and whether the text was new, and looking up an absent text
 * gives npos.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/text_index.h"

using zelvo::TextIndex;

namespace {

TEST(TextIndex, FirstValueOfATextStays) {
    TextIndex index;
    // Each text is inserted with its position as value. The second "A", at position 3, returns {0,
    // false}, and the empty text is a key like any other. Seven inserts with two repeats leave a
    // size of 5.
    const std::vector<std::string> texts = {"A", "B", "", "A", "页面", "b", ""};
    std::vector<std::pair<std::uint32_t, bool>> got;
    for (std::size_t i = 0; i < texts.size(); ++i)
        got.push_back(index.insert(texts[i], static_cast<std::uint32_t>(i)));
    const std::vector<std::pair<std::uint32_t, bool>> expected = {
        {0, true}, {1, true}, {2, true}, {0, false}, {4, true}, {5, true}, {2, false}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(index.size(), 5u);
    EXPECT_EQ(index.find("页面"), 4u);
    EXPECT_EQ(index.find(""), 2u);
    EXPECT_EQ(index.find("C"), TextIndex::npos);
}

TEST(TextIndex, KeepsEveryEntryAcrossGrowth) {
    // Far past the first capacity, without a reserve: every growth must
    // carry every entry over.
    std::vector<std::string> texts;
    for (int i = 0; i < 50000; ++i) texts.push_back("Redirect " + std::to_string(i));
    TextIndex index;
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(index.insert(texts[i], static_cast<std::uint32_t>(i)).second);
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(index.find(texts[i]), i);
    EXPECT_EQ(index.find("Redirect 50000"), TextIndex::npos);
    index.clear();
    EXPECT_EQ(index.find("Redirect 1"), TextIndex::npos);
    // After clear the text counts as new and can take another value.
    EXPECT_TRUE(index.insert(texts[1], 7).second);
}

}  // namespace
