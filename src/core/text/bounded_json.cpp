#include "text/bounded_json.h"

#include <cstring>
#include <stdexcept>

namespace zelvo {

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            // Skip the string: to the next quote not escaped, that is not
            // after an odd run of backslashes (page texts make most of a
            // big answer; memchr goes through them quickly).
            const std::size_t start = ++i;
            for (;;) {
                const void* q = i < n ? std::memchr(text.data() + i, '"', n - i) : nullptr;
                if (!q) return true;  // an open string: the parser refuses it
                i = static_cast<std::size_t>(static_cast<const char*>(q) - text.data());
                std::size_t slashes = 0;
                while (i - slashes > start && text[i - slashes - 1] == '\\') ++slashes;
                if (slashes % 2 == 0) break;
                ++i;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return true;
}

Result<nlohmann::ordered_json> parse_bounded_json(std::string_view text) {
    if (!json_depth_within(text))
        return Failure{QStringLiteral("JSON 嵌套超过 %1 层，拒绝读取").arg(kMaxJsonDepth)};
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        // The library names a broken UTF-8 sequence; say so, it is the usual cause.
        const bool bad_utf8 = std::string_view(e.what()).find("UTF-8") != std::string_view::npos;
        return Failure{QStringLiteral("不是有效的 JSON（第 %1 个字节处出错%2）")
                           .arg(e.byte)
                           .arg(bad_utf8 ? QStringLiteral("：UTF-8 编码无效") : QString())};
    } catch (const std::exception&) {
        return Failure{QStringLiteral("不是有效的 JSON")};
    }
}

nlohmann::ordered_json parse_bounded_json_or_throw(std::string_view text) {
    auto doc = parse_bounded_json(text);
    if (!doc) throw std::runtime_error(doc.error().toStdString());
    return std::move(doc).value();
}

}  // namespace zelvo
