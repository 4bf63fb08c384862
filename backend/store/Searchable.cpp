#include "store/Searchable.h"

#include "util/Regex.h"
#include "util/Text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvor {

namespace {

constexpr std::array<std::string_view, 15> skipKeys = {
    "id",        "uuid",   "guid", "occurred_at", "created_at", "updated_at",      "timestamp", "ts",
    "embedding", "vector", "hash", "checksum",    "etag",       "reference_score", "version",
};

bool isSkipKey(std::string_view key) {
    const std::string lowered = lowercased(key);
    for (const std::string_view skip : skipKeys) {
        if (lowered == skip) {
            return true;
        }
    }
    return false;
}

const Regex& isoDatePattern() {
    static const Regex pattern(
        R"(^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2})?)?(\.\d+)?(Z|[+\-]\d{2}:?\d{2})?$)");
    return pattern;
}

const Regex& uuidPattern() {
    static const Regex pattern(
        R"(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$)");
    return pattern;
}

std::string numberText(double value) {
    // Integral values inside [-2^63, 2^63) read as integers, whatever the JSON text wrote.
    constexpr double limit = 9223372036854775808.0;
    if (std::trunc(value) == value && value >= -limit && value < limit) {
        return std::to_string(static_cast<std::int64_t>(value));
    }
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general);
    return {buffer.data(), result.ptr};
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

} // namespace

void appendSearchableValues(const nlohmann::json& value, std::vector<std::string>& lines, int depth) {
    if (depth > searchableDepthLimit) {
        return;
    }
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        lines.push_back(std::to_string(value.get<std::int64_t>()));
        return;
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        lines.push_back(number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? std::to_string(number)
                            : numberText(static_cast<double>(number)));
        return;
    }
    case nlohmann::json::value_t::number_float:
        lines.push_back(numberText(value.get<double>()));
        return;
    case nlohmann::json::value_t::string: {
        std::string text = trimmed(value.get_ref<const std::string&>());
        if (text.empty() || isoDatePattern().matches(text) || uuidPattern().matches(text)) {
            return;
        }
        lines.push_back(std::move(text));
        return;
    }
    case nlohmann::json::value_t::object:
        for (const auto& [key, member] : value.items()) {
            if (!isSkipKey(key)) {
                appendSearchableValues(member, lines, depth + 1);
            }
        }
        return;
    case nlohmann::json::value_t::array:
        for (const auto& element : value) {
            appendSearchableValues(element, lines, depth + 1);
        }
        return;
    default: // null, boolean, binary, discarded
        return;
    }
}

std::string searchableText(std::string_view head1, std::string_view head2,
                           const std::vector<std::string>& extras,
                           const std::optional<std::string>& optionalText, const nlohmann::json& object) {
    std::vector<std::string> lines;
    if (!head1.empty()) {
        lines.emplace_back(head1);
    }
    if (!head2.empty()) {
        lines.emplace_back(head2);
    }
    for (const std::string& extra : extras) {
        std::string text = trimmed(extra);
        if (!text.empty()) {
            lines.push_back(std::move(text));
        }
    }
    if (optionalText && !optionalText->empty()) {
        lines.push_back(*optionalText);
    }
    appendSearchableValues(object, lines, 0);
    return joinLines(lines);
}

std::string entitySearchableText(std::string_view type, std::string_view name,
                                 const std::vector<std::string>& aliases, const std::string& description,
                                 const nlohmann::json& metadata) {
    return searchableText(type, name, aliases, description, metadata);
}

std::string eventSearchableText(std::string_view appName, std::string_view title, std::string_view category,
                                const nlohmann::json& criticalData, const nlohmann::json& largeData) {
    std::vector<std::string> lines;
    for (const std::string_view head : {appName, title, category}) {
        if (!head.empty()) {
            lines.emplace_back(head);
        }
    }
    appendSearchableValues(criticalData, lines, 0);
    appendSearchableValues(largeData, lines, 0);
    return joinLines(lines);
}

} // namespace kelvor
