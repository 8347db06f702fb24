/*
 * Edits the wikitext of a page: categories, template names and template parameters, plus two
 * read-only tests for redirects and bot exclusion. The category functions find links with a
 * scanner of their own, while the template functions take positions from wikitext::Document. Most
 * edits follow one pattern: collect Splices against the unchanged text, then let apply write them
 * in one pass, so that no edit shifts the offsets of another. Offsets count bytes of UTF-8. Page,
 * category and template names are compared through normal_name, and the editing functions return a
 * count, 0 when they find nothing to change.
 */
#include "replace/page_edits.h"

#include <QString>

#include <algorithm>
#include <vector>

#include "wikitext/document.h"

namespace zelvo::replace {

namespace {

using wikitext::Pos;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Changes single bytes and keeps the length, which hidden_ranges needs: offsets found in the
// lowered copy are used on the original text. Bytes of Chinese characters lie outside A to Z and
// stay as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != lower(prefix[i])) return false;
    return true;
}

// [b, e) without the blanks at either end.
void trim_range(std::string_view text, std::size_t* b, std::size_t* e) {
    while (*b < *e && space(text[*b])) ++*b;
    while (*e > *b && space(text[*e - 1])) --*e;
}

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    trim_range(s, &b, &e);
    return std::string(s.substr(b, e - b));
}

// Text the wiki shows as it is: comments and the tags whose content is no
// wikitext. A tag left unclosed hides the rest of the page, so nothing in it
// is taken for a link.
struct Range {
    std::size_t begin;
    std::size_t end;
};

// The ranges come out in ascending order and do not overlap, because the scan resumes at the end
// of each one. category_links depends on that order.
std::vector<Range> hidden_ranges(std::string_view text) {
    static const char* const tags[] = {"nowiki", "pre",   "syntaxhighlight", "source",
                                       "math",   "score", "templatedata",    "timeline"};
    const std::string low = ascii_lower(text);
    std::vector<Range> out;
    std::size_t i = 0;
    while ((i = low.find('<', i)) != std::string::npos) {
        if (low.compare(i, 4, "<!--") == 0) {
            // The search starts behind the opening mark, so the dashes of "<!-->" do not close
            // their own comment.
            const std::size_t close = low.find("-->", i + 4);
            const std::size_t end = close == std::string::npos ? low.size() : close + 3;
            out.push_back({i, end});
            i = end;
            continue;
        }
        std::size_t n = i + 1;
        while (n < low.size() && low[n] >= 'a' && low[n] <= 'z') ++n;
        const std::string name = low.substr(i + 1, n - i - 1);
        const bool known = std::find_if(std::begin(tags), std::end(tags),
                                        [&](const char* t) { return name == t; }) != std::end(tags);
        // The character after the name must end it: "<pre2>" yields the name "pre" but is followed
        // by a digit, so it is no tag of the list.
        if (!known || (n < low.size() && low[n] != '>' && low[n] != '/' && !space(low[n]))) {
            ++i;
            continue;
        }
        const std::size_t gt = low.find('>', n);
        if (gt == std::string::npos) break;
        // A self-closed tag such as "<nowiki/>" hides just itself, and the text behind it is
        // scanned as usual.
        if (low[gt - 1] == '/') {
            out.push_back({i, gt + 1});
            i = gt + 1;
            continue;
        }
        const std::size_t close = low.find("</" + name, gt + 1);
        // The ">" is looked up separately so that "</pre >" closes the tag as well.
        const std::size_t close_gt =
            close == std::string::npos ? std::string::npos : low.find('>', close);
        const std::size_t end = close_gt == std::string::npos ? low.size() : close_gt + 1;
        out.push_back({i, end});
        i = end;
    }
    return out;
}

// A category link by its byte offsets in the scanned text, which go stale once that text changes.
// For "[[Category:Foo|x]]" at offset 0, prefix_end is 11, the name runs from 11 to 14 and end is
// 18.
struct CategoryLink {
    std::size_t begin = 0;       // "[["
    std::size_t end = 0;         // past "]]"
    std::size_t prefix_end = 0;  // past the namespace's ":"
    std::size_t name_begin = 0;  // trimmed name
    std::size_t name_end = 0;
    std::string name;  // normal_name
};

