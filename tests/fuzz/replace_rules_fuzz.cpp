// Any bytes through the structural replace rules: nothing crashes or reads
// outside the text, and a category added once is not added again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "replace/page_edits.h"

using namespace zelvo::replace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 6;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (which) {
        case 0: {
            add_category(text, "甲", "k");
            std::string again = text;
            if (add_category(again, "甲", "k") != 0 || again != text) std::abort();
            break;
        }
        case 1:
            remove_category(text, "a");
            break;
        case 2:
            rename_category(text, "a", "b");
            break;
        case 3:
            rename_template(text, "a", "b");
            break;
        case 4:
            set_parameter(text, "a", "1", "v");
            break;
        default:
            remove_parameter(text, "a", "x");
            break;
    }
    is_redirect(text);
    bots_deny(text, "a");
    return 0;
}
