/*
 * Lists a page's template calls as Qt strings: Document finds the calls in a UTF-8 copy of the
 * text, and each becomes a TemplateCall with its name untouched and its parameters trimmed.
 */
#include "wikitext/template_calls.h"

#include "wikitext/document.h"

namespace zelvo::wikitext {

namespace {
// The length is passed along because a string_view need not end in a null byte.
QString from_view(std::string_view v) {
    return QString::fromUtf8(v.data(), static_cast<int>(v.size()));
}
}  // namespace

std::vector<TemplateCall> list_template_calls(const QString& text, bool recursive,
                                              const ParseOptions& options) {
    const Document doc(text.toStdString(), options);
    std::vector<TemplateCall> out;
    for (std::size_t i : doc.templates(recursive)) {
        TemplateCall call;
        call.name = from_view(doc.name(i));
        for (const ParamView& p : doc.params(i))
            call.params.push_back({from_view(p.name).trimmed(), from_view(p.value).trimmed()});
        out.push_back(std::move(call));
    }
    return out;
}

}  // namespace zelvo::wikitext