// For "[[:Category:Foo]]" the part before the first colon is empty, so a link that merely points
// to a category is not taken for membership.
bool category_prefix(std::string_view ns) {
    const std::string n = ascii_lower(trimmed(ns));
    return n == "category" || n == "分类" || n == "分類";
}

std::vector<CategoryLink> category_links(std::string_view text) {
    const std::vector<Range> hidden = hidden_ranges(text);
    std::vector<CategoryLink> out;
    // Index of the first hidden range that ends after i. It can move forward alone because both i
    // and the ranges ascend.
    std::size_t h = 0;
    std::size_t i = 0;
    while ((i = text.find("[[", i)) != std::string_view::npos) {
        while (h < hidden.size() && hidden[h].end <= i) ++h;
        // This "[[" lies inside hidden text, so the scan goes on behind that range.
        if (h < hidden.size() && hidden[h].begin <= i) {
            i = hidden[h].end;
            continue;
        }
        const std::size_t close = text.find("]]", i + 2);
        if (close == std::string_view::npos) break;
        const std::string_view inner = text.substr(i + 2, close - i - 2);
        const std::size_t colon = inner.find(':');
        const bool plain =
            inner.find('\n') == std::string_view::npos && inner.find('[') == std::string_view::npos;
        if (!plain || colon == std::string_view::npos || !category_prefix(inner.substr(0, colon))) {
            // Steps over the opening brackets alone, so a nested link is still found: in
            // "[[File:a|[[Category:B]]]]" the outer link is passed over and the inner one is
            // taken.
            i += 2;
            continue;
        }
        CategoryLink link;
        link.begin = i;
        link.end = close + 2;
        link.prefix_end = i + 2 + colon + 1;
        const std::size_t bar = inner.find('|', colon);
        link.name_begin = link.prefix_end;
        // The name stops before the sort key. Since the range is then trimmed, a rename leaves the
        // prefix, the blanks and the sort key as written.
        link.name_end = bar == std::string_view::npos ? close : i + 2 + bar;
        trim_range(text, &link.name_begin, &link.name_end);
        link.name = normal_name(text.substr(link.name_begin, link.name_end - link.name_begin));
        // A name the wiki would fill in ({{PAGENAME}}) is not one to compare.
        if (link.name.find('{') == std::string::npos && !link.name.empty()) out.push_back(link);
        i = close + 2;
    }
    return out;
}

