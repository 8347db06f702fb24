/*
 * Builds wikitext strings from a random generator that the caller supplies. Two free functions
 * make unstructured input, while PageGen composes whole pages from words, links, calls, tables and
 * parser functions. Its value(), call() and parser_function() call one another, and the depth they
 * pass along is what ends the recursion. All choices draw from the same Rng, so adding, removing
 * or reordering a draw changes the text that follows it for a given seed.
 */
#pragma once
// Generators of wikitext for the parser's tests and benchmark: adversarial
// soup of markup fragments, and realistic pages (infoboxes, navboxes, parser
// functions, tables, references). Deterministic for a given seed.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zelvo::wikitext::gen {

using Rng = std::mt19937_64;

// Gives an index from 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest size_t
// and the result would lie outside any list. The standard leaves the distribution's algorithm to
// the library, so a seed repeats its text only with the same one.
inline std::size_t pick(Rng& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Markup fragments in random order: braces of every run length, pipes,
// equals signs, links, headings, comments, extension and inclusion tags,
// language-conversion markup, tables, quotes, multi-byte text.
inline std::string adversarial(Rng& rng, std::size_t fragments) {
    // The pipe, the equals sign and the line break are each listed twice, which makes them twice
    // as likely as the other fragments.
    static const std::vector<std::string> kFragments = {"{{",
                                                        "}}",
                                                        "{{{",
                                                        "}}}",
                                                        "{",
                                                        "}",
                                                        "{{{{",
                                                        "}}}}",
                                                        "{{{{{",
                                                        "}}}}}",
                                                        "|",
                                                        "|",
                                                        "=",
                                                        "=",
                                                        "[[",
                                                        "]]",
                                                        "[",
                                                        "]",
                                                        "\n",
                                                        "\n",
                                                        "\n=",
                                                        "\n==",
                                                        "==",
                                                        "= ",
                                                        "<!--",
                                                        "-->",
                                                        "<!---->",
                                                        "<nowiki>",
                                                        "</nowiki>",
                                                        "<pre>",
                                                        "</pre>",
                                                        "<pre/>",
                                                        "<NOWIKI>",
                                                        "</nowiki >",
                                                        "<gallery>",
                                                        "</gallery>",
                                                        "<includeonly>",
                                                        "</includeonly>",
                                                        "<noinclude>",
                                                        "</noinclude>",
                                                        "<onlyinclude>",
                                                        "</onlyinclude>",
                                                        "<ref>",
                                                        "</ref>",
                                                        "<tabber>",
                                                        "</tabber>",
                                                        "<indicator>",
                                                        "</indicator>",
                                                        "<poem>",
                                                        "</poem>",
                                                        "-{",
                                                        "}-",
                                                        "-",
                                                        "{|",
                                                        "|}",
                                                        "|-",
                                                        "||",
                                                        "!!",
                                                        "''",
                                                        "'''",
                                                        "a",
                                                        "b",
                                                        "x y",
                                                        " ",
                                                        "\t",
                                                        "#if:",
                                                        "#switch:",
                                                        "PAGENAME",
                                                        "中文",
                                                        "模板",
                                                        "Infobox_game",
                                                        "http://e.org",
                                                        "<div>",
                                                        "</div>",
                                                        "<",
                                                        ">",
                                                        "/>",
                                                        "<br/>",
                                                        "&amp;",
                                                        "\r\n",
                                                        "🙂"};
    std::string out;
    // Nothing separates the fragments, so neighbours fuse into new tokens: "{{" before "{" reads
    // as a run of three braces, and a line break with "=" before "=" becomes the start of a level
    // two heading.
    for (std::size_t k = 0; k < fragments; ++k) out += kFragments[pick(rng, kFragments.size())];
    return out;
}

// Random bytes, including invalid UTF-8 and NUL.
inline std::string random_bytes(Rng& rng, std::size_t n) {
    static const char kAlphabet[] = "{}|=[]<>!-\n \t'a";
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
        // About one byte in four comes from the whole range 0 to 255, the rest from the markup
        // characters. Each pass adds one byte, so the result is n bytes long.
        if (pick(rng, 4) == 0)
            out += static_cast<char>(pick(rng, 256));
        else
            out += kAlphabet[pick(rng, sizeof kAlphabet - 1)];
    }
    return out;
}

