#include "chat/streaming/ParagraphCutting.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor::app {
namespace {

// A line feed at byte `at` is a character of its own unless a carriage return
// before it makes the two one character.
bool isLineFeedAt(std::string_view text, std::size_t at) {
    return text[at] == '\n' && (at == 0 || text[at - 1] != '\r');
}

// The byte offsets of the line feeds in `text`, in order.
std::vector<std::size_t> lineFeeds(std::string_view text) {
    std::vector<std::size_t> found;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (isLineFeedAt(text, at)) {
            found.push_back(at);
        }
    }
    return found;
}

} // namespace

std::optional<CodeFenceRun> codeFenceRun(std::string_view line) {
    if (line.empty()) {
        return std::nullopt;
    }
    // Cheap byte test first: most lines are no fence at all.
    const std::size_t firstOther = line.find_first_not_of(' ');
    if (firstOther == std::string_view::npos || firstOther > 3 ||
        (line[firstOther] != '`' && line[firstOther] != '~')) {
        return std::nullopt;
    }
    const std::vector<std::size_t> bounds = graphemeBoundaries(line);
    const auto character = [&](std::size_t index) {
        return line.substr(bounds[index], bounds[index + 1] - bounds[index]);
    };
    const std::size_t count = bounds.size() - 1;
    std::size_t index = 0;
    while (index < count && index < 3 && character(index) == " ") {
        ++index;
    }
    if (index == count) {
        return std::nullopt;
    }
    const std::string_view fence = character(index);
    if (fence != "`" && fence != "~") {
        return std::nullopt; // a fourth space, or a mark on the fence character
    }
    std::size_t length = 0;
    while (index < count && character(index) == fence) {
        ++length;
        ++index;
    }
    if (length < 3) {
        return std::nullopt;
    }
    return CodeFenceRun{fence.front(), length};
}

bool hasOpenCodeFence(std::string_view text) {
    std::optional<CodeFenceRun> open;
    std::size_t start = 0;
    const auto visit = [&](std::string_view line) {
        const auto run = codeFenceRun(line);
        if (!run) {
            return;
        }
        if (!open) {
            open = run;
        } else if (run->character == open->character && run->length >= open->length) {
            open.reset();
        }
    };
    for (const std::size_t feed : lineFeeds(text)) {
        visit(text.substr(start, feed - start));
        start = feed + 1;
    }
    visit(text.substr(start));
    return open.has_value();
}

void drainCompletedParagraphs(std::string& buffer, std::vector<std::string>& out) {
    std::size_t searchStart = 0;
    while (searchStart < buffer.size()) {
        std::size_t separator = buffer.find("\n\n", searchStart);
        while (separator != std::string::npos && !isLineFeedAt(buffer, separator)) {
            separator = buffer.find("\n\n", separator + 1);
        }
        if (separator == std::string::npos) {
            return;
        }
        const std::string_view candidate(buffer.data(), separator);
        if (hasOpenCodeFence(candidate)) {
            searchStart = separator + 2;
            continue;
        }
        if (!candidate.empty()) {
            out.emplace_back(candidate);
        }
        buffer.erase(0, separator + 2);
        searchStart = 0;
    }
}

std::optional<std::size_t> safeSplitIndex(std::string_view text, std::ptrdiff_t limit) {
    if (limit <= 0 || text.empty()) {
        return std::nullopt;
    }
    std::size_t cut = graphemePrefix(text, static_cast<std::size_t>(limit)).size();
    const std::vector<std::size_t> feeds = lineFeeds(text);
    while (cut > 0) {
        if (!hasOpenCodeFence(text.substr(0, cut))) {
            return cut;
        }
        // Back to the nearest line feed before the cut.
        auto before = std::lower_bound(feeds.begin(), feeds.end(), cut);
        if (before == feeds.begin()) {
            return std::nullopt;
        }
        cut = *--before;
    }
    return std::nullopt;
}

void splitOversizedTail(std::string& buffer, std::ptrdiff_t limit, std::vector<std::string>& out) {
    while (limit < 0 || graphemeCount(buffer) > static_cast<std::size_t>(limit)) {
        if (hasOpenCodeFence(buffer)) {
            return;
        }
        const auto cut = safeSplitIndex(buffer, limit);
        if (!cut) {
            return;
        }
        if (*cut > 0) {
            out.emplace_back(buffer, 0, *cut);
        }
        buffer.erase(0, *cut);
    }
}

} // namespace kelvor::app
