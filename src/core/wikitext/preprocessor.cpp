#include "wikitext/preprocessor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace zelvo::wikitext {

namespace {

// The extension tags the wiki strips before it looks for calls, and whether
// the tag's content is wikitext that the wiki expands in the page's own frame
// (the tag's handler runs it through the parser again, so calls there are
// calls of the page) or data read by the handler alone (opaque: nothing in it
// is a call). A tag the wiki lists that is not here is taken as opaque.
struct TagContent {
    const char* name;
    bool wikitext;
};

const TagContent kTagContents[] = {
    // MediaWiki core parser (CoreTagHooks): <pre> and <nowiki> keep their text
    // literal and <langconvert> converts it as plain text; gallery captions and
    // indicators are parsed as wikitext.
    {"pre", false},
    {"nowiki", false},
    {"langconvert", false},
    {"gallery", true},
    {"indicator", true},
    // Cite: a reference and a reference list hold wikitext.
    {"ref", true},
    {"references", true},
    // Math (<chem> and its short form <ce> included): TeX.
    {"math", false},
    {"chem", false},
    {"ce", false},
    // SyntaxHighlight: source code.
    {"syntaxhighlight", false},
    {"source", false},
    // Score (LilyPond/ABC), EasyTimeline, WikiHiero: their own notations.
    {"score", false},
    {"timeline", false},
    {"hiero", false},
    // ImageMap: an image line and shape coordinates, read without expansion.
    {"imagemap", false},
    // TemplateData, Kartographer, Graph: JSON.
    {"templatedata", false},
    {"mapframe", false},
    {"maplink", false},
    {"graph", false},
    // TemplateStyles (the style page is an attribute), CharInsert (literal
    // characters), RSS (a feed address), Widgets' raw <html>, the image and
    // video embeds (<img>, EmbedVideo's <youtube> and <bilibili>), Comments,
    // WikiSEO, the SoundManager2 player (<sm2>) and <random>: no wikitext
    // inside.
    {"templatestyles", false},
    {"charinsert", false},
    {"rss", false},
    {"html", false},
    {"img", false},
    {"youtube", false},
    {"bilibili", false},
    {"comments", false},
    {"seo", false},
    {"sm2", false},
    {"random", false},
    // Poem, InputBox, CategoryTree, DynamicPageList and AJAXPoll expand their
    // content before they read it.
    {"poem", true},
    {"inputbox", true},
    {"categorytree", true},
    {"dynamicpagelist", true},
    {"poll", true},
    // LabeledSectionTransclusion, TabberNeue, Tabs, Spoilers and
    // RandomSelection wrap ordinary page text.
    {"section", true},
    {"tabber", true},
    {"tabbertab", true},
    {"tabs", true},
    {"tab", true},
    {"spoiler", true},
    {"choose", true},
    {"option", true},
};

}  // namespace

std::vector<std::string> ParseOptions::default_extension_tags() {
    std::vector<std::string> out;
    for (const TagContent& t : kTagContents) out.emplace_back(t.name);
    return out;
}

bool tag_content_is_wikitext(std::string_view lower_name) {
    for (const TagContent& t : kTagContents)
        if (lower_name == t.name) return t.wikitext;
    return false;
}

namespace {

// Character classes of the scanner; a byte stops the literal run when its
// class intersects the classes the current state searches for.
enum : std::uint8_t {
    kBase = 1,     // [ { < and line feed: always searched
    kDash = 2,     // -: searched only with language conversion
    kPipe = 4,     // |
    kEquals = 8,   // =
    kBrace = 16,   // }
    kBracket = 32  // ]
};

struct CharTable {
    std::array<std::uint8_t, 256> cls{};
    CharTable() {
        cls['['] = cls['{'] = cls['<'] = cls['\n'] = kBase;
        cls['-'] = kDash;
        cls['|'] = kPipe;
        cls['='] = kEquals;
        cls['}'] = kBrace;
        cls[']'] = kBracket;
    }
};
const CharTable kTable;

enum class Open : std::uint8_t { Brace, Bracket, LangConv, Heading };

constexpr std::size_t kNotFound = std::string_view::npos;

// Kept small: a page of nothing but "{{a" holds one of these per three bytes.
struct Piece {
    Open open;
    bool saved_dash;
    bool cur_has_eq;  // current part already split by "="
    Pos start;        // first opening character of the run
    Pos count;        // opening characters still unmatched
    Pos parts_base;   // index into the part stack of this piece's first "|" part
};

struct PartRec {
    Pos pipe;
    Pos eq;
};

inline bool is_pcre_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline unsigned char ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// The tags the parser stops at, built once per parse and shared by the
// parses of tag contents.
struct TagSet {
    // Opaque: content hidden; Wikitext: content parsed again as a text of its
    // own; Ignored: the tag itself is dropped and what follows read in place.
    enum class Kind : std::uint8_t { Opaque, Wikitext, Ignored };
    struct Tag {
        std::string lower;
        Kind kind;
    };
    std::vector<Tag> tags;
    std::size_t max_len = 0;

