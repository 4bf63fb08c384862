#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace kelvor {

// The scheduling class of a model call; the integer value is the inference
// lock's key and orders the priorities.
enum class InferencePriority : std::int64_t { background = 0, interactive = 10 };

constexpr std::int64_t rawValue(InferencePriority p) noexcept {
    return static_cast<std::int64_t>(p);
}

constexpr std::optional<InferencePriority> inferencePriorityFromRaw(std::int64_t value) noexcept {
    switch (value) {
    case 0:
        return InferencePriority::background;
    case 10:
        return InferencePriority::interactive;
    default:
        return std::nullopt;
    }
}

} // namespace kelvor
