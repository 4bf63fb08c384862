#pragma once

#include "util/WallClock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kelvor {

class MemoryRepository;

// Answers the scheduler gate's question "is a meeting active?": a pipeline in
// 'recording', 'stopped', 'transcribing' or 'summarizing'. A pipeline that has
// not changed for longer than `staleAfter` no longer counts (a crash or a bug
// must not hold every background job back for ever); each such pipeline is
// logged once. A failed read answers false. Thread-safe.
class MeetingActivityProbe {
public:
    MeetingActivityProbe(std::shared_ptr<MemoryRepository> repository, std::shared_ptr<const WallClock> clock,
                         std::chrono::seconds staleAfter = std::chrono::hours{24});

    bool operator()();

private:
    const std::shared_ptr<MemoryRepository> repository_;
    const std::shared_ptr<const WallClock> clock_;
    const std::chrono::seconds staleAfter_;

    std::mutex mutex_;
    std::set<std::string> reportedStale_; // guarded by mutex_
};

} // namespace kelvor
