#include "agent/AgentRunner.h"
#include "repository/MemoryRepository.h"
#include "util/Json.h"
#include "util/Text.h"

namespace kelvor {

namespace {

using nlohmann::json;

// "selected_text" reads "Selected Text".
std::string labelOfKey(std::string_view key) {
    std::string label;
    bool wordStart = true;
    for (const char c : key) {
        if (c == '_') {
            label.push_back(' ');
            wordStart = true;
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter) {
            const bool upper = c >= 'A' && c <= 'Z';
            label.push_back(wordStart ? (upper ? c : static_cast<char>(c - 'a' + 'A'))
                                      : (upper ? static_cast<char>(c - 'A' + 'a') : c));
        } else {
            label.push_back(c);
        }
        wordStart = false;
    }
    return label;
}

// A present, non-null value of an object with a non-empty text form.
std::optional<std::string> nonEmptyText(const json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    std::string text = MemoryRepository::valueText(*found);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Compact JSON with sorted keys and "/" escaped as "\/".
std::string listItemJson(const json& value) {
    std::string text = writeJsonCompact(value);
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') {
            escaped += "\\/";
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> found;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(text, i);
        if (isWhiteSpace(c)) {
            if (!current.empty()) {
                found.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.append(text.substr(start, i - start));
        }
    }
    if (!current.empty()) {
        found.push_back(std::move(current));
    }
    return found;
}

std::string foldedForSearch(std::string_view text) {
    return nfcNormalized(caseFolded(text));
}

} // namespace

std::string AgentRunner::clippedText(std::string_view text, std::int64_t limit) {
    const std::string whole = trimmed(text);
    const auto maxCount = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (graphemeCount(whole) <= maxCount) {
        return whole;
    }
    const std::size_t keep = limit < 1 ? 0 : maxCount - 1;
    return trimmed(graphemePrefix(whole, keep)) + "\u2026";
}

std::string AgentRunner::formatEventHit(const RawEvent& event) {
    std::vector<std::string> lines;
    std::string head =
        "[" + std::string(graphemePrefix(event.occurredAt, 10)) + "] (" + event.appName + ") " + event.title;
    if (!event.category.empty()) {
        head += " <" + event.category + ">";
    }
    lines.push_back(std::move(head));
    if (event.criticalData.is_object()) {
        std::vector<std::string> entries;
        for (const auto& [key, value] : event.criticalData.items()) {
            if (!value.is_null()) {
                entries.push_back(key + ": " + MemoryRepository::valueText(value));
            }
        }
        if (!entries.empty()) {
            lines.push_back("  " + joined(entries, ", "));
        }
    }
    for (const char* key : {"summary", "content", "text", "description"}) {
        if (const auto content = nonEmptyText(event.largeData, key)) {
            lines.push_back("  Content: " + *content);
            break;
        }
    }
    for (const char* key : {"selected_text", "copied_text"}) {
        if (const auto content = nonEmptyText(event.largeData, key)) {
            lines.push_back("  " + labelOfKey(key) + ": " + *content);
        }
    }
    return joined(lines, "\n");
}

std::string AgentRunner::formatEntityHit(const Entity& entity) {
    std::vector<std::string> lines{"[" + entity.type + "] " + entity.name};
    if (!entity.description.empty()) {
        lines.push_back("  " + entity.description);
    }
    if (!entity.aliases.empty()) {
        lines.push_back("  Also known as: " + joined(entity.aliases, ", "));
    }
    return joined(lines, "\n");
}

std::string AgentRunner::formatMeetingNote(const MeetingNote& note) {
    std::vector<std::string> lines{"[" + std::string(graphemePrefix(note.startedAt, 10)) + "] " +
                                   note.title.value_or("Untitled meeting") + " (meeting_id: " + note.id +
                                   ")"};
    lines.push_back("  Summary: " + clippedText(note.summary, 900));
    static const std::pair<const char*, const char*> fields[] = {{"decisions", "Decisions"},
                                                                 {"action_items", "Action items"},
                                                                 {"deadlines", "Deadlines"},
                                                                 {"open_questions", "Open questions"}};
    for (const auto& [key, label] : fields) {
        const json* value = nullptr;
        if (note.structured.is_object()) {
            if (const auto found = note.structured.find(key); found != note.structured.end()) {
                value = &*found;
            }
        }
        if (auto line = listFieldLines(label, value, 4)) {
            lines.push_back(std::move(*line));
        }
    }
    return joined(lines, "\n");
}

std::optional<std::string> AgentRunner::listFieldLines(std::string_view label, const json* value,
                                                       std::size_t maxItems) {
    if (value == nullptr || value->is_null() || (value->is_array() && value->empty())) {
        return std::nullopt;
    }
    const json list = value->is_array() ? *value : json::array({*value});
    std::vector<std::string> items;
    for (std::size_t i = 0; i < list.size() && i < maxItems; ++i) {
        const json& item = list[i];
        const std::string text =
            item.is_object() || item.is_array() ? listItemJson(item) : MemoryRepository::valueText(item);
        items.push_back(clippedText(text, 160));
    }
    if (list.size() > maxItems) {
        items.push_back(clippedText("+" + std::to_string(list.size() - maxItems) + " more", 160));
    }
    return "  " + std::string(label) + ": " + joined(items, "; ");
}

bool AgentRunner::attachmentTextMatches(std::string_view query, std::string_view text) {
    const std::string needle = trimmed(query);
    if (needle.empty()) {
        return true;
    }
    const std::string haystack = foldedForSearch(text);
    if (haystack.find(foldedForSearch(needle)) != std::string::npos) {
        return true;
    }
    bool anyLongWord = false;
    for (const std::string& word : words(needle)) {
        if (graphemeCount(word) < 3) {
            continue;
        }
        anyLongWord = true;
        if (haystack.find(foldedForSearch(word)) != std::string::npos) {
            return true;
        }
    }
    return !anyLongWord;
}

} // namespace kelvor
