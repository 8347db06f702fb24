// The listing the template analysis reads: names as written, trimmed
// parameter names and values, positional parameters by number.
#include <gtest/gtest.h>

#include <QStringList>

#include "text/title_codec.h"
#include "wikitext/template_calls.h"

namespace zelvo::wikitext {
namespace {

// Checks the listing of template calls by printing it as name[parameter=value;...], one call after
// another, and comparing that text with a table. Template names must come back as written, spaces
// and comments included, whereas parameter names and values come back trimmed. The last test
// passes such raw names through template_name_fix to see which of them meet a filter.
QString u(const char* s) { return QString::fromUtf8(s); }

QString describe(const std::vector<TemplateCall>& calls) {
    QStringList out;
    for (const auto& c : calls) {
        QStringList ps;
        for (const auto& p : c.params) ps << p.name + QLatin1Char('=') + p.value;
        out << c.name + QLatin1Char('[') + ps.join(QLatin1Char(';')) + QLatin1Char(']');
    }
    return out.join(QLatin1Char(' '));
}

struct CallsCase {
    const char* text;
    // When false, nested calls stay as text in the parent's value; when true, they are also listed
    // after their parent.
    bool recursive;
    const char* expected;
};

class CallsCases : public ::testing::TestWithParam<CallsCase> {};

TEST_P(CallsCases, ListsNamesAndParameters) {
    const CallsCase& c = GetParam();
    EXPECT_EQ(describe(list_template_calls(u(c.text), c.recursive)), u(c.expected)) << c.text;
}

// A repeated name is kept twice in source order, k=1;k=2, so the later value does not replace the
// earlier one.
const CallsCase kCallsCases[] = {
    {"{{Foo|a|b|c=3}}", false, "Foo[1=a;2=b;c=3]"},
    {"{{A|x={{B|y=1}}}}", false, "A[x={{B|y=1}}]"},
    {"{{A|x={{B|y=1}}}}", true, "A[x={{B|y=1}}] B[y=1]"},
    {"{{T\n|  name  =  value with spaces \n| \n 中文值 \n}}", false,
     "T\n[name=value with spaces;1=中文值]"},
    {"{{A|{{B|{{C}}}}}}{{D}}", true, "A[1={{B|{{C}}}}] B[1={{C}}] C[] D[]"},
    {"{{A|k=1|k=2}}", false, "A[k=1;k=2]"},
    {"<!-- {{Hidden}} -->{{#if:x|y}}", false, "#if:x[1=y]"},
};

INSTANTIATE_TEST_SUITE_P(Table, CallsCases, ::testing::ValuesIn(kCallsCases));

TEST(CallsWithNameFilter, NamesAsWrittenNormaliseToTheFilter) {
    // the analysis compares template_name_fix of each name with the filter
    // "infobox|navbox_item", itself normalised
    const QStringList filter = {template_name_fix(QStringLiteral("infobox")),
                                template_name_fix(QStringLiteral("navbox_item"))};
    // Normalising evens out the first letter's case, outer spaces, underscores and a comment. The
    // Template: prefix survives it, so the last call does not match.
    const auto calls = list_template_calls(u("{{Infobox|a=1}}{{ infobox }}{{Infobox<!-- c "
                                             "-->|a}}{{Navbox item|b}}{{Template:Infobox}}"),
                                           false);
    QStringList matched;
    for (const auto& c : calls)
        if (filter.contains(template_name_fix(c.name))) matched << c.name;
    EXPECT_EQ(matched, (QStringList{u("Infobox"), u(" infobox "), u("Infobox<!-- c -->"),
                                    u("Navbox item")}));
}

}  // namespace
}  // namespace zelvo::wikitext
