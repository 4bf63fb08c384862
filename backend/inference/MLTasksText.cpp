#include "inference/MLTasksText.h"

#include "util/Text.h"

#include <cstdint>
#include <unicode/uchar.h>

namespace kelvor::mltasks_text {
namespace {

template <typename Pred> std::string trimmedBy(std::string_view text, Pred isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isTrimmed(static_cast<UChar32>(nextCodePoint(text, next)))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end;
        if (!isTrimmed(static_cast<UChar32>(previousCodePoint(text, start)))) {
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
    return u_isalpha(static_cast<UChar32>(nextCodePoint(text, offset))) != 0;
}

std::size_t regexSpaceLengthAt(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return 0;
    }
    std::size_t next = offset;
    const auto c = static_cast<UChar32>(nextCodePoint(text, next));
    const auto type = u_charType(c);
    const bool space = c == '\t' || c == '\n' || c == '\f' || c == '\r' || type == U_SPACE_SEPARATOR ||
                       type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
    return space ? next - offset : 0;
}

} // namespace kelvor::mltasks_text