// Replaces the bytes from begin up to end with `text`. Equal offsets insert, and an empty text
// cuts.
struct Splice {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

// Splices in any order; one that lies inside an earlier one (a nested call
// inside a removed parameter) goes with it.
void apply(std::string& text, std::vector<Splice> splices) {
    // A stable sort keeps splices with the same start in the order in which they were collected.
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const Splice& s : splices) {
        // In "abcdef", replacing 1 to 3 with "X" sets `at` to 3; a cut from 2 to 3 then starts too
        // early and is skipped, which gives "aXdef".
        if (s.begin < at) continue;
        out.append(text, at, s.begin - at);
        out += s.text;
        at = s.end;
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

// The calls of a template, by its normal name, nested ones included.
std::vector<std::size_t> calls_of(const wikitext::Document& doc, const std::string& name) {
    std::vector<std::size_t> out;
    // Both sides are normalised, so "Template:foo_bar" on the page matches the wanted name "Foo
    // bar".
    for (std::size_t i : doc.templates(true))
        if (normal_name(doc.name(i)) == name) out.push_back(i);
    return out;
}

// `p` points into the tree of the Document, so a ParamAt must not outlive it.
struct ParamAt {
    const wikitext::Param* p;
    std::string name;  // trimmed, or the positional number
};

// Unnamed parameters alone advance the counter: "{{T|x|a=1|y}}" gives the names "1", "a" and "2".
std::vector<ParamAt> params_of(const wikitext::Document& doc, std::size_t i) {
    const wikitext::Call& c = doc.call(i);
    std::vector<ParamAt> out;
    int positional = 0;
    for (std::uint32_t k = 0; k < c.param_count; ++k) {
        const wikitext::Param& p = doc.tree().params[c.first_param + k];
        if (p.eq == wikitext::npos) {
            out.push_back({&p, std::to_string(++positional)});
        } else {
            out.push_back(
                {&p, trimmed(std::string_view(doc.text()).substr(p.begin, p.eq - p.begin))});
        }
    }
    return out;
}

std::string param_key(const std::string& name) { return trimmed(name); }

}  // namespace

// Brings a page name to one comparable form: comments out, underscores and blanks to spaces, one
// namespace prefix off, runs of spaces to one, first letter upper-cased. "template: foo__bar"
// becomes "Foo bar". The case of the later letters still counts.
std::string normal_name(std::string_view raw) {
    std::string s;
    s.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 4, "<!--") == 0) {
            const std::size_t close = raw.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            // The loop's own ++i adds the third byte of "-->".
            i = close + 2;
            continue;
        }
        const char c = raw[i];
        s += (c == '_' || space(c)) ? ' ' : c;
    }
    std::string t = trimmed(s);
    for (const char* prefix : {"template:", "模板:", "样板:", "category:", "分类:", "分類:"}) {
        if (starts_with_nocase(t, prefix)) {
            t = trimmed(t.substr(std::char_traits<char>::length(prefix)));
            // One prefix at most is taken off, so "Template:Category:X" becomes "Category:X".
            break;
        }
    }
    std::string out;
    out.reserve(t.size());
    for (char c : t)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    if (!out.empty()) {
        const unsigned char first = static_cast<unsigned char>(out[0]);
        if (first < 0x80) {
            if (first >= 'a' && first <= 'z') out[0] = static_cast<char>(first - 'a' + 'A');
        } else {
            // The wiki upper-cases the first letter of any script that has cases.
            QString q = QString::fromStdString(out);
            // QString holds UTF-16, where a letter beyond U+FFFF takes two units; upper-casing the
            // first unit alone would miss the letter.
            const int len = q.at(0).isHighSurrogate() && q.size() > 1 ? 2 : 1;
            q = q.left(len).toUpper() + q.mid(len);
            out = q.toStdString();
        }
    }
    return out;
}

int add_category(std::string& text, const std::string& category, const std::string& sort_key) {
    const std::string want = normal_name(category);
    const std::vector<CategoryLink> links = category_links(text);
    // Already in the category, perhaps under another spelling or prefix: the page stays as it is,
    // and its sort key is not updated.
    for (const CategoryLink& l : links)
        if (l.name == want) return 0;
    // The link shows the name as the caller wrote it, less its prefix; the normalised form serves
    // for comparing.
    std::string shown = trimmed(category);
    for (const char* prefix : {"category:", "分类:", "分類:"})
        if (starts_with_nocase(shown, prefix))
            shown = trimmed(shown.substr(std::char_traits<char>::length(prefix)));
    // A new link follows the page's own habit: after "[[Category:A]]" it takes "Category:", copied
    // from the last link, and the Chinese prefix is used when the page has no category.
    std::string prefix = "分类:";
    if (!links.empty())
        prefix =
            text.substr(links.back().begin + 2, links.back().prefix_end - links.back().begin - 2);
    std::string link = "[[" + prefix + shown;
    // A sort key of blanks counts as none; any other goes in untrimmed.
    if (!trimmed(sort_key).empty()) link += "|" + sort_key;
    link += "]]";
    std::string out = text;
    if (!links.empty()) {
        out.insert(links.back().end, "\n" + link);
    } else if (out.empty() || out.back() == '\n') {
        out += link;
    } else {
        out += "\n" + link;
    }
    // Runs the same scanner over the candidate text, so a return of 1 means that the new link is
    // recognised as a category and not hidden or swallowed.
    const auto real = [&want](const std::string& candidate) {
        for (const CategoryLink& l : category_links(candidate))
            if (l.name == want) return true;
        return false;
    };
    // A comment or tag left open at the end would swallow the link: it goes
    // in front of that instead, on a line of its own when what stands before
    // it would take it in ("[" makes "[[[").
    if (!real(out)) {
        const std::vector<Range> hidden = hidden_ranges(text);
        // The ranges ascend, so the last one is the one that can reach the end of the page.
        const std::size_t at = hidden.empty() ? text.size() : hidden.back().begin;
        out = text;
        out.insert(at, link + "\n");
        if (!real(out) && at > 0) {
            out = text;
            out.insert(at, "\n" + link + "\n");
        }
        // No place makes it a link: the page is left as it is.
        if (!real(out)) return 0;
    }
    // The caller's text is first touched here; the returns above leave it unchanged.
    text = std::move(out);
    return 1;
}

