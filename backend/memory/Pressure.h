#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kelvor {

// The system's memory-pressure level, read between the stages of long
// background jobs: 1 normal, 2 warning, 4 critical. Linux has no single
// figure, so it is derived from the kernel's pressure-stall information and
// the available memory. Every failure to read reads as normal: a broken
// reading never stops a job. Thread-safe; no state besides the override.
class Pressure {
public:
    static constexpr std::int64_t normal = 1;
    static constexpr std::int64_t warning = 2;
    static constexpr std::int64_t critical = 4;

    // Where the readings come from (tests point these at fixture files).
    struct Sources {
        std::filesystem::path pressureStall = "/proc/pressure/memory";
        std::filesystem::path memoryInfo = "/proc/meminfo";
    };

    // Critical when "full avg10" ≥ 10 or MemAvailable < 5 % of MemTotal; warning
    // when "some avg10" ≥ 10 or MemAvailable < 10 %; otherwise normal. A
    // missing or unreadable source contributes nothing.
    static std::int64_t level();
    static std::int64_t level(const Sources& sources);
    static bool isCritical() { return level() > 3; }

    // Replaces the reading when set (tests); empty by default. Safe to set from
    // any thread while readings run.
    static void setOverride(std::function<std::int64_t()> override);
};

} // namespace kelvor
