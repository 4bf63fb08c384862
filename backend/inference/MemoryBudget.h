#pragma once

#include <cstdint>
#include <optional>

namespace kelvor {

// The share of the machine's memory the model framework may use.
struct MemoryBudget {
    std::uint64_t physicalBytes = 0;
    double fraction = 0;
    std::int64_t bytes = 0;

    friend bool operator==(const MemoryBudget&, const MemoryBudget&) = default;
};

// The cache limit the model runtime sets next to the budget (512 MiB).
inline constexpr std::int64_t modelCacheLimitBytes = 536870912;

// An absent fraction is 0.8; the fraction is clamped to 0.1 … 0.95 (not a
// number becomes 0.1); the budget is fraction × physical memory, truncated.
[[nodiscard]] MemoryBudget memoryBudget(std::optional<double> fraction, std::uint64_t physicalBytes);
// The same over physicalMemoryBytes().
[[nodiscard]] MemoryBudget memoryBudget(std::optional<double> fraction = std::nullopt);

} // namespace kelvor