int remove_category(std::string& text, const std::string& category) {
    const std::string want = normal_name(category);
    std::vector<Splice> cuts;
    for (const CategoryLink& l : category_links(text)) {
        if (l.name != want) continue;
        std::size_t b = l.begin, e = l.end;
        // A link alone on its line takes its line with it.
        std::size_t lb = b, le = e;
        while (lb > 0 && (text[lb - 1] == ' ' || text[lb - 1] == '\t')) --lb;
        while (le < text.size() && (text[le] == ' ' || text[le] == '\t' || text[le] == '\r')) ++le;
        // In "A\n[[Category:X]]\nB" the cut includes one line break and leaves "A\nB". With other
        // text on the line the link alone goes, and the blanks around it stay.
        if ((lb == 0 || text[lb - 1] == '\n') && (le == text.size() || text[le] == '\n')) {
            b = lb;
            e = le < text.size() ? le + 1 : le;
            if (le == text.size() && b > 0) --b;  // the last line: its line break before
        }
        cuts.push_back({b, e, std::string()});
    }
    apply(text, cuts);
    return static_cast<int>(cuts.size());
}

int rename_category(std::string& text, const std::string& from, const std::string& to) {
    const std::string old_name = normal_name(from);
    const std::string new_name = normal_name(to);
    // Names that differ just in spelling, such as "foo_bar" and "Foo bar", count as the same
    // category and cause no edit.
    if (old_name == new_name) return 0;
    const std::vector<CategoryLink> links = category_links(text);
    bool has_new = false;
    for (const CategoryLink& l : links) has_new = has_new || l.name == new_name;
    // Renamed into a category the page already has: the old link goes.
    if (has_new) return remove_category(text, from);
    std::string shown = trimmed(to);
    for (const char* prefix : {"category:", "分类:", "分類:"})
        if (starts_with_nocase(shown, prefix))
            shown = trimmed(shown.substr(std::char_traits<char>::length(prefix)));
    std::vector<Splice> edits;
    // The name range alone is replaced: renaming A to B turns "[[分类:A|k]]" into "[[分类:B|k]]".
    for (const CategoryLink& l : links)
        if (l.name == old_name) edits.push_back({l.name_begin, l.name_end, shown});
    apply(text, edits);
    return static_cast<int>(edits.size());
}

int rename_template(std::string& text, const std::string& from, const std::string& to) {
    const std::string old_name = normal_name(from);
    std::string shown = trimmed(to);
    for (const char* prefix : {"template:", "模板:", "样板:"})
        if (starts_with_nocase(shown, prefix))
            shown = trimmed(shown.substr(std::char_traits<char>::length(prefix)));
    if (old_name == normal_name(shown)) return 0;
    // Offsets from the Document are applied to `text` directly, so `text` must not change before
    // apply.
    const wikitext::Document doc(text);
    std::vector<Splice> edits;
    for (std::size_t i : calls_of(doc, old_name)) {
        const wikitext::Call& c = doc.call(i);
        std::size_t b = c.name_begin(), e = c.name_end;
        // Trimming keeps the layout: "{{Foo\n|a=1}}" becomes "{{Bar\n|a=1}}", with its line break
        // in place.
        trim_range(text, &b, &e);
        // A "Template:" written before the name stays.
        const std::string_view written(text.data() + b, e - b);
        for (const char* prefix : {"template:", "模板:", "样板:"}) {
            if (starts_with_nocase(written, prefix)) {
                b += std::char_traits<char>::length(prefix);
                break;
            }
        }
        edits.push_back({b, e, shown});
    }
    apply(text, edits);
    return static_cast<int>(edits.size());
}

