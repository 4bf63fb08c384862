#include "util/ByteCount.h"

#include <array>
#include <fmt/format.h>

namespace kelvor {

std::string formatFileByteCount(std::int64_t byteCount) {
    if (byteCount <= 0) {
        return "0 bytes";
    }
    if (byteCount == 1) {
        return "1 byte";
    }
    if (byteCount < 1000) {
        return fmt::format("{} bytes", byteCount);
    }
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr std::array<Unit, 5> units{
        {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};
    const auto value = static_cast<double>(byteCount);
    std::size_t index = 0;
    // Move up a unit when rounding would show 1000 of the current one.
    while (index + 1 < units.size() &&
           std::stod(fmt::format("{:.{}f}", value / units[index].size, units[index].decimals)) >= 1000.0) {
        ++index;
    }
    const Unit& unit = units[index];
    return fmt::format("{:.{}f} {}", value / unit.size, unit.decimals, unit.name);
}

} // namespace kelvor