// The flags may change how many draws are made as well as the text, so one seed can give quite
// different pages under two styles.
struct PageStyle {
    bool tables = true;           // tables at the top level
    bool refs_with_calls = true;  // <ref>{{cite ...}}</ref>
    bool headings = true;
    // Only shapes python3-mwparserfromhell reads as the wiki does: no link in
    // a call's name (it drops such calls) and a blank before every "}}".
    bool python_compatible = false;
};

// Each method returns a finished piece of text. The only thing that changes between calls is the
// position of the shared Rng.
class PageGen {
public:
    PageGen(Rng& rng, PageStyle style) : rng_(rng), style_(style) {}

    // No entry holds a blank or a markup character, so a word can serve as a link target, an
    // argument or part of a URL without disturbing the markup around it.
    std::string word() {
        static const std::vector<std::string> kWords = {
            "的",   "游戏",   "角色", "剧情", "the",   "game", "level", "boss",  "item", "攻击力",
            "防御", "2023年", "发售", "平台", "alpha", "beta", "关卡",  "Zelvo", "wiki", "数据"};
        return kWords[pick(rng_, kWords.size())];
    }

    // The blank goes before each word but the first, so there is none at either end; n of 0 gives
    // an empty string.
    std::string words(std::size_t n) {
        std::string s;
        for (std::size_t k = 0; k < n; ++k) s += (k ? " " : "") + word();
        return s;
    }

    // Two of the three shapes hold pipes. Inside a call these belong to the link and must not be
    // read as the start of another parameter.
    std::string link() {
        switch (pick(rng_, 3)) {
            case 0:
                return "[[" + word() + "]]";
            case 1:
                return "[[" + word() + "|" + words(2) + "]]";
            default:
                return "[[File:" + word() + ".png|thumb|" + word() + "]]";
        }
    }

    // A value inside a parameter: text, links, nested calls, comments.
    std::string value(int depth) {
        std::string v;
        // One to three pieces are joined with no blank between them, so bold text can touch a link
        // or a comment.
        const std::size_t n = 1 + pick(rng_, 3);
        for (std::size_t k = 0; k < n; ++k) {
            // Cases 4 and 5 recurse and are drawn only below depth 3. From call(0) the longest
            // chain is value(0), call(1), value(1), call(2), value(2), call(3), value(3), and that
            // last value draws from the four flat cases. Raising the 3 makes pages grow quickly.
            switch (pick(rng_, depth < 3 ? 7 : 4)) {
                case 0:
                    v += words(1 + pick(rng_, 4));
                    break;
                case 1:
                    v += link();
                    break;
                case 2:
                    v += "<!-- " + word() + " -->";
                    break;
                case 3:
                    v += "'''" + word() + "'''";
                    break;
                case 4:
                    v += call(depth + 1);
                    break;
                case 5:
                    v += parser_function(depth + 1);
                    break;
                // Reached as 6 in the draw of seven; the draw of four stops at 3, so the deepest
                // values hold no triple braces.
                default:
                    v += "{{{" + word() + "|" + words(1) +
                         (style_.python_compatible ? " }}}" : "}}}");
                    break;
            }
        }
        return v;
    }

    std::string call(int depth) {
        static const std::vector<std::string> kNames = {
            "Infobox game",  "infobox_game", " Infobox ", "Navbox",   "Cite web",
            "Lang",          "Color",        "图标",      "角色信息", "Infobox<!-- x -->",
            "Template:Stub", "Tooltip"};
        // The names differ in case, underscores, outer blanks, a comment and a namespace prefix,
        // so code that matches names has to normalise them: "infobox_game" and "Infobox game" name
        // the same template under MediaWiki's default rules.
        std::string s = "{{" + kNames[pick(rng_, kNames.size())];
        // Up to 11 parameters at depth 0 and up to 3 below it, which keeps nested calls small.
        // Zero is possible and gives a call with a name alone.
        const std::size_t params = pick(rng_, depth == 0 ? 12 : 4);
        // One draw settles the layout of the whole call: "{{Lang|param0=the}}" on one line, or
        // each parameter and the closing braces on lines of their own.
        const bool multiline = pick(rng_, 2) == 0;
        for (std::size_t k = 0; k < params; ++k) {
            s += multiline ? "\n| " : "|";
            // About two in three parameters are named. The number counts positional ones too, so a
            // call may hold param0, a bare value and param2, and no generated name occurs twice in
            // it.
            if (pick(rng_, 3) != 0) s += "param" + std::to_string(k) + (multiline ? " = " : "=");
            s += value(depth);
        }
        // In the multi-line layout a line break already stands before the braces, so the style
        // matters only for the one-line form.
        return s + (multiline ? "\n}}" : style_.python_compatible ? " }}" : "}}");
    }

