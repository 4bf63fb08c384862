#include "memory/MeetingActivityProbe.h"

#include "inference/ChatTimestamp.h"
#include "repository/MemoryRepository.h"
#include "runtime/Log.h"

namespace kelvor {

MeetingActivityProbe::MeetingActivityProbe(std::shared_ptr<MemoryRepository> repository,
                                           std::shared_ptr<const WallClock> clock,
                                           std::chrono::seconds staleAfter)
    : repository_(std::move(repository)), clock_(std::move(clock)), staleAfter_(staleAfter) {}

bool MeetingActivityProbe::operator()() {
    std::vector<MeetingPipeline> pipelines;
    try {
        pipelines = repository_->activeMeetingPipelines();
    } catch (const std::exception&) {
        return false;
    }
    const WallClock::TimePoint now = clock_->now();
    bool active = false;
    for (const MeetingPipeline& pipeline : pipelines) {
        const auto updated = ChatTimestamp::parse(pipeline.updatedAt);
        // An unreadable time cannot prove the pipeline stale: it counts.
        if (!updated || now - *updated <= staleAfter_) {
            active = true;
            continue;
        }
        const std::lock_guard lock(mutex_);
        if (reportedStale_.insert(pipeline.id).second) {
            Log::category("scheduler")
                ->warn("meeting pipeline {} has been '{}' since {}; background jobs no longer wait for it",
                       pipeline.id, pipeline.status, pipeline.updatedAt);
        }
    }
    return active;
}

} // namespace kelvor
