#include "chat/session/ProvisionalChatTitle.h"

#include "util/Text.h"

namespace kelvor::app {
namespace {

constexpr std::size_t titleLimit = 48;

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space that is no line break.
bool isBlank(char32_t c) {
    return isWhiteSpace(c) && !isLineBreak(c);
}

// The first piece between line breaks that is not empty, or none.
std::string_view firstLine(std::string_view text) {
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t before = at;
        if (isLineBreak(nextCodePoint(text, at))) {
            if (before > start) {
                return text.substr(start, before - start);
            }
            start = at;
        }
    }
    return start < text.size() ? text.substr(start) : text;
}

std::string_view trimBlanks(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!isBlank(nextCodePoint(text, next))) {
            break;
        }
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t previous = end;
        if (!isBlank(previousCodePoint(text, previous))) {
            break;
        }
        end = previous;
    }
    return text.substr(start, end - start);
}

} // namespace

std::string provisionalChatTitle(std::string_view text) {
    const std::string_view line = trimmedView(firstLine(text));
    if (graphemeCount(line) <= titleLimit) {
        return std::string(line);
    }
    return std::string(trimBlanks(graphemePrefix(line, titleLimit))) + "\u2026";
}

} // namespace kelvor::app