    // The depth goes to value() unchanged; value() is what raises it, so the recursion still ends.
    std::string parser_function(int depth) {
        switch (pick(rng_, 4)) {
            case 0:
                // Everything before the first pipe counts as the call's name for mwparserfromhell.
                // A full value here could put a link into it, hence the plain word in the
                // compatible style.
                return "{{#if:" + (style_.python_compatible ? word() : value(depth)) + "|" +
                       value(depth) + "|" + value(depth) + end();
            case 1:
                // No entry of word() is "a" or "b", so a wiki that evaluates this takes the
                // #default branch.
                return "{{#switch:" + word() + "|a=" + value(depth) + "|b=" + value(depth) +
                       "|#default=" + words(1) + end();
            case 2:
                return "{{PAGENAME" + end();
            default:
                return "{{#invoke:Data|get|" + word() + end();
        }
    }

    std::string table() {
        std::string s = "{| class=\"wikitable\"\n! " + word() + " !! " + word() + "\n";
        const std::size_t rows = 1 + pick(rng_, 5);
        // If call(1) picks the multi-line layout, its lines start with a pipe just as table cells
        // do, but they belong to the call. A parser has to match the braces before it splits
        // cells.
        for (std::size_t r = 0; r < rows; ++r) s += "|-\n| " + words(2) + " || " + call(1) + "\n";
        return s + "|}\n";
    }

    std::string paragraph() {
        std::string s;
        const std::size_t n = 3 + pick(rng_, 8);
        for (std::size_t k = 0; k < n; ++k) {
            // Values 3 to 7 fall to the default, so five pieces in eight are plain words.
            switch (pick(rng_, 8)) {
                case 0:
                    s += link();
                    break;
                case 1:
                    s += "{{Lang|" + word() + "}}";
                    break;
                case 2:
                    // Both branches draw three words, so switching this flag leaves the rest of
                    // the page the same for a given seed.
                    if (style_.refs_with_calls)
                        s += "<ref>{{Cite web|url=http://e.org/" + word() + "|title=" + words(2) +
                             "}}</ref>";
                    else
                        s += "<ref>" + words(3) + "</ref>";
                    break;
                default:
                    s += words(1 + pick(rng_, 6));
                    break;
            }
            // Unlike in value(), a blank or a line break follows each piece, so pieces do not
            // touch. The single line break does not end the paragraph; the empty line added at the
            // end does.
            s += pick(rng_, 6) == 0 ? "。\n" : " ";
        }
        return s + "\n\n";
    }

    // The order is that of a usual article: a large call on top, two to six sections, then a
    // navigation box and a category.
    std::string page() {
        std::string s = call(0) + "\n";
        const std::size_t sections = 2 + pick(rng_, 5);
        for (std::size_t k = 0; k < sections; ++k) {
            if (style_.headings) s += "== " + words(2) + " ==\n";
            s += paragraph();
            // With tables off the draw is skipped as well, so for the same seed the two settings
            // go separate ways after the first paragraph.
            if (style_.tables && pick(rng_, 3) == 0) s += table();
            if (pick(rng_, 3) == 0) s += parser_function(0) + "\n";
            if (pick(rng_, 4) == 0) s += "<!-- " + words(3) + " -->\n";
        }
        // The values of list1 bring pipes of their own, from links and from a nested call, inside
        // an outer call that is written out by hand.
        s += "{{Navbox\n|name=" + word() + "\n|list1=" + link() + " · " + link() + " · " + call(1) +
             "\n}}\n[[Category:" + word() + "]]\n";
        return s;
    }

private:
    // Closes the shapes of parser_function(). The blank keeps the braces apart from a value that
    // itself ends in braces: "}} }}" instead of "}}}}".
    std::string end() const { return style_.python_compatible ? " }}" : "}}"; }

    // Held by reference, so the caller's Rng must outlive the generator, and draws made elsewhere
    // from it shift the text produced here.
    Rng& rng_;
    PageStyle style_;
};

}  // namespace zelvo::wikitext::gen
