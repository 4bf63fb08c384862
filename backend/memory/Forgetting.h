#pragma once

#include <cstdint>

namespace kelvor {

class MemoryRepository;

struct ForgettingSweepResult {
    std::int64_t deletedEvents = 0;
    std::int64_t deletedEntities = 0;
    friend bool operator==(const ForgettingSweepResult&, const ForgettingSweepResult&) = default;
};

struct IncubationReaperResult {
    std::int64_t deletedEntities = 0;
    friend bool operator==(const IncubationReaperResult&, const IncubationReaperResult&) = default;
};

// What is rarely retrieved fades: reference scores decay weekly by their
// half-life and the items below a threshold drawn from the total are evicted;
// entities that stay unconfirmed are reaped.
struct Forgetting {
    static constexpr double sweepIntervalDays = 7.0;
    static constexpr double eventHalfLifeDays = 35.0;
    static constexpr double entityHalfLifeDays = 45.0;
    static constexpr double evictionThresholdCap = 0.6;
    static constexpr double seedScore = 1.0;
    static constexpr std::int64_t minimumRetrievals = 50;
    static constexpr double eventEvictionFraction = 0.02;
    static constexpr double entityEvictionFraction = 0.05;

    // 0.5 raised to (sweep interval / half-life).
    static double decayFactor(double halfLifeDays);

    // Events, then entities; an error in the first leaves the second undone.
    static ForgettingSweepResult runWeeklySweep(MemoryRepository& repository);
    static IncubationReaperResult reapIncubatingEntities(MemoryRepository& repository);
};

} // namespace kelvor
