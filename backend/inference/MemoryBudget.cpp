#include "inference/MemoryBudget.h"

#include "platform/system/PhysicalMemory.h"

#include <cmath>
#include <limits>

namespace kelvor {

MemoryBudget memoryBudget(std::optional<double> fraction, std::uint64_t physicalBytes) {
    double used = fraction.value_or(0.8);
    if (used > 0.95) {
        used = 0.95;
    }
    if (!(used >= 0.1)) { // also catches NaN
        used = 0.1;
    }
    const double product = std::trunc(used * static_cast<double>(physicalBytes));
    constexpr double ceiling = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t bytes =
        product >= ceiling ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(product);
    return MemoryBudget{physicalBytes, used, bytes};
}

MemoryBudget memoryBudget(std::optional<double> fraction) {
    return memoryBudget(fraction, physicalMemoryBytes());
}

} // namespace kelvor
