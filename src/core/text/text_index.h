#pragma once
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo {

// Text -> number index over texts that live elsewhere and outlive it (the
// views are kept, never copied). Open addressing in one flat array: on the
// hundreds of thousands of titles of a whole wiki it is several times
// faster than a node-based map, and holds no allocation per entry.
class TextIndex {
public:
    static constexpr std::uint32_t npos = static_cast<std::uint32_t>(-1);

    explicit TextIndex(std::size_t expected = 0) { reserve(expected); }

    void reserve(std::size_t expected);
    void clear();
    std::size_t size() const { return size_; }

    // Adds text -> value unless the text is there; returns the stored value
    // and whether it was added.
    std::pair<std::uint32_t, bool> insert(std::string_view text, std::uint32_t value);
    // The value of a text, or npos.
    std::uint32_t find(std::string_view text) const;

private:
    struct Slot {
        std::string_view text;
        std::uint32_t hash = 0;
        std::uint32_t value = npos;  // npos: free
    };
    static std::uint32_t hash_of(std::string_view text);
    std::size_t probe(std::string_view text, std::uint32_t hash) const;
    void grow(std::size_t capacity);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace zelvo
