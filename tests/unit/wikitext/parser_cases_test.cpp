// What is a call and how it splits, case by case, as the wiki's preprocessor
// reads it (verified against action=parse&prop=parsetree).
#include <gtest/gtest.h>

#include "wikitext/document.h"
#include "wikitext_test_util.h"

namespace zelvo::wikitext {
namespace {

// Parses short wikitext snippets with Document and compares a compact listing of the calls found
// with an expected string. The listing reads name@depth[parameters], with unnamed parameters shown
// under their number, so {{Foo|a|x=1|b|c=3}} gives Foo@0[1=a;x=1;2=b;c=3]. Each row of the table
// must also pass a structure check and render back to its own input. Two separate tests cover what
// the table leaves out: the parse options and the listing of top-level calls alone.
struct Case {
    // Shown on failure and also turned into the test's name, so no two rows may have labels that
    // differ only in punctuation or spaces.
    const char* label;
    const char* text;
    // An empty string means that no call is expected, as for the argument {{{x|d}}} or the
    // unclosed {{a|b.
    const char* calls;  // testing::describe of the parse
};

// Calls come in the order in which they open, a parent before its children. Depth counts enclosing
// arguments as well as calls, so {{{x|{{y}}}}} gives y@1, while a tag adds no level of its own:
// cite in a bare ref is at 0. Names and values are compared raw, with their spaces, newlines and
// comments, so a row has to spell these out exactly.
const Case kCases[] = {
    {"plain", "a {{b}} c", "b@0[]"},
    {"pipes in link, call and table", "{{a|b=[[x|y]]|{{c|d}}|e{|f|g|}}}",
     "a@0[b=[[x|y]];1={{c|d}};2=e{;3=f;4=g;5=] c@1[1=d]"},
    {"parser function", "{{#if:x|y}}", "#if:x@0[1=y]"},
    {"magic word", "{{PAGENAME}}", "PAGENAME@0[]"},
    {"positional numbering skips named", "{{Foo|a|x=1|b|c=3}}", "Foo@0[1=a;x=1;2=b;c=3]"},
    {"equals splits once", "{{a|b=c=d}}", "a@0[b=c=d]"},
    {"equals in title is text", "{{a=b|c}}", "a=b@0[1=c]"},
    {"equals inside nested call", "{{a|{{b|c=d}}}}", "a@0[1={{b|c=d}}] b@1[c=d]"},
    {"equals inside link", "{{a|[[b=c]]=d}}", "a@0[[[b=c]]=d]"},
    {"nested in named value", "{{A|x={{B|y=1}}}}", "A@0[x={{B|y=1}}] B@1[y=1]"},
    {"name as written", "{{ infobox_game <!-- c -->\n|a=1}}", " infobox_game <!-- c -->\n@0[a=1]"},
    {"argument is no call", "{{{x|d}}}", ""},
    {"call inside argument default", "{{{x|{{y}}}}}", "y@1[]"},
    {"four braces: argument in braces", "{{{{x}}}}", ""},
    {"five braces: call of an argument", "{{{{{x}}}}}", "{{{x}}}@0[]"},
    {"three open, two close", "{{{a}}|b}", "a@0[]"},
    {"extra closing braces", "{{a}}}}}", "a@0[]"},
    {"unbalanced open", "{{a|b", ""},
    {"unbalanced inside stays text around", "{{a|{{b}}", "b@0[]"},
    {"unclosed link kills the call", "{{a|[[b}} {{c}}", "c@0[]"},
    {"external link pipe splits", "{{a|[http://e.org x|y]}}", "a@0[1=[http://e.org x;2=y]]"},
    {"comment hides pipe and braces", "{{a|<!--|}}-->b}}", "a@0[1=<!--|}}-->b]"},
    {"unclosed comment", "{{a|<!--b}}", ""},
    {"nowiki hides", "{{a|<nowiki>|}}</nowiki>}}", "a@0[1=<nowiki>|}}</nowiki>]"},
    {"nowiki any case", "{{a|<NoWiki>|</nowIKI >}}", "a@0[1=<NoWiki>|</nowIKI >]"},
    {"pre hides", "{{a|<pre>{{b}}</pre>}}", "a@0[1=<pre>{{b}}</pre>]"},
    {"self-closed tag hides nothing", "{{a|<pre/>|b}}", "a@0[1=<pre/>;2=b]"},
    {"unclosed tag is text", "{{a|<nowiki>|b}}", "a@0[1=<nowiki>;2=b]"},
    {"includeonly hides to its end", "{{a|<includeonly>|b}}", ""},
    {"noinclude tag itself is ignored", "{{a|<noinclude>|b</noinclude>}}",
     "a@0[1=<noinclude>;2=b</noinclude>]"},
    {"ref content is the page's", "x<ref>{{cite|a}}</ref>{{b}}", "cite@0[1=a] b@0[]"},
    {"tag content inside a call is one level down", "{{a|<tabber>t=<ref>{{b|c}}</ref></tabber>}}",
     "a@0[1=<tabber>t=<ref>{{b|c}}</ref></tabber>] b@1[1=c]"},
    {"braces do not pair across a tag's ends", "{{a|<ref>}}</ref>}}", "a@0[1=<ref>}}</ref>]"},
    {"call left open in a tag stays open", "<ref>{{a|</ref>}}", ""},
    {"equals in tag content does not split", "{{a|<ref>b=c</ref>}}", "a@0[1=<ref>b=c</ref>]"},
    {"gallery caption", "<gallery>\nF.png|{{Cap|x}}\n</gallery>", "Cap@0[1=x]"},
    {"tabber in any case", "<TABBER>{{Infobox|a=1}}</Tabber >", "Infobox@0[a=1]"},
    {"section self-closed", "<section begin=x/>{{a}}<section end=x/>", "a@0[]"},
    {"math hides", "<math>{{a}}</math>", ""},
    {"syntaxhighlight hides", "<syntaxhighlight lang=lua>{{a}}</syntaxhighlight>", ""},
    {"templatedata hides", "<templatedata>{\"a\":{{b}}}</templatedata>", ""},
    {"includeonly in a ref hides to its end", "<ref><includeonly>{{a}}</ref>{{b}}", "b@0[]"},
    {"div does not hide", "<div>{{a|b}}</div>", "a@0[1=b]"},
    {"quotes never matter", "''{{a|'''b''}}'''", "a@0[1='''b'']"},
    {"heading line hides pipes", "{{a|\n==h|x==\n|c}}", "a@0[1=\n==h|x==\n;2=c]"},
    {"heading line hides closing braces", "{{a|\n==b}}", ""},
    {"lone equals at line start splits", "{{a|b\n=c}}", "a@0[b\n=c]"},
    {"lone equals after the split opens a heading", "{{a|b=\n=c=}}", ""},
    {"language conversion hides pipes", "{{a|-{x|y}-}}", "a@0[1=-{x|y}-]"},
    {"language conversion hides closing braces", "{{a|-{b}}", ""},
    {"dash before braces", "-{{a|b}}", "a@0[1=b]"},
    {"dash before three braces", "-{{{a}}|b}-", "a@0[]"},
    {"table at top level", "{|\n|{{a|b}}||c\n|}", "a@0[1=b]"},
    {"empty name", "{{|a}}", "@0[1=a]"},
    {"newline name", "{{\n}}", "\n@0[]"},
    {"multi-byte", "{{角色信息|名称=测试🙂}}", "角色信息@0[名称=测试🙂]"},
    {"siblings and depth", "{{a|{{b|{{c}}}}|{{d}}}}{{e}}",
     "a@0[1={{b|{{c}}}};2={{d}}] b@1[1={{c}}] c@2[] d@1[] e@0[]"},
    {"brace after dash in value", "{{a|x-}}", "a@0[1=x-]"},
};

class ParserCases : public ::testing::TestWithParam<Case> {};

// The three checks are EXPECTs, so a row with a wrong listing still reports whether its structure
// and its rendering hold.
TEST_P(ParserCases, ListsCallsAsTheWikiDoes) {
    const Case& c = GetParam();
    const Document doc{std::string(c.text)};
    EXPECT_EQ(testing::describe(doc), c.calls) << c.label;
    EXPECT_EQ(testing::structure_fault(doc), "") << c.label;
    // Nothing has been replaced, so the output must equal the source even for broken input such as
    // {{a|[[b}} {{c}}.
    EXPECT_EQ(doc.render(), c.text) << c.label;
}

// googletest takes only letters, digits and underscores in these names and needs them to be
// unique. Each other character becomes one underscore: "four braces: argument in braces" turns
// into four_braces__argument_in_braces.
INSTANTIATE_TEST_SUITE_P(Table, ParserCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n;
                             // The cast is needed because isalnum is undefined for negative values
                             // other than EOF, which a plain char can hold for non-ASCII bytes.
                             for (const char* p = info.param.label; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(ParserOptions, TagListAndLanguageConversionFollowTheWiki) {
    ParseOptions no_ref;
    // This assignment replaces the whole list of tags rather than adding to it, so ref is no
    // longer among them, while nowiki goes on hiding its content.
    no_ref.extension_tags = {"nowiki"};
    EXPECT_EQ(testing::describe(Document("x<ref>{{cite}}</ref>", no_ref)), "cite@0[]");
    EXPECT_EQ(testing::describe(Document("<nowiki>{{cite}}</nowiki>", no_ref)), "");
    // A tag the wiki strips that the parser knows nothing of stays opaque.
    ParseOptions unknown;
    unknown.extension_tags = {"mystery"};
    EXPECT_EQ(testing::describe(Document("<mystery>{{a}}</mystery>", unknown)), "");
    ParseOptions no_conv;
    // With the switch off, -{ and }- are plain text and the pipe between them splits the value in
    // two: 1=-{x and 2=y}-. The table's row for the same text, parsed with the default options,
    // keeps the single value -{x|y}-.
    no_conv.language_conversion = false;
    EXPECT_EQ(testing::describe(Document("{{a|-{x|y}-}}", no_conv)), "a@0[1=-{x;2=y}-]");
}

TEST(TopLevel, LeavesOutCallsInsideCallsAndArguments) {
    // Here b sits in a call, c in an argument and h in a ref that is itself inside a call, so
    // these three drop out. A link, a div or a ref at the top level does not count as nesting,
    // which is why d, e and f stay.
    const Document doc(
        "{{a|{{b}}}} {{{x|{{c}}}}} [[l|{{d}}]] <div>{{e}}</div> <ref>{{f}}</ref> "
        "{{g|<ref>{{h}}</ref>}}");
    std::vector<std::string> names;
    for (std::size_t i : doc.templates(false)) names.emplace_back(doc.name(i));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "e", "f", "g"}));
}

}  // namespace
}  // namespace zelvo::wikitext