    explicit TagSet(const ParseOptions& options) {
        for (const auto& tag : options.extension_tags) add(tag, Kind::Opaque);
        add("includeonly", Kind::Opaque);
        add("noinclude", Kind::Ignored);
        add("/noinclude", Kind::Ignored);
        add("onlyinclude", Kind::Ignored);
        add("/onlyinclude", Kind::Ignored);
    }

    void add(const std::string& name, Kind kind) {
        if (name.empty()) return;
        std::string lower(name.size(), '\0');
        std::transform(name.begin(), name.end(), lower.begin(), [](char c) {
            return static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        });
        if (kind == Kind::Opaque && lower != "includeonly" && tag_content_is_wikitext(lower))
            kind = Kind::Wikitext;
        for (auto& t : tags) {
            if (t.lower == lower) {
                if (kind == Kind::Ignored) t.kind = kind;
                return;
            }
        }
        max_len = std::max(max_len, lower.size());
        tags.push_back({std::move(lower), kind});
    }
};

// Scans one text: the page, or the content of a wikitext tag, which the wiki
// reads as a text of its own (no brace or "|" pairs across the tag's ends).
// Calls go into the shared tree with their offsets in the whole page.
class Parser {
public:
    Parser(std::string_view text, Pos base, const TagSet& tags, bool langconv, ParseTree& out)
        : t_(text),
          n_(text.size()),
          base_(base),
          langconv_(langconv),
          tagset_(tags),
          tags_(tags.tags),
          max_tag_len_(tags.max_len),
          out_(out) {
        no_more_closing_.assign(tags_.size(), false);
    }

    void run();

private:
    using TagKind = TagSet::Kind;
    using Tag = TagSet::Tag;

    std::uint8_t search_mask() const {
        std::uint8_t m = kBase;
        if (langconv_) m |= kDash;
        if (!stack_.empty()) {
            switch (stack_.back().open) {
                case Open::Brace:
                    m |= kBrace;
                    break;
                case Open::Bracket:
                    m |= kBracket;
                    break;
                case Open::LangConv:
                    m |= kBrace | kDash;
                    break;
                case Open::Heading:
                    break;  // its closer, the line feed, is in the base
            }
        }
        if (find_pipe_) m |= kPipe;
        if (find_equals_) m |= kEquals;
        return m;
    }

    void restore_flags() {
        if (stack_.empty()) {
            find_pipe_ = find_equals_ = in_heading_ = false;
            return;
        }
        const Piece& p = stack_.back();
        find_pipe_ = p.open != Open::Heading && p.open != Open::Bracket;
        find_equals_ = find_pipe_ && parts_.size() > p.parts_base && !p.cur_has_eq;
        in_heading_ = p.open == Open::Heading;
    }

    std::size_t span_of(char c, std::size_t from, std::size_t limit) const {
        std::size_t j = from;
        const std::size_t stop = limit >= n_ - std::min(from, n_) ? n_ : from + limit;
        while (j < stop && t_[j] == c) ++j;
        return j - from;
    }

    std::size_t span_blank_back(std::size_t before) const {  // " \t" ending at before - 1
        std::size_t j = before;
        while (j > 0 && (t_[j - 1] == ' ' || t_[j - 1] == '\t')) --j;
        return before - j;
    }

    std::size_t span_blank(std::size_t from) const {
        std::size_t j = from;
        while (j < n_ && (t_[j] == ' ' || t_[j] == '\t')) ++j;
        return j - from;
    }

    std::size_t find(std::string_view what, std::size_t from) const {
        if (from > n_) return kNotFound;
        return t_.find(what, from);
    }

    void on_open(bool lang_two);
    void on_close(bool two_char);
    void on_angle();
    void on_comment();
    std::size_t find_closing_tag(const std::string& lower, std::size_t from,
                                 std::size_t& close_begin) const;

