/*
 * Gives access to the calls of a parsed page and writes the page back with chosen calls replaced.
 * The constructor parses once; the accessors then cut views out of text_ by the offsets in the
 * tree, so those views last only as long as the document. replace() merely records new text by
 * call index, and render() merges it in without changing the text or the tree.
 */
#include "wikitext/document.h"

#include <algorithm>

namespace zelvo::wikitext {

Document::Document(std::string text, const ParseOptions& options)
    : text_(std::move(text)), tree_(parse(text_, options)) {
    // No call has more positional parameters than parameters, so the largest count is enough.
    // Building the numbers here lets params() hand out views of them and stay const.
    std::uint32_t most = 0;
    for (const Call& c : tree_.calls) most = std::max(most, c.param_count);
    numbers_.reserve(most);
    for (std::uint32_t k = 1; k <= most; ++k) numbers_.push_back(std::to_string(k));
}

std::string_view Document::call_text(std::size_t i) const {
    const Call& c = tree_.calls[i];
    return std::string_view(text_).substr(c.begin, c.end - c.begin);
}

std::string_view Document::name(std::size_t i) const {
    const Call& c = tree_.calls[i];
    return std::string_view(text_).substr(c.name_begin(), c.name_end - c.name_begin());
}

std::vector<ParamView> Document::params(std::size_t i) const {
    const Call& c = tree_.calls[i];
    const std::string_view t(text_);
    std::vector<ParamView> out;
    out.reserve(c.param_count);
    std::size_t index = 0;
    for (std::uint32_t k = 0; k < c.param_count; ++k) {
        const Param& p = tree_.params[c.first_param + k];
        ParamView v;
        // Named parts do not advance the number: "{{a|x|k=v|y}}" gives "1"=x, k=v, "2"=y. Repeated
        // names are kept as separate entries.
        if (p.eq == npos) {
            v.positional = true;
            v.name = numbers_[index++];
            v.value = t.substr(p.begin, p.end - p.begin);
        } else {
            v.name = t.substr(p.begin, p.eq - p.begin);
            v.value = t.substr(p.eq + 1, p.end - p.eq - 1);
        }
        out.push_back(v);
    }
    return out;
}

std::vector<std::size_t> Document::templates(bool recursive) const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < tree_.calls.size(); ++k) {
        const Call& c = tree_.calls[k];
        if (c.kind == CallKind::Template && (recursive || c.parent < 0)) out.push_back(k);
    }
    return out;
}

// A second text for the same call overwrites the first. Indexes keep their meaning, since nothing
// is parsed again.
void Document::replace(std::size_t i, std::string text) { replacements_[i] = std::move(text); }

std::string Document::render() const {
    // The text is rebuilt from the structure: every brace, "|" and "=" that
    // the parse found is written from its token, and only the stretches
    // between tokens are copied. A parse whose ranges were off would show.
    enum Kind : std::uint8_t { kOpen2, kOpen3, kPipe, kEquals, kClose2, kClose3, kReplaced };
    struct Token {
        Pos pos;
        Pos len;
        Kind kind;
        std::size_t call;
    };
    std::vector<Token> tokens;
    Pos skip_until = 0;
    for (std::size_t k = 0; k < tree_.calls.size(); ++k) {
        const Call& c = tree_.calls[k];
        // Works because calls are ordered by start, so an outer call is met before its nested
        // ones. A call starting exactly at skip_until is a neighbour and is kept.
        if (c.begin < skip_until) continue;  // inside a replaced call
        auto rep = replacements_.find(k);
        if (rep != replacements_.end()) {
            tokens.push_back({c.begin, c.end - c.begin, kReplaced, k});
            skip_until = c.end;
            continue;
        }
        const bool tpl = c.kind == CallKind::Template;
        tokens.push_back({c.begin, c.braces(), tpl ? kOpen2 : kOpen3, k});
        for (std::uint32_t q = 0; q < c.param_count; ++q) {
            const Param& p = tree_.params[c.first_param + q];
            tokens.push_back({p.begin - 1, 1, kPipe, k});
            if (p.eq != npos) tokens.push_back({p.eq, 1, kEquals, k});
        }
        tokens.push_back({c.end - c.braces(), c.braces(), tpl ? kClose2 : kClose3, k});
    }
    // An outer call's closing braces are pushed before its nested calls' tokens. "{{a|{{b}}}}"
    // yields positions 0, 3, 9, 4, 7, and the copy loop needs them ascending.
    std::sort(tokens.begin(), tokens.end(),
              [](const Token& a, const Token& b) { return a.pos < b.pos; });

    std::string out;
    out.reserve(text_.size());
    std::size_t cursor = 0;
    for (const Token& tk : tokens) {
        out.append(text_, cursor, tk.pos - cursor);
        switch (tk.kind) {
            case kOpen2:
                out += "{{";
                break;
            case kOpen3:
                out += "{{{";
                break;
            case kPipe:
                out += '|';
                break;
            case kEquals:
                out += '=';
                break;
            case kClose2:
                out += "}}";
                break;
            case kClose3:
                out += "}}}";
                break;
            case kReplaced:
                out += replacements_.at(tk.call);
                break;
        }
        cursor = static_cast<std::size_t>(tk.pos) + tk.len;
    }
    // Copies the tail after the last token, or the whole text when there are no calls.
    out.append(text_, cursor, std::string::npos);
    return out;
}

}  // namespace zelvo::wikitext
