// Any bytes: the parse renders back to exactly the input, its ranges tile the
// text, listing calls and parameters never fails, and replacing one call
// leaves everything outside it as it was.
//
// The parser's sources are compiled into this target so that they carry the
// fuzzer's coverage and the sanitizers (the core library is built without).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../support/wikitext_test_util.h"
#include "wikitext/document.cpp"
#include "wikitext/preprocessor.cpp"

using namespace zelvo::wikitext;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Document doc(text);
    if (doc.render() != text) std::abort();
    if (!testing::structure_fault(doc).empty()) std::abort();

    std::size_t total = 0;
    for (bool recursive : {false, true})
        for (std::size_t i : doc.templates(recursive)) {
            total += doc.name(i).size();
            for (const ParamView& p : doc.params(i)) total += p.name.size() + p.value.size();
        }
    if (total > size * size + 1) std::abort();  // views stay inside the text

    if (!doc.calls().empty()) {
        const std::size_t i = size % doc.calls().size();
        const Call c = doc.call(i);
        doc.replace(i, "@");
        if (doc.render() != text.substr(0, c.begin) + "@" + text.substr(c.end)) std::abort();
    }
    return 0;
}