int rename_parameter(std::string& text, const std::string& tmpl, const std::string& from,
                     const std::string& to) {
    // Parameter names are trimmed and no more, so unlike template names they must match in case
    // and underscores.
    const std::string old_name = param_key(from);
    const std::string new_name = param_key(to);
    if (old_name == new_name) return 0;
    const wikitext::Document doc(text);
    std::vector<Splice> edits;
    for (std::size_t i : calls_of(doc, normal_name(tmpl))) {
        for (const ParamAt& p : params_of(doc, i)) {
            // A positional parameter is addressed by its number: renaming "1" to "title" turns
            // "{{T|x}}" into "{{T|title=x}}".
            if (p.name != old_name) continue;
            if (p.p->eq == wikitext::npos) {
                // A positional parameter gets a name: "|value" -> "|new=value".
                edits.push_back({p.p->begin, p.p->begin, new_name + "="});
            } else {
                std::size_t b = p.p->begin, e = p.p->eq;
                // The blanks around the name stay, so "| a = 1" becomes "| b = 1".
                trim_range(text, &b, &e);
                edits.push_back({b, e, new_name});
            }
        }
    }
    apply(text, edits);
    return static_cast<int>(edits.size());
}

int remove_parameter(std::string& text, const std::string& tmpl, const std::string& param) {
    const std::string name = param_key(param);
    const wikitext::Document doc(text);
    std::vector<Splice> cuts;
    for (std::size_t i : calls_of(doc, normal_name(tmpl))) {
        for (const ParamAt& p : params_of(doc, i)) {
            if (p.name != name) continue;
            std::size_t end = p.p->end;
            // "|a=1\n|b=2\n}}": the line break of the last parameter stays,
            // so the closing braces keep their line.
            std::size_t keep = end;
            while (keep > p.p->begin && space(text[keep - 1])) --keep;
            // The closing braces take two bytes, so the last parameter ends exactly two before the
            // end of the call.
            const bool last = end + 2 == doc.call(i).end;
            // begin - 1 is the bar, so begin - 2 is the character in front of it.
            const bool own_line = p.p->begin >= 2 && text[p.p->begin - 2] == '\n';
            // "{{T|a=1\n}}" becomes "{{T\n}}" because the cut stops before the line break. In
            // "{{T\n|b=2\n}}" the break before the bar remains, so the one after the value can go,
            // with the same result.
            if (last && !own_line) end = keep;
            // Starts one byte early to take the bar along.
            cuts.push_back({p.p->begin - 1, end, std::string()});
        }
    }
    apply(text, cuts);
    return static_cast<int>(cuts.size());
}

