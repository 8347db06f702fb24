/*
 * Maps texts to numbers by linear probing in one table whose size is a power of two. insert grows
 * the table before it probes, which keeps at least half the slots free and lets probe end at a
 * free one. value doubles as the free marker, so npos cannot be stored.
 */
#include "text/text_index.h"

#include <functional>

namespace zelvo {

std::uint32_t TextIndex::hash_of(std::string_view text) {
    const std::uint64_t h = std::hash<std::string_view>{}(text);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void TextIndex::reserve(std::size_t expected) {
    // At most half full: probes stay short even with clustered hashes.
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    if (capacity > slots_.size()) grow(capacity);
}

void TextIndex::clear() {
    slots_.clear();
    size_ = 0;
}

// Needs a non-empty table; find and insert see to that. Hashes are compared first, so texts are
// read only when these agree.
std::size_t TextIndex::probe(std::string_view text, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].value != npos && (slots_[i].hash != hash || slots_[i].text != text))
        i = (i + 1) & mask;
    return i;
}

void TextIndex::grow(std::size_t capacity) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& s : old)
        if (s.value != npos) slots_[probe(s.text, s.hash)] = s;
}

std::pair<std::uint32_t, bool> TextIndex::insert(std::string_view text, std::uint32_t value) {
    // With 16 slots, the ninth text doubles the table to 32.
    if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint32_t hash = hash_of(text);
    Slot& s = slots_[probe(text, hash)];
    if (s.value != npos) return {s.value, false};
    s = Slot{text, hash, value};
    ++size_;
    return {value, true};
}

std::uint32_t TextIndex::find(std::string_view text) const {
    if (slots_.empty()) return npos;
    return slots_[probe(text, hash_of(text))].value;
}

}  // namespace zelvo
