// The template-slot merge on live page texts.
#include <gtest/gtest.h>

#include "wikitext/template_slot_merge.h"

namespace zelvo::wikitext {
namespace {

// Checks how numbered slots of template text are merged into a page. Slot n takes the place of the
// nth top-level call of its template, counted from 0, and slots without a call are appended on new
// lines. A table drives the plain text merge, with slot_map and infobox building its input. The
// remaining tests cover the action chosen from a read status, text with unpaired surrogates, and
// the reading of slots from JSON.
QString u(const char* s) { return QString::fromUtf8(s); }

struct MergeCase {
    const char* label;
    const char* page;
    SlotMap slots;
    const char* expected;
};

using RawSlots = std::map<long long, const char*>;

// Entries keep the order in which they are given, not sorted by name, because that order decides
// how slots are appended: B before A ends in {{B}} and then {{A}}. Within one entry the map sorts
// the slots by number.
SlotMap slot_map(std::initializer_list<std::pair<const char*, RawSlots>> entries) {
    SlotMap out;
    for (const auto& [name, raw] : entries) {
        TemplateSlots t{u(name), {}};
        for (const auto& [k, text] : raw) t.by_number[k] = u(text);
        out.push_back(std::move(t));
    }
    return out;
}

SlotMap infobox(RawSlots slots) { return slot_map({{"Infobox", std::move(slots)}}); }

class MergeCases : public ::testing::TestWithParam<MergeCase> {};

// The whole page text is compared, so a lost \r, a changed space or a missing newline before an
// appended slot fails the row.
TEST_P(MergeCases, MergesAsExpected) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(merge_template_slots_text(u(c.page), c.slots), u(c.expected)) << c.label;
}

// In the first row the two calls are numbers 0 and 1 and take A and B; slot 2 finds no call and
// goes to the end after a newline. An empty page gets that newline too, so its result starts with
// one. Nested calls use up no number: with {{Box|{{Infobox|inner}}}}{{Infobox|outer}}, slot 0
// lands on outer. Gaps in the numbering are not filled, and a negative slot has no effect.
const MergeCase kMergeCases[] = {
    {"two calls, three slots: replace two, append the third", "a{{Infobox|x=1}}b{{Infobox|x=2}}c",
     infobox({{0, "{{Infobox|x=A}}"}, {1, "{{Infobox|x=B}}"}, {2, "{{Infobox|x=C}}"}}),
     "a{{Infobox|x=A}}b{{Infobox|x=B}}c\n{{Infobox|x=C}}"},
    {"no call on the page: slots 0 and 2 appended, 1 skipped", "text",
     slot_map({{"Game card", {{0, "{{Game card|0}}"}, {2, "{{Game card|2}}"}}}}),
     "text\n{{Game card|0}}\n{{Game card|2}}"},
    {"names normalised before matching", "{{infobox_game|a=1}} {{ Infobox game <!--c-->\n|b}}",
     slot_map({{"Infobox game", {{0, "{{X}}"}, {1, "{{Y}}"}}}}), "{{X}} {{Y}}"},
    {"a call inside a wikitext tag is a top-level call",
     "a<tabber>\n基本=\n{{Infobox|old}}\n|-|\n其他=x\n</tabber>b",
     infobox({{0, "{{Infobox|new}}"}}),
     "a<tabber>\n基本=\n{{Infobox|new}}\n|-|\n其他=x\n</tabber>b"},
    {"calls in ref count, calls in nowiki do not",
     "<nowiki>{{Infobox|n}}</nowiki><ref name=\"r\">{{Infobox|r}}</ref>{{Infobox|t}}",
     infobox({{0, "{{Infobox|A}}"}, {1, "{{Infobox|B}}"}}),
     "<nowiki>{{Infobox|n}}</nowiki><ref name=\"r\">{{Infobox|A}}</ref>{{Infobox|B}}"},
    {"a tag inside a call keeps its calls nested", "{{Box|<ref>{{Infobox|in}}</ref>}}",
     infobox({{0, "{{Infobox|N}}"}}), "{{Box|<ref>{{Infobox|in}}</ref>}}\n{{Infobox|N}}"},
    {"nested calls neither counted nor replaced", "{{Box|{{Infobox|inner}}}}{{Infobox|outer}}",
     infobox({{0, "{{Infobox|new}}"}}), "{{Box|{{Infobox|inner}}}}{{Infobox|new}}"},
    {"text, other calls and comments stay byte for byte",
     "<!-- head -->\r\n{{Other|1}}  {{Infobox|old}}\t中文 [[link|x]] {{{arg}}}\n",
     infobox({{0, "{{Infobox|新}}"}}),
     "<!-- head -->\r\n{{Other|1}}  {{Infobox|新}}\t中文 [[link|x]] {{{arg}}}\n"},
    {"negative slot never matched nor appended", "{{Infobox|a}}",
     infobox({{-1, "{{Infobox|neg}}"}}), "{{Infobox|a}}"},
    {"calls beyond the last slot stay", "{{Infobox|a}}{{Infobox|b}}",
     infobox({{0, "{{Infobox|A}}"}}), "{{Infobox|A}}{{Infobox|b}}"},
    {"slot beyond the calls with a gap", "{{Infobox|a}}", infobox({{3, "{{Infobox|D}}"}}),
     "{{Infobox|a}}\n{{Infobox|D}}"},
    {"Template: prefix is another name", "{{Template:Infobox|a}}", infobox({{0, "{{Infobox|A}}"}}),
     "{{Template:Infobox|a}}\n{{Infobox|A}}"},
    {"names in the map's order when appending", "",
     slot_map({{"B", {{0, "{{B}}"}}}, {"A", {{0, "{{A}}"}}}}), "\n{{B}}\n{{A}}"},
    {"calls hidden in nowiki and comments are not calls",
     "<nowiki>{{Infobox|a}}</nowiki><!--{{Infobox|b}}-->", infobox({{0, "{{Infobox|A}}"}}),
     "<nowiki>{{Infobox|a}}</nowiki><!--{{Infobox|b}}-->\n{{Infobox|A}}"},
    {"non-BMP text around a replaced call", "🙂{{Infobox|a}}🙂",
     infobox({{0, "{{Infobox|😀}}"}}), "🙂{{Infobox|😀}}🙂"},
};

INSTANTIATE_TEST_SUITE_P(Table, MergeCases, ::testing::ValuesIn(kMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                             // Tests are named by position, so a row inserted in the middle
                             // renames those after it; the label appears in the failure message
                             // instead.
                             return "case" + std::to_string(info.index);
                         });

TEST(MergeOutcome, ReadStatusDecidesTheAction) {
    const SlotMap slots = infobox({{0, "{{Infobox|A}}"}});
    const QString task = QStringLiteral("{{Infobox|A}}");

    // Merging the slots into an empty page would put a newline in front, so equality with the task
    // text shows that it is taken as it stands.
    const auto missing = merge_template_slots(404, QString(), slots, task);
    EXPECT_EQ(missing.action, SlotMergeAction::Create);
    EXPECT_EQ(missing.text, task);

    // The text passed here holds a call that slot 0 would change, yet the status alone leads to
    // Skip.
    EXPECT_EQ(merge_template_slots(500, QStringLiteral("{{Infobox|x}}"), slots, task).action,
              SlotMergeAction::Skip);

    // Slot 0 equals the call already on the page, so the merged text is identical and no edit is
    // asked for.
    const auto same = merge_template_slots(200, QStringLiteral("x{{Infobox|A}}y"), slots, task);
    EXPECT_EQ(same.action, SlotMergeAction::NoChange);
    EXPECT_EQ(same.text, QStringLiteral("x{{Infobox|A}}y"));

    const auto changed = merge_template_slots(200, QStringLiteral("x{{Infobox|B}}y"), slots, task);
    EXPECT_EQ(changed.action, SlotMergeAction::Edit);
    EXPECT_EQ(changed.text, QStringLiteral("x{{Infobox|A}}y"));
}

TEST(MergeOutcome, LoneSurrogatesOutsideTheCallSurvive) {
    QString page = QStringLiteral("{{Infobox|a}}");
    // A high surrogate without its low half, and below a low one without its high half, have no
    // valid UTF-8 form. A merge that took the whole page through UTF-8 and back would turn them
    // into replacement characters.
    page.prepend(QChar(0xD800));
    page.append(QChar(0xDC00));
    QString expected = QStringLiteral("{{Infobox|A}}");
    expected.prepend(QChar(0xD800));
    expected.append(QChar(0xDC00));
    EXPECT_EQ(merge_template_slots_text(page, infobox({{0, "{{Infobox|A}}"}})), expected);
}

TEST(SlotMapFromJson, ReadsTheWorkItemsShape) {
    // The ordered type keeps the templates in source order. A key that is no number, such as x, is
    // dropped, while -1 is read although the merge later ignores it. An array numbers its items
    // from 0, and the trailing space in "Infobox " makes it an entry of its own.
    const auto data = nlohmann::ordered_json::parse(
        R"({"Infobox": {"2": "c", "0": "a", "x": "ignored", "-1": "neg"},
          "Navbox": ["n0", "n1"], "Infobox ": {"0": "t"}})");
    const SlotMap m = slot_map_from_json(data);
    // This has to be an ASSERT, since the lines below index up to m[2] and would read out of range
    // on a shorter result.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].name, QStringLiteral("Infobox"));
    EXPECT_EQ(m[0].by_number, (std::map<long long, QString>{{-1, QStringLiteral("neg")},
                                                            {0, QStringLiteral("a")},
                                                            {2, QStringLiteral("c")}}));
    EXPECT_EQ(m[1].name, QStringLiteral("Navbox"));
    EXPECT_EQ(m[1].by_number.at(1), QStringLiteral("n1"));
    EXPECT_EQ(m[2].name, QStringLiteral("Infobox "));
}

}  // namespace
}  // namespace zelvo::wikitext
