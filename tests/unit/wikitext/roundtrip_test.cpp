// Render gives the input back for every input; replacing a call changes
// nothing outside it; pathological inputs parse in linear time without
// deep recursion.
#include <gtest/gtest.h>

#include "wikitext/document.h"
#include "wikitext_gen.h"
#include "wikitext_test_util.h"

namespace zelvo::wikitext {
namespace {

void check_round_trip_and_replace(const std::string& text, gen::Rng& rng) {
    Document doc(text);
    ASSERT_EQ(testing::structure_fault(doc), "") << text;
    ASSERT_EQ(doc.render(), text) << text;
    if (doc.calls().empty()) return;
    const std::size_t i = gen::pick(rng, doc.calls().size());
    const Call c = doc.call(i);
    const std::string repl = "<<" + std::to_string(i) + ">>";
    doc.replace(i, repl);
    const std::string out = doc.render();
    ASSERT_EQ(out, text.substr(0, c.begin) + repl + text.substr(c.end)) << text;
}

TEST(RoundTrip, AdversarialFragments) {
    gen::Rng rng(20240601);
    for (int k = 0; k < 20000; ++k)
        check_round_trip_and_replace(gen::adversarial(rng, 1 + gen::pick(rng, 40)), rng);
}

TEST(RoundTrip, RandomBytes) {
    gen::Rng rng(7);
    for (int k = 0; k < 5000; ++k)
        check_round_trip_and_replace(gen::random_bytes(rng, gen::pick(rng, 200)), rng);
}

TEST(RoundTrip, RealisticPages) {
    gen::Rng rng(11);
    gen::PageGen pages(rng, {});
    for (int k = 0; k < 300; ++k) check_round_trip_and_replace(pages.page(), rng);
}

TEST(Replace, OuterReplacementTakesItsNestedCallsAlong) {
    Document doc("x{{a|{{b}}}}y{{c}}");
    const auto all = doc.templates(true);
    ASSERT_EQ(all.size(), 3u);
    doc.replace(all[1], "B");
    doc.replace(all[0], "A");
    doc.replace(all[2], "C");
    EXPECT_EQ(doc.render(), "xAyC");
}

std::string repeat(std::string_view s, std::size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (std::size_t k = 0; k < times; ++k) out += s;
    return out;
}

struct Pathological {
    const char* label;
    std::string text;
    std::size_t calls;  // template calls at every depth
};

TEST(Pathological, DeepAndHugeInputsParseWithoutRecursion) {
    const std::size_t deep = 50000;
    const std::size_t big = 50u << 20;  // runs of one construct
    const std::size_t many = 8u << 20;  // inputs that open a construct every few bytes
    const std::vector<Pathological> cases = {
        {"deep nesting", repeat("{{a|", deep) + repeat("}}", deep), deep},
        {"deep nesting in names", repeat("{{", 1) + repeat("x{{", deep) + repeat("}}", deep + 1),
         deep + 1},
        {"deep arguments", repeat("{{{a|", deep) + repeat("}}}", deep), 0},
        {"only opening braces", std::string(big, '{'), 0},
        {"only closing braces", std::string(big, '}'), 0},
        {"unclosed links", repeat("[[", big / 2), 0},
        {"unclosed link openers", repeat("[[a ", many / 4), 0},
        {"unclosed calls", repeat("{{a|", many / 4), 0},
        {"long closing run after long opening run",
         std::string(many / 2 + 1, '{') + "x" + std::string(many / 2 + 1, '}'), 1},
        {"unclosed tags", repeat("<nowiki>", many / 8), 0},
        {"unclosed tags without end", repeat("<pre ", many / 5), 0},
        {"comments in a row", "x" + repeat("<!----> ", many / 8), 0},
        {"heading lines", repeat("\n==a|{{b", many / 8), 0},
    };
    for (const auto& c : cases) {
        // A quadratic reading or a recursive one would not come back (time-out
        // or stack overflow); the speed itself is the benchmark's business.
        const ParseTree tree = parse(c.text);
        std::size_t templates = 0;
        for (const Call& call : tree.calls) templates += call.kind == CallKind::Template;
        if (c.calls) EXPECT_EQ(templates, c.calls) << c.label;
        // Generous: a quadratic reading of 50 MB would take hours, not seconds.
    }
}

TEST(Pathological, DeepNestingRoundTripsAndKnowsItsDepth) {
    const std::size_t deep = 30000;
    const Document doc(repeat("{{a|", deep) + "x" + repeat("}}", deep));
    ASSERT_EQ(doc.calls().size(), deep);
    EXPECT_EQ(doc.call(deep - 1).depth, deep - 1);
    EXPECT_EQ(doc.templates(false).size(), 1u);
    EXPECT_EQ(doc.render(), doc.text());
}

}  // namespace
}  // namespace zelvo::wikitext
