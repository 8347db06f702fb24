#pragma once
// Template-call structure of wikitext, read the way MediaWiki's preprocessor
// reads it (Preprocessor_Hash): brace runs pair as the wiki pairs them, "[[",
// "-{" and heading lines hide pipes and closing braces from the call around
// them, comments and data tags (<nowiki>, <pre>, <math>, ...) hide their whole
// content, the content of tags that hold wikitext (<ref>, <gallery>,
// <tabber>, ...) is read again as a text of its own whose calls are the
// page's calls, and anything left unclosed is plain text.
//
// The result is a flat list of byte ranges into the text (UTF-8), so the
// text itself is never copied and the text outside every call is untouched
// by construction. The parser keeps its own explicit stack: nesting depth
// costs memory, never machine stack, and the time is linear in the input.
//
// Thread-safety: parse() is a pure function; a ParseTree is a plain value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::wikitext {

// Byte offsets into the text. A page is far below 4 GiB (the wiki itself caps
// pages at a few MB); parse() refuses larger texts with std::length_error.
using Pos = std::uint32_t;
inline constexpr Pos npos = static_cast<Pos>(-1);

// Whether the wiki reads the content of the extension tag (lower-case name)
// as wikitext of the page. Unknown tags: false.
bool tag_content_is_wikitext(std::string_view lower_name);

struct ParseOptions {
    // Tag names (ASCII, any case) that the wiki takes out before it looks for
    // calls: the parser's strip list. Whether a tag's content is then read as
    // wikitext or hidden follows tag_content_is_wikitext(). "includeonly",
    // "noinclude" and "onlyinclude" are always known and need not be listed.
    std::vector<std::string> extension_tags = default_extension_tags();
    // "-{ ... }-" language-conversion markup; on unless the wiki disables it.
    bool language_conversion = true;

    // The core tags and those of the extensions wikis of the farm commonly run.
    static std::vector<std::string> default_extension_tags();
};

enum class CallKind : std::uint8_t {
    Template,  // {{name|...}}: templates, parser functions, magic words
    Argument,  // {{{name|default}}}: a template argument, not a call
};

// One "|"-separated part after the name. The "|" sits at begin - 1.
struct Param {
    Pos begin = 0;
    Pos eq = npos;  // the "=" that splits name from value; npos: positional
    Pos end = 0;    // exclusive; the next "|" or the closing braces
};

struct Call {
    Pos begin = 0;     // first opening brace
    Pos end = 0;       // one past the last closing brace
    Pos name_end = 0;  // the name is [begin + braces(), name_end)
    std::uint32_t first_param = 0;
    std::uint32_t param_count = 0;
    std::int32_t parent = -1;  // enclosing call or argument, -1 at the top level
    std::uint32_t depth = 0;   // number of enclosing calls and arguments
    CallKind kind = CallKind::Template;

    Pos braces() const { return kind == CallKind::Template ? 2 : 3; }
    Pos name_begin() const { return begin + braces(); }
};

struct ParseTree {
    // Every call and argument, in document order: an outer one before the
    // ones nested in it.
    std::vector<Call> calls;
    std::vector<Param> params;  // indexed by Call::first_param
};

ParseTree parse(std::string_view text, const ParseOptions& options = {});

}  // namespace zelvo::wikitext