int set_parameter(std::string& text, const std::string& tmpl, const std::string& param,
                  const std::string& value) {
    const std::string name = param_key(param);
    const wikitext::Document doc(text);
    std::vector<Splice> edits;
    // Each call of the template is handled on its own: a parameter it has gets the new value, and
    // one it lacks is added.
    for (std::size_t i : calls_of(doc, normal_name(tmpl))) {
        const std::vector<ParamAt> params = params_of(doc, i);
        const ParamAt* found = nullptr;
        for (const ParamAt& p : params)
            if (p.name == name) found = &p;  // the wiki takes the last one
        const wikitext::Call& c = doc.call(i);
        if (found) {
            // A named value starts after its "="; a positional one fills the whole parameter.
            std::size_t b = found->p->eq == wikitext::npos ? found->p->begin : found->p->eq + 1;
            std::size_t e = found->p->end;
            const std::size_t vb0 = b, ve0 = e;
            trim_range(text, &b, &e);
            // Nothing to do for this call, so it does not count; setting the same trimmed value
            // again returns 0.
            if (text.compare(b, e - b, value) == 0) continue;
            // An empty value: its blanks stay where they were.
            if (b == e) b = e = (vb0 < ve0 && text[vb0] == ' ') ? vb0 + 1 : vb0;
            // A call nested in the value replaced here may have an edit of its own; that edit
            // starts inside this range, so apply drops it.
            edits.push_back({b, e, value});
            continue;
        }
        // The offset of the closing braces, so the new parameter becomes the last one.
        const std::size_t at = c.end - 2;
        // When the braces stand at the start of a line, the new parameter gets a line of its own:
        // "{{T\n|a=1\n}}" becomes "{{T\n|a=1\n|b=2\n}}".
        const bool lines = at > 0 && text[at - 1] == '\n';
        edits.push_back({at, at, "|" + name + "=" + value + (lines ? "\n" : "")});
    }
    apply(text, edits);
    return static_cast<int>(edits.size());
}

bool is_redirect(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && space(text[i])) ++i;
    if (i >= text.size() || text[i] != '#') return false;
    const std::string_view rest = text.substr(i + 1);
    std::size_t n = 0;
    if (starts_with_nocase(rest, "redirect")) {
        n = 8;
    } else if (rest.substr(0, 9) == "重定向") {
        // Lengths are in bytes, three for each of these characters in UTF-8; the four-character
        // form below takes 12.
        n = 9;
    } else if (rest.substr(0, 12) == "重新導向") {
        n = 12;
    } else {
        return false;
    }
    // Blanks and colons may stand between the word and the link, so "#REDIRECT: [[Foo]]" counts,
    // while "#redirects [[Foo]]" stops at the "s" and does not.
    std::size_t j = n;
    while (j < rest.size() && (space(rest[j]) || rest[j] == ':')) ++j;
    return rest.substr(j, 2) == "[[";
}

bool bots_deny(std::string_view text, const std::string& user) {
    if (text.find("bots") == std::string_view::npos) return false;
    std::string account = user;
    // A login of the form "Name@tool" is looked up as "Name", since the lists on pages hold
    // account names.
    const std::size_t at = account.find('@');
    if (at != std::string::npos) account.resize(at);
    const std::string me = ascii_lower(normal_name(account));
    auto listed = [&me](const std::string& list) {
        std::size_t b = 0;
        // The test includes list.size() and b then passes it, so the last item is handled and the
        // loop ends even without a closing comma.
        while (b <= list.size()) {
            std::size_t e = list.find(',', b);
            if (e == std::string::npos) e = list.size();
            const std::string one = ascii_lower(normal_name(list.substr(b, e - b)));
            // The empty test keeps an empty account name from matching a gap such as the one in
            // "a,,b".
            if (!one.empty() && one == me) return true;
            b = e + 1;
        }
        return false;
    };
    const wikitext::Document doc{std::string(text)};
    for (std::size_t i : doc.templates(true)) {
        const std::string name = normal_name(doc.name(i));
        if (name == "Nobots") return true;
        if (name != "Bots") continue;
        for (const ParamAt& p : params_of(doc, i)) {
            // An unnamed parameter has no "=" from which the value below could be cut.
            if (p.p->eq == wikitext::npos) continue;
            const std::string v = ascii_lower(
                trimmed(std::string_view(doc.text()).substr(p.p->eq + 1, p.p->end - p.p->eq - 1)));
            if (p.name == "deny" && (v == "all" || listed(v))) return true;
            // An allow list shuts out whoever it does not name: "allow=OtherBot" denies this
            // account, while "allow=all" decides nothing and the search goes on, so a later deny
            // still takes effect.
            if (p.name == "allow" && (v == "none" || (v != "all" && !listed(v)))) return true;
        }
    }
    return false;
}

}  // namespace zelvo::replace
