#pragma once
#include <string>
#include <string_view>

#include "wikitext/document.h"

namespace zelvo::wikitext::testing {

// Every template call at every depth as "name@depth[p=v;...]", space-joined.
inline std::string describe(const Document& doc) {
    std::string out;
    for (std::size_t i : doc.templates(true)) {
        if (!out.empty()) out += ' ';
        out += std::string(doc.name(i)) + "@" + std::to_string(doc.call(i).depth) + "[";
        bool first = true;
        for (const ParamView& p : doc.params(i)) {
            if (!first) out += ';';
            first = false;
            out += std::string(p.name) + "=" + std::string(p.value);
        }
        out += "]";
    }
    return out;
}

// The ranges of every call tile its text: braces at both ends, a "|" before
// each part, the "=" inside its part, parts back to back, nested calls inside
// one part of their parent. Returns a description of the first fault.
inline std::string structure_fault(const Document& doc) {
    const std::string& t = doc.text();
    const ParseTree& tree = doc.tree();
    for (std::size_t k = 0; k < tree.calls.size(); ++k) {
        const Call& c = tree.calls[k];
        const std::string at = " in call " + std::to_string(k);
        if (c.end > t.size() || c.begin + 2 * c.braces() > c.end) return "range" + at;
        const std::string open(c.braces(), '{'), close(c.braces(), '}');
        if (t.compare(c.begin, c.braces(), open) != 0) return "open braces" + at;
        if (t.compare(c.end - c.braces(), c.braces(), close) != 0) return "close braces" + at;
        Pos expect = c.name_end;
        if (c.name_end < c.name_begin()) return "name" + at;
        for (std::uint32_t q = 0; q < c.param_count; ++q) {
            const Param& p = tree.params[c.first_param + q];
            if (p.begin != expect + 1 || t[p.begin - 1] != '|') return "pipe" + at;
            if (p.eq != npos && (p.eq < p.begin || p.eq >= p.end || t[p.eq] != '='))
                return "equals" + at;
            expect = p.end;
        }
        if (expect != c.end - c.braces()) return "last part" + at;
        if (k > 0 && tree.calls[k - 1].begin >= c.begin) return "order" + at;
        if (c.parent >= 0) {
            const Call& up = tree.calls[static_cast<std::size_t>(c.parent)];
            if (!(up.begin < c.begin && c.end <= up.end)) return "nesting" + at;
            // inside exactly one segment of the parent
            Pos seg_begin = up.name_begin(), seg_end = up.name_end;
            for (std::uint32_t q = 0;
                 q < up.param_count && !(c.begin >= seg_begin && c.end <= seg_end); ++q) {
                const Param& p = tree.params[up.first_param + q];
                if (p.eq != npos && c.begin >= p.begin && c.end <= p.eq) {
                    seg_begin = p.begin;
                    seg_end = p.eq;
                } else {
                    seg_begin = p.eq != npos ? p.eq + 1 : p.begin;
                    seg_end = p.end;
                }
            }
            if (!(c.begin >= seg_begin && c.end <= seg_end)) return "straddles a part" + at;
        }
    }
    return {};
}

}  // namespace zelvo::wikitext::testing
