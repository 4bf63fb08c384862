#include "memory/Forgetting.h"

#include "repository/MemoryRepository.h"

#include <cmath>

namespace kelvor {

double Forgetting::decayFactor(double halfLifeDays) {
    return std::pow(0.5, sweepIntervalDays / halfLifeDays);
}

ForgettingSweepResult Forgetting::runWeeklySweep(MemoryRepository& repository) {
    ForgettingSweepResult result;
    result.deletedEvents = repository.decayAndEvictEvents(minimumRetrievals, decayFactor(eventHalfLifeDays),
                                                          evictionThresholdCap, eventEvictionFraction);
    result.deletedEntities = repository.decayAndEvictEntities(
        minimumRetrievals, decayFactor(entityHalfLifeDays), evictionThresholdCap, entityEvictionFraction);
    return result;
}

IncubationReaperResult Forgetting::reapIncubatingEntities(MemoryRepository& repository) {
    return IncubationReaperResult{repository.reapIncubatingEntities()};
}

} // namespace kelvor
