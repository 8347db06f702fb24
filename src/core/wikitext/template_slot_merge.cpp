/*
 * Replaces top-level template calls on a page with texts given by slot number, then appends the
 * slots numbered beyond the calls present. JSON is first turned into a SlotMap; the merge parses a
 * UTF-8 copy of the page, counts calls per template name and splices the texts into the original
 * UTF-16 string through OffsetMap. The outcome function picks the action from the read status and,
 * for a page that was read, from comparing merged text and source.
 */
#include "wikitext/template_slot_merge.h"

#include <QHash>
#include <string>

#include "text/title_codec.h"

namespace zelvo::wikitext {

namespace {

// Takes decimal digits with an optional minus. The limit of 18 characters keeps v within a long
// long; "-12" gives -12, while "-" and "+1" are refused.
bool parse_slot_number(const std::string& key, long long& out) {
    if (key.empty() || key.size() > 18) return false;
    std::size_t k = key[0] == '-' ? 1 : 0;
    if (k == key.size()) return false;
    long long v = 0;
    for (; k < key.size(); ++k) {
        if (key[k] < '0' || key[k] > '9') return false;
        v = v * 10 + (key[k] - '0');
    }
    out = key[0] == '-' ? -v : v;
    return true;
}

// Null becomes empty text, so a null slot removes the call it replaces; other non-string values
// are written as their JSON.
QString json_text(const nlohmann::ordered_json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QString();
    return QString::fromStdString(v.dump());
}

// Walks UTF-8 offsets forward and gives the matching UTF-16 offsets of the
// QString the bytes came from, so the splice happens on the original string
// and nothing outside the replaced calls is re-encoded.
class OffsetMap {
public:
    explicit OffsetMap(const std::string& utf8) : s_(utf8) {}
    // Offsets must not decrease from one call to the next, since the scan never goes back.
    int to_utf16(std::size_t byte) {
        for (; byte_ < byte; ++byte_) {
            const auto c = static_cast<unsigned char>(s_[byte_]);
            // Continuation bytes add nothing, and a four-byte character is a surrogate pair: a
            // two-byte letter followed by an emoji, 6 bytes, gives 1 + 2 = 3 units.
            if ((c & 0xC0) != 0x80) unit_ += c >= 0xF0 ? 2 : 1;
        }
        return unit_;
    }

private:
    const std::string& s_;
    std::size_t byte_ = 0;
    int unit_ = 0;
};

}  // namespace

SlotMap slot_map_from_json(const nlohmann::ordered_json& data) {
    SlotMap out;
    if (!data.is_object()) return out;
    QHash<QString, std::size_t> index;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        auto found = index.constFind(name);
        std::size_t at;
        if (found == index.constEnd()) {
            at = out.size();
            index.insert(name, at);
            out.push_back({name, {}});
        } else {
            at = *found;
        }
        auto& slots = out[at].by_number;
        const auto& v = it.value();
        if (v.is_object()) {
            for (auto s = v.begin(); s != v.end(); ++s) {
                long long n;
                // "1" and "01" are the same slot; the later text wins.
                if (parse_slot_number(s.key(), n)) slots[n] = json_text(s.value());
            }
        } else if (v.is_array()) {
            for (std::size_t k = 0; k < v.size(); ++k)
                slots[static_cast<long long>(k)] = json_text(v[k]);
        }
    }
    return out;
}

QString merge_template_slots_text(const QString& source, const SlotMap& slots,
                                  const ParseOptions& options) {
    QHash<QString, std::size_t> index;
    for (std::size_t k = 0; k < slots.size(); ++k)
        if (!index.contains(slots[k].name)) index.insert(slots[k].name, k);

    const std::string utf8 = source.toStdString();
    const ParseTree tree = parse(utf8, options);
    std::vector<long long> seen(slots.size(), 0);

    QString out;
    out.reserve(source.size());
    OffsetMap map(utf8);
    int copied = 0;  // UTF-16 offset up to which the source is in out
    for (const Call& c : tree.calls) {
        // Nested calls are neither replaced nor counted, which leaves ranges that ascend without
        // overlap, as OffsetMap needs.
        if (c.kind != CallKind::Template || c.parent >= 0) continue;
        const QString raw = QString::fromUtf8(utf8.data() + c.name_begin(),
                                              static_cast<int>(c.name_end - c.name_begin()));
        auto found = index.constFind(template_name_fix(raw));
        if (found == index.constEnd()) continue;
        const TemplateSlots& entry = slots[*found];
        // Counts the call even if it has no slot, so numbers follow page order: with slots 0 and 2
        // and two calls, the first is replaced, the second kept and slot 2 appended.
        const long long k = seen[*found]++;
        auto slot = entry.by_number.find(k);
        if (slot == entry.by_number.end()) continue;
        const int begin = map.to_utf16(c.begin);
        const int end = map.to_utf16(c.end);
        out.append(source.constData() + copied, begin - copied);
        out += slot->second;
        copied = end;
    }
    out.append(source.constData() + copied, source.size() - copied);

    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (*index.constFind(slots[k].name) != k) continue;  // a repeated name counts once
        // seen[k] now holds the number of calls found, so the walk starts at the first slot
        // without one.
        for (auto it = slots[k].by_number.lower_bound(std::max(0LL, seen[k]));
             it != slots[k].by_number.end(); ++it) {
            out += QLatin1Char('\n');
            out += it->second;
        }
    }
    return out;
}

SlotMergeOutcome merge_template_slots(int read_status, const QString& source, const SlotMap& slots,
                                      const QString& task_text, const ParseOptions& options) {
    SlotMergeOutcome out;
    if (read_status == 404) {
        out.action = SlotMergeAction::Create;
        out.text = task_text;
        return out;
    }
    if (read_status != 200) {
        out.action = SlotMergeAction::Skip;
        return out;
    }
    out.text = merge_template_slots_text(source, slots, options);
    out.action = out.text == source ? SlotMergeAction::NoChange : SlotMergeAction::Edit;
    return out;
}

}  // namespace zelvo::wikitext
