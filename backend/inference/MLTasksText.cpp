#include "inference/MLTasksText.h"

#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kelvor::mltasks_text {
namespace {

// Decodes the code point at `i`, advancing it; malformed bytes give U+FFFD.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
    UChar32 c = 0;
    auto pos = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, static_cast<std::int32_t>(text.size()),
            c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : c;
}

// The code point that ends just before `end`, and where it starts.
UChar32 previousCodePoint(std::string_view text, std::size_t& end) {
    UChar32 c = 0;
    auto pos = static_cast<std::int32_t>(end);
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, pos, c);
    end = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : c;
}

template <typename Pred> std::string trimmedBy(std::string_view text, Pred isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isTrimmed(nextCodePoint(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end;
        if (!isTrimmed(previousCodePoint(text, start))) {
            break;
        }
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace

std::string trimmedHorizontal(std::string_view text) {
    return trimmedBy(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

bool isLetterAt(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return false;
    }
    return u_isalpha(nextCodePoint(text, offset)) != 0;
}

std::size_t regexSpaceLengthAt(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return 0;
    }
    std::size_t next = offset;
    const UChar32 c = nextCodePoint(text, next);
    const auto type = u_charType(c);
    const bool space = c == '\t' || c == '\n' || c == '\f' || c == '\r' || type == U_SPACE_SEPARATOR ||
                       type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
    return space ? next - offset : 0;
}

} // namespace kelvor::mltasks_text