    std::string_view t_;
    std::size_t n_;
    Pos base_;  // offset of t_ in the page
    bool langconv_;
    const TagSet& tagset_;
    const std::vector<Tag>& tags_;
    std::size_t max_tag_len_;
    ParseTree& out_;
    std::vector<bool> no_more_closing_;
    bool no_more_gt_ = false;

    std::size_t i_ = 0;
    bool find_pipe_ = false, find_equals_ = false, in_heading_ = false;
    bool fake_line_start_ = true;
    std::vector<Piece> stack_;
    std::vector<PartRec> parts_;
};

void Parser::on_open(bool lang_two) {
    std::size_t count;
    Open open;
    bool saved_dash = false;
    if (lang_two) {
        count = span_of('{', i_ + 1, kNotFound) + 1;
        open = Open::LangConv;
        if (count > 2) {  // "-{{": the rightmost reading wins, braces with a saved "-"
            saved_dash = true;
            ++i_;
            open = Open::Brace;
            --count;
        }
    } else {
        const char c = t_[i_];
        count = span_of(c, i_, kNotFound);
        open = c == '{' ? Open::Brace : Open::Bracket;
    }
    if (count >= 2) {
        stack_.push_back({open, saved_dash, false, static_cast<Pos>(i_), static_cast<Pos>(count),
                          static_cast<Pos>(parts_.size())});
        restore_flags();
    }
    i_ += count;
}

void Parser::on_close(bool two_char) {
    Piece piece = stack_.back();
    const std::size_t max_count = piece.count;
    const std::size_t rule_max = piece.open == Open::Brace ? 3 : 2;
    // Only whether the run reaches past the rule's maximum matters; looking no
    // further keeps a long run of closing braces linear.
    const std::size_t count = two_char ? 2 : span_of(t_[i_], i_, std::min(max_count, rule_max + 1));
    const std::size_t matching = count > rule_max ? rule_max : (count >= 2 ? count : 0);
    if (matching == 0) {
        i_ += count;
        return;
    }
    if (piece.open == Open::Brace) {
        Call call;
        call.kind = matching == 2 ? CallKind::Template : CallKind::Argument;
        call.begin = static_cast<Pos>(base_ + piece.start + piece.count - matching);
        call.end = static_cast<Pos>(base_ + i_ + matching);
        call.first_param = static_cast<std::uint32_t>(out_.params.size());
        call.param_count = static_cast<std::uint32_t>(parts_.size() - piece.parts_base);
        call.name_end =
            static_cast<Pos>(base_ + (call.param_count ? parts_[piece.parts_base].pipe : i_));
        for (std::size_t k = piece.parts_base; k < parts_.size(); ++k) {
            const Pos end = k + 1 < parts_.size() ? parts_[k + 1].pipe : static_cast<Pos>(i_);
            const Pos eq = parts_[k].eq == npos ? npos : static_cast<Pos>(base_ + parts_[k].eq);
            out_.params.push_back(
                {static_cast<Pos>(base_ + parts_[k].pipe + 1), eq, static_cast<Pos>(base_ + end)});
        }
        out_.calls.push_back(call);
    }
    // "[[...]]" and "-{...}-" make no element: their text stays where it is.
    i_ += matching;
    parts_.resize(piece.parts_base);
    stack_.pop_back();
    if (matching < piece.count) {
        piece.count = static_cast<Pos>(piece.count - matching);
        piece.cur_has_eq = false;
        piece.parts_base = static_cast<Pos>(parts_.size());
        if (piece.count >= 2) {
            stack_.push_back(piece);
        } else if (piece.count == 1 && piece.open == Open::Brace && piece.saved_dash) {
            piece.saved_dash = false;
            piece.open = Open::LangConv;
            piece.count = 2;
            stack_.push_back(piece);
        }
    }
    restore_flags();
}

std::size_t Parser::find_closing_tag(const std::string& lower, std::size_t from,
                                     std::size_t& close_begin) const {
    // </name\s*>, the name in any case
    std::size_t j = from;
    while (true) {
        j = find("</", j);
        if (j == kNotFound) return kNotFound;
        close_begin = j;
        std::size_t k = j + 2;
        bool ok = k + lower.size() <= n_;
        for (std::size_t q = 0; ok && q < lower.size(); ++q)
            ok = ascii_lower(static_cast<unsigned char>(t_[k + q])) ==
                 static_cast<unsigned char>(lower[q]);
        if (ok) {
            k += lower.size();
            while (k < n_ && is_pcre_space(static_cast<unsigned char>(t_[k]))) ++k;
            if (k < n_ && t_[k] == '>') return k + 1;  // one past the closing tag
        }
        j += 2;
    }
}

void Parser::on_comment() {
    const std::size_t end_pos = find("-->", i_ + 4);
    if (end_pos == kNotFound) {  // unclosed: runs to the end
        i_ = n_;
        return;
    }
    // A comment alone on its line (with blanks around, possibly followed by
    // more comments) is eaten together with its line feed, and the next line
    // is then looked at as a line start, so a heading may follow.
    const std::size_t ws_start = i_ ? i_ - span_blank_back(i_) : 0;
    std::size_t last = end_pos + 2;
    if (ws_start > 0 && t_[ws_start - 1] == '\n') {
        std::size_t ws_end = end_pos + 2 + span_blank(end_pos + 3);
        while (ws_end + 1 < n_ && t_.compare(ws_end + 1, 4, "<!--") == 0) {
            std::size_t c = find("-->", ws_end + 4);
            if (c == kNotFound) break;
            ws_end = c + 2 + span_blank(c + 3);
        }
        if (ws_end + 1 < n_ && t_[ws_end + 1] == '\n') {
            last = ws_end + 1;
            fake_line_start_ = true;
        }
    }
    i_ = last + 1;
}

void Parser::on_angle() {
    if (i_ + 3 < n_ && t_.compare(i_ + 1, 3, "!--") == 0) {
        on_comment();
        return;
    }
    // The candidate name runs up to a blank, "/" or ">"; a leading "/" belongs
    // to it (the ignored closing tags).
    std::size_t k = i_ + 1;
    if (k < n_ && t_[k] == '/') ++k;
    const std::size_t limit = std::min(n_, i_ + 1 + max_tag_len_ + 1);
    while (k < limit && !is_pcre_space(static_cast<unsigned char>(t_[k])) && t_[k] != '/' &&
           t_[k] != '>')
        ++k;
    const std::size_t name_len = k - (i_ + 1);
    bool follow_ok = k < n_ && (is_pcre_space(static_cast<unsigned char>(t_[k])) || t_[k] == '>' ||
                                (t_[k] == '/' && k + 1 < n_ && t_[k + 1] == '>'));
    int tag = -1;
    if (follow_ok && name_len > 0 && name_len <= max_tag_len_) {
        for (std::size_t q = 0; q < tags_.size() && tag < 0; ++q) {
            const std::string& l = tags_[q].lower;
            if (l.size() != name_len) continue;
            bool eq = true;
            for (std::size_t r = 0; eq && r < name_len; ++r)
                eq = ascii_lower(static_cast<unsigned char>(t_[i_ + 1 + r])) ==
                     static_cast<unsigned char>(l[r]);
            if (eq) tag = static_cast<int>(q);
        }
    }
    if (tag < 0) {
        ++i_;  // a plain "<"
        return;
    }
    const std::size_t attr_start = i_ + name_len + 1;
    const std::size_t tag_end = no_more_gt_ ? kNotFound : find(">", attr_start);
    if (tag_end == kNotFound) {
        no_more_gt_ = true;
        ++i_;
        return;
    }
    const Tag& info = tags_[static_cast<std::size_t>(tag)];
    if (info.kind == TagKind::Ignored) {
        i_ = tag_end + 1;
        return;
    }
    if (t_[tag_end - 1] == '/') {
        i_ = tag_end + 1;
        return;
    }
    std::size_t after_close = kNotFound, close_begin = kNotFound;
    if (!no_more_closing_[static_cast<std::size_t>(tag)])
        after_close = find_closing_tag(info.lower, tag_end + 1, close_begin);
    if (after_close != kNotFound) {
        if (info.kind == TagKind::Wikitext) {
            // The tag's handler parses its content again in the page's frame: the
            // calls there are the page's, at the depth where the tag stands. Each
            // nesting level needs a tag of another name (the first closing tag
            // ends the content), so the recursion is as deep as the tag list at most.
            const std::size_t inner = tag_end + 1;
            Parser sub(t_.substr(inner, close_begin - inner), static_cast<Pos>(base_ + inner),
                       tagset_, langconv_, out_);
            sub.run();
        }
        i_ = after_close;
        return;
    }
    // Only these three may run to the end unclosed, and only written in lower case.
    const std::string_view written = t_.substr(i_ + 1, name_len);
    if (written == "includeonly" || written == "noinclude" || written == "onlyinclude") {
        i_ = n_;
        return;
    }
    no_more_closing_[static_cast<std::size_t>(tag)] = true;
    i_ = tag_end + 1;  // the opening tag is plain text
}

void Parser::run() {
    while (true) {
        enum class Found { LineStart, LineEnd, Pipe, Equals, Angle, Open, OpenLang, Close, Close2 };
        Found found;
        if (fake_line_start_) {
            found = Found::LineStart;
        } else {
            const std::uint8_t mask = search_mask();
            const unsigned char* p = reinterpret_cast<const unsigned char*>(t_.data());
            std::size_t j = i_;
            while (j < n_ && !(kTable.cls[p[j]] & mask)) ++j;
            i_ = j;
            if (i_ >= n_) {
                if (!stack_.empty() && stack_.back().open == Open::Heading) {
                    found = Found::LineEnd;  // past-the-end run to finish off the heading
                } else {
                    break;
                }
            } else {
                const char c = t_[i_];
                const char c2 = i_ + 1 < n_ ? t_[i_ + 1] : '\0';
                const Open* top = stack_.empty() ? nullptr : &stack_.back().open;
                if (c == '|') {
                    found = Found::Pipe;
                } else if (c == '=') {
                    found = Found::Equals;
                } else if (c == '<') {
                    found = Found::Angle;
                } else if (c == '\n') {
                    found = in_heading_ ? Found::LineEnd : Found::LineStart;
                } else if (top && *top == Open::LangConv && c == '}' && c2 == '-') {
                    found = Found::Close2;
                } else if (top && ((*top == Open::Brace && c == '}') ||
                                   (*top == Open::Bracket && c == ']'))) {
                    found = Found::Close;
                } else if (c == '-' && c2 == '{') {
                    found = Found::OpenLang;
                } else if (c == '{' || c == '[') {
                    found = Found::Open;
                } else {
                    ++i_;  // "-", "}" or "]" that close nothing
                    continue;
                }
            }
        }

        switch (found) {
            case Found::Angle:
                on_angle();
                break;
            case Found::LineStart: {
                if (fake_line_start_) {
                    fake_line_start_ = false;
                } else {
                    ++i_;
                }
                const std::size_t count = span_of('=', i_, 6);
                if (count == 1 && find_equals_) {
                    // Looks like a name/value split: the "=" handler takes it.
                } else if (count > 0) {
                    stack_.push_back({Open::Heading, false, false, static_cast<Pos>(i_),
                                      static_cast<Pos>(count), static_cast<Pos>(parts_.size())});
                    restore_flags();
                    i_ += count;
                }
                break;
            }
            case Found::LineEnd:
                // A heading line ends here; it is no element of ours, and the line
                // feed is read again as a line start.
                parts_.resize(stack_.back().parts_base);
                stack_.pop_back();
                restore_flags();
                break;
            case Found::Open:
                on_open(false);
                break;
            case Found::OpenLang:
                on_open(true);
                break;
            case Found::Close:
                on_close(false);
                break;
            case Found::Close2:
                on_close(true);
                break;
            case Found::Pipe:
                find_equals_ = true;
                parts_.push_back({static_cast<Pos>(i_), npos});
                stack_.back().cur_has_eq = false;
                ++i_;
                break;
            case Found::Equals:
                find_equals_ = false;
                parts_.back().eq = static_cast<Pos>(i_);
                stack_.back().cur_has_eq = true;
                ++i_;
                break;
        }
    }
}

}  // namespace

ParseTree parse(std::string_view text, const ParseOptions& options) {
    if (text.size() >= static_cast<std::size_t>(npos))
        throw std::length_error("wikitext larger than 4 GiB");
    const TagSet tags(options);
    ParseTree out;
    Parser(text, 0, tags, options.language_conversion, out).run();

    // Elements were made as they closed (inner first); order them by start,
    // which puts an outer element before the ones nested in it, then link
    // each to its enclosing element with one sweep. A call in a tag's content
    // lies inside the call around the tag, if any, and so gets it as parent.
    std::sort(out.calls.begin(), out.calls.end(),
              [](const Call& a, const Call& b) { return a.begin < b.begin; });
    std::vector<std::int32_t> open;
    for (std::size_t k = 0; k < out.calls.size(); ++k) {
        Call& c = out.calls[k];
        while (!open.empty() && out.calls[static_cast<std::size_t>(open.back())].end <= c.begin)
            open.pop_back();
        c.parent = open.empty() ? -1 : open.back();
        c.depth = static_cast<std::uint32_t>(open.size());
        open.push_back(static_cast<std::int32_t>(k));
    }
    return out;
}

}  // namespace zelvo::wikitext
