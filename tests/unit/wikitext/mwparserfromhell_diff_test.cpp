// Differential test against python3-mwparserfromhell on generated pages of
// the kind both read alike: calls, parser functions, arguments, links,
// comments, headings and tables at the top level, references without calls.
#include <gtest/gtest.h>

#include <QProcess>
#include <nlohmann/json.hpp>

#include "linux_peer.h"
#include "wikitext/document.h"
#include "wikitext_gen.h"

namespace zelvo::wikitext {
namespace {

using nlohmann::json;

json ours(const std::string& text) {
    const Document doc(text);
    json calls = json::array();
    for (std::size_t i : doc.templates(true)) {
        json params = json::array();
        for (const ParamView& p : doc.params(i))
            params.push_back({std::string(p.name), std::string(p.value)});
        calls.push_back(
            {{"name", std::string(doc.name(i))}, {"depth", doc.call(i).depth}, {"params", params}});
    }
    return calls;
}

json theirs(const std::vector<std::string>& texts) {
    const test::PeerRun py =
        test::run_python({QStringLiteral(ZELVO_TEST_DATA_DIR "/wikitext/mwph_calls.py")},
                         QByteArray::fromStdString(json(texts).dump()), 300000);
    if (!py.ok()) return nullptr;
    return json::parse(py.out.toStdString(), nullptr, false);
}

TEST(MwparserfromhellDiff, GeneratedPagesListTheSameCalls) {
    gen::Rng rng(424242);
    gen::PageGen pages(rng, {/*tables=*/true, /*refs_with_calls=*/false, /*headings=*/true,
                             /*python_compatible=*/true});
    std::vector<std::string> texts;
    for (int k = 0; k < 400; ++k) texts.push_back(pages.page());
    // small hand-picked shapes as well
    for (const char* s : {"{{a|b=[[x|y]]|{{c|d}}}}", "{{#if:{{{1|}}}|{{{1}}}|none}}",
                          "{{ a <!-- c --> |x = 1 | y}}", "{{{{{x}}}}}", "{{a|\n|b=\n c\n}}",
                          "{{a|''{{b}}''|'''c'''}}", "{{a}}}}}", "{{a|b|c=d=e}}"})
        texts.emplace_back(s);
    const json expected = theirs(texts);
    ASSERT_TRUE(expected.is_array()) << "python3-mwparserfromhell did not answer";
    ASSERT_EQ(expected.size(), texts.size());
    std::size_t calls = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const json mine = ours(texts[k]);
        calls += mine.size();
        ASSERT_EQ(mine, expected[k]) << "page " << k << ":\n" << texts[k];
    }
    EXPECT_GT(calls, 10000u);  // the corpus really exercises nesting and parameters
}

}  // namespace
}  // namespace zelvo::wikitext
