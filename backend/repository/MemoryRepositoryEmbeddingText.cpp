#include "repository/MemoryRepository.h"
#include "util/Json.h"
#include "util/Text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvor {

namespace {

std::string shortestDouble(double value) {
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string();
}

std::string numberText(double value) {
    if (!std::isfinite(value)) {
        return {};
    }
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(value));
    }
    return shortestDouble(value);
}

} // namespace

std::string MemoryRepository::valueText(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::string:
        return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::number_integer: {
        const auto integer = value.get<std::int64_t>();
        // |x| < 10^15; written without std::abs so INT64_MIN cannot overflow.
        if (integer > -1'000'000'000'000'000 && integer < 1'000'000'000'000'000) {
            return std::to_string(integer);
        }
        return shortestDouble(static_cast<double>(integer));
    }
    case nlohmann::json::value_t::number_unsigned: {
        const auto integer = value.get<std::uint64_t>();
        if (integer < 1'000'000'000'000'000) {
            return std::to_string(integer);
        }
        return shortestDouble(static_cast<double>(integer));
    }
    case nlohmann::json::value_t::number_float:
        return numberText(value.get<double>());
    case nlohmann::json::value_t::object:
        return writeJsonCompact(value);
    case nlohmann::json::value_t::array:
        return writeJsonCompact(value);
    default:
        return {};
    }
}

std::string MemoryRepository::eventEmbeddingText(const std::string& appName, const std::string& title,
                                                 const nlohmann::json& criticalData,
                                                 const nlohmann::json& largeData) {
    std::vector<std::string> critical;
    if (criticalData.is_object()) {
        for (const auto& [key, value] : criticalData.items()) {
            critical.push_back(key + ":" + valueText(value));
        }
    }
    std::string content;
    if (largeData.is_object()) {
        for (const char* key : {"summary", "content", "text", "description"}) {
            const auto it = largeData.find(key);
            if (it != largeData.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                content = it->get<std::string>();
                break;
            }
        }
    }
    std::vector<std::string> lines = {"app: " + appName, "title: " + title};
    if (!critical.empty()) {
        lines.push_back(joined(critical, " "));
    }
    if (!content.empty()) {
        lines.push_back(content);
    }
    return joined(lines, "\n");
}

std::string MemoryRepository::entityEmbeddingText(const std::string& type, const std::string& name,
                                                  const std::string& description,
                                                  const std::vector<std::string>& aliases) {
    std::vector<std::string> lines = {"type: " + type, "name: " + name};
    if (!aliases.empty()) {
        lines.push_back("aliases: " + joined(aliases, " "));
    }
    if (!description.empty()) {
        lines.push_back("description: " + description);
    }
    return joined(lines, "\n");
}

std::string MemoryRepository::meetingNoteEmbeddingText(const std::string& summary,
                                                       const nlohmann::json& structured) {
    return trimmed(summary + "\n" + writeJsonCompact(structured));
}

Blob MemoryRepository::embeddingBlob(std::span<const float> vector) {
    Blob blob;
    blob.reserve(vector.size() * sizeof(float));
    for (const float value : vector) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            blob.push_back(static_cast<std::uint8_t>((bits >> shift) & 0xFFU));
        }
    }
    return blob;
}

} // namespace kelvor
