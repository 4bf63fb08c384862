#include "chat/streaming/ToolVocabulary.h"

#include "util/Text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <unicode/uchar.h>

namespace kelvor::app {
namespace {

struct ToolWords {
    std::string_view name;
    std::string_view active;
    std::string_view past;
    std::string_view symbol;
};

constexpr std::array<ToolWords, 7> knownTools{{
    {"search_events", "Searching your activity", "Searched your activity", "clock.arrow.circlepath"},
    {"search_entities", "Searching people and places", "Searched people and places", "person.2.fill"},
    {"search_meeting_notes", "Searching meeting notes", "Searched meeting notes", "note.text"},
    {"search_attached_documents", "Searching attached files", "Searched attached files", "paperclip"},
    {"web_search", "Searching the web", "Searched the web", "globe"},
    {"fetch_page", "Reading a web page", "Read a web page", "doc.text.magnifyingglass"},
    {"update_user_profile", "Updating memory", "Updated memory", "brain"},
}};
constexpr ToolWords otherTool{"", "Working", "Done", "sparkle.magnifyingglass"};

const ToolWords& wordsFor(std::string_view toolName) {
    for (const ToolWords& words : knownTools) {
        if (words.name == toolName) {
            return words;
        }
    }
    return otherTool;
}

// The leading characters whose first code point has a numeric type (any
// script's digits, fractions, numerals).
std::string_view leadingNumericRun(std::string_view text) {
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    std::size_t end = 0;
    for (std::size_t index = 0; index + 1 < bounds.size(); ++index) {
        std::size_t at = bounds[index];
        const char32_t first = nextCodePoint(text, at);
        if (u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) == U_NT_NONE) {
            break;
        }
        end = bounds[index + 1];
    }
    return text.substr(0, end);
}

} // namespace

std::string toolActiveLabel(std::string_view toolName) {
    return std::string(wordsFor(toolName).active);
}

std::string toolPastLabel(std::string_view toolName) {
    return std::string(wordsFor(toolName).past);
}

std::string toolSymbolName(std::string_view toolName) {
    return std::string(wordsFor(toolName).symbol);
}

std::optional<std::string> toolResultSummary(std::string_view result) {
    const std::string line = lowercased(result.substr(0, result.find('\n')));
    const std::string_view text(line);
    if (text.starts_with("found ")) {
        const std::string_view run = leadingNumericRun(text.substr(6));
        // Only plain ASCII digits read as a count.
        std::int64_t count = 0;
        const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), count);
        if (run.empty() || error != std::errc() || end != run.data() + run.size()) {
            return std::nullopt;
        }
        return std::to_string(count) + (count == 1 ? " result" : " results");
    }
    if (text.starts_with("no ")) {
        return "No results";
    }
    return std::nullopt;
}

} // namespace kelvor::app
