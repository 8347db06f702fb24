#pragma once
// A parsed page: the text (UTF-8), its template calls, and calls replaced in
// place. render() rebuilds the text from the parsed structure, so without
// replacements it gives the input back byte for byte, and a replacement
// changes nothing outside the replaced call.
//
// Usage:
//   wikitext::Document doc(utf8_text);
//   for (std::size_t i : doc.templates(/*recursive=*/false))
//     if (doc.name(i) == "Infobox") doc.replace(i, "{{Infobox|new}}");
//   std::string out = doc.render();
//
// Thread-safety: const members may be used from several threads at once.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wikitext/preprocessor.h"

namespace zelvo::wikitext {

struct ParamView {
    std::string_view name;   // as written; for a positional parameter its number ("1", "2", ...)
    std::string_view value;  // as written
    bool positional = false;
};

class Document {
public:
    explicit Document(std::string text, const ParseOptions& options = {});

    const std::string& text() const { return text_; }
    const ParseTree& tree() const { return tree_; }
    const std::vector<Call>& calls() const { return tree_.calls; }
    const Call& call(std::size_t i) const { return tree_.calls[i]; }

    std::string_view call_text(std::size_t i) const;
    // The name exactly as written: blanks, line breaks and comments included.
    std::string_view name(std::size_t i) const;
    // The parameters in order; positional ones are numbered as the wiki numbers
    // them (only parts without "=" count).
    std::vector<ParamView> params(std::size_t i) const;

    // Indexes of template calls (not arguments) in document order. Not
    // recursive: only calls that sit inside no other call or argument.
    std::vector<std::size_t> templates(bool recursive) const;

    // Puts text in place of call i when rendering. A replaced call's nested
    // calls go with it.
    void replace(std::size_t i, std::string text);
    void clear_replacements() { replacements_.clear(); }

    std::string render() const;

private:
    std::string text_;
    ParseTree tree_;
    std::map<std::size_t, std::string> replacements_;
    std::vector<std::string> numbers_;  // "1", "2", ... for positional names
};

}  // namespace zelvo::wikitext
