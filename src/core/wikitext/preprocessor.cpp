#include "wikitext/preprocessor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace zelvo::wikitext {

std::vector<std::string> ParseOptions::default_extension_tags() {
  return {
      // core
      "pre", "nowiki", "gallery", "indicator", "langconvert",
      // extensions
      "ref", "references", "math", "chem", "ce", "syntaxhighlight", "source", "poem", "score",
      "timeline", "hiero", "imagemap", "inputbox", "categorytree", "templatedata",
      "templatestyles", "mapframe", "maplink", "graph", "section", "tabber", "tabbertab",
      "charinsert", "dynamicpagelist", "rss", "html", "img", "youtube", "bilibili", "comments",
      "seo", "poll", "choose", "option", "random", "sm2", "tabs", "tab", "spoiler"};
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

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options)
      : t_(text), n_(text.size()), langconv_(options.language_conversion) {
    for (const auto& tag : options.extension_tags) add_tag(tag, TagKind::Element);
    add_tag("includeonly", TagKind::Element);
    add_tag("noinclude", TagKind::Ignored);
    add_tag("/noinclude", TagKind::Ignored);
    add_tag("onlyinclude", TagKind::Ignored);
    add_tag("/onlyinclude", TagKind::Ignored);
    no_more_closing_.assign(tags_.size(), false);
  }

  ParseTree run();

 private:
  enum class TagKind : std::uint8_t { Element, Ignored };
  struct Tag {
    std::string lower;
    TagKind kind;
  };

  void add_tag(const std::string& name, TagKind kind) {
    if (name.empty()) return;
    std::string lower(name.size(), '\0');
    std::transform(name.begin(), name.end(), lower.begin(),
                   [](char c) { return static_cast<char>(ascii_lower(static_cast<unsigned char>(c))); });
    for (auto& t : tags_) {
      if (t.lower == lower) {
        if (kind == TagKind::Ignored) t.kind = kind;
        return;
      }
    }
    max_tag_len_ = std::max(max_tag_len_, lower.size());
    tags_.push_back({std::move(lower), kind});
  }

  std::uint8_t search_mask() const {
    std::uint8_t m = kBase;
    if (langconv_) m |= kDash;
    if (!stack_.empty()) {
      switch (stack_.back().open) {
        case Open::Brace: m |= kBrace; break;
        case Open::Bracket: m |= kBracket; break;
        case Open::LangConv: m |= kBrace | kDash; break;
        case Open::Heading: break;  // its closer, the line feed, is in the base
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
  std::size_t find_closing_tag(const std::string& lower, std::size_t from) const;

  std::string_view t_;
  std::size_t n_;
  bool langconv_;
  std::vector<Tag> tags_;
  std::size_t max_tag_len_ = 0;
  std::vector<bool> no_more_closing_;
  bool no_more_gt_ = false;

  std::size_t i_ = 0;
  bool find_pipe_ = false, find_equals_ = false, in_heading_ = false;
  bool fake_line_start_ = true;
  std::vector<Piece> stack_;
  std::vector<PartRec> parts_;
  ParseTree out_;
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
  const std::size_t count =
      two_char ? 2 : span_of(t_[i_], i_, std::min(max_count, rule_max + 1));
  const std::size_t matching = count > rule_max ? rule_max : (count >= 2 ? count : 0);
  if (matching == 0) {
    i_ += count;
    return;
  }
  if (piece.open == Open::Brace) {
    Call call;
    call.kind = matching == 2 ? CallKind::Template : CallKind::Argument;
    call.begin = static_cast<Pos>(piece.start + piece.count - matching);
    call.end = static_cast<Pos>(i_ + matching);
    call.first_param = static_cast<std::uint32_t>(out_.params.size());
    call.param_count = static_cast<std::uint32_t>(parts_.size() - piece.parts_base);
    call.name_end = call.param_count ? parts_[piece.parts_base].pipe : static_cast<Pos>(i_);
    for (std::size_t k = piece.parts_base; k < parts_.size(); ++k) {
      const Pos end = k + 1 < parts_.size() ? parts_[k + 1].pipe : static_cast<Pos>(i_);
      out_.params.push_back({static_cast<Pos>(parts_[k].pipe + 1), parts_[k].eq, end});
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

std::size_t Parser::find_closing_tag(const std::string& lower, std::size_t from) const {
  // </name\s*>, the name in any case
  std::size_t j = from;
  while (true) {
    j = find("</", j);
    if (j == kNotFound) return kNotFound;
    std::size_t k = j + 2;
    bool ok = k + lower.size() <= n_;
    for (std::size_t q = 0; ok && q < lower.size(); ++q)
      ok = ascii_lower(static_cast<unsigned char>(t_[k + q])) == static_cast<unsigned char>(lower[q]);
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
  std::size_t after_close = kNotFound;
  if (!no_more_closing_[static_cast<std::size_t>(tag)])
    after_close = find_closing_tag(info.lower, tag_end + 1);
  if (after_close != kNotFound) {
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

ParseTree Parser::run() {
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
        } else if (top && ((*top == Open::Brace && c == '}') || (*top == Open::Bracket && c == ']'))) {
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

  // Elements were made as they closed (inner first); order them by start,
  // which puts an outer element before the ones nested in it, then link
  // each to its enclosing element with one sweep.
  std::sort(out_.calls.begin(), out_.calls.end(),
            [](const Call& a, const Call& b) { return a.begin < b.begin; });
  std::vector<std::int32_t> open;
  for (std::size_t k = 0; k < out_.calls.size(); ++k) {
    Call& c = out_.calls[k];
    while (!open.empty() && out_.calls[static_cast<std::size_t>(open.back())].end <= c.begin)
      open.pop_back();
    c.parent = open.empty() ? -1 : open.back();
    c.depth = static_cast<std::uint32_t>(open.size());
    open.push_back(static_cast<std::int32_t>(k));
  }
  return std::move(out_);
}

}  // namespace

ParseTree parse(std::string_view text, const ParseOptions& options) {
  if (text.size() >= static_cast<std::size_t>(npos))
    throw std::length_error("wikitext larger than 4 GiB");
  Parser parser(text, options);
  return parser.run();
}

}  // namespace zelvo::wikitext
