#pragma once
// The template calls of a page, for the template analysis: names as written,
// parameters with trimmed names and values.
//
//   for (const auto& call : zelvo::wikitext::list_template_calls(source, recursive)) {
//     QString name = zelvo::template_name_fix(call.name);
//     for (const auto& p : call.params) ... p.name, p.value ...
//   }
//
// Parser functions and magic words ({{#if:...}}, {{PAGENAME}}) are calls too,
// as the wiki reads them; arguments ({{{x}}}) are not.

#include <QString>
#include <vector>

#include "wikitext/preprocessor.h"

namespace zelvo::wikitext {

struct TemplateParam {
    QString name;   // trimmed; positional parameters are "1", "2", ...
    QString value;  // the raw wikitext, trimmed
};

struct TemplateCall {
    QString name;  // exactly as written, blanks and comments included
    std::vector<TemplateParam> params;
};

// Calls in document order. With recursive, also the calls nested anywhere
// inside other calls or arguments, each outer call before those inside it;
// without, only the calls inside no other call or argument.
std::vector<TemplateCall> list_template_calls(const QString& text, bool recursive,
                                              const ParseOptions& options = {});

}  // namespace zelvo::wikitext
