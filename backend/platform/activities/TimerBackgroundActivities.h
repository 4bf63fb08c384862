#pragma once

#include "platform/activities/BackgroundActivities.h"
#include "runtime/TimerQueue.h"
#include "util/WallClock.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace kelvor {

// Background activities on in-process timers. The time of each activity's
// last completed run (or of its first registration), in Unix seconds, is kept
// in a small JSON file, written atomically with mode 0600, so a weekly job still runs a week
// after its last run across restarts. A deferred run is offered again after
// the retry delay (or its interval, when shorter). Thread-safe; its owner
// stops the timer queue (or unregisters every activity) before destroying it,
// so no handler runs during destruction.
class TimerBackgroundActivities final : public BackgroundActivityRegistry {
public:
    static constexpr std::chrono::seconds deferRetryDelay{300};

    TimerBackgroundActivities(std::shared_ptr<TimerQueue> timers, std::shared_ptr<const WallClock> wallClock,
                              std::filesystem::path stateFile);
    ~TimerBackgroundActivities() override;

    void registerActivity(const std::string& identifier, const ActivityCriteria& criteria,
                          ActivityHandler handler) override;
    bool setState(const std::shared_ptr<BackgroundActivity>& activity, ActivityState state) override;
    void unregister(const std::string& identifier) override;

    // The stored last-run time of an activity (diagnostics, tests).
    [[nodiscard]] std::optional<WallClock::TimePoint> lastRun(const std::string& identifier) const;

private:
    struct Entry {
        ActivityCriteria criteria;
        ActivityHandler handler;
        std::optional<TimerQueue::TimerID> timer;
        std::shared_ptr<BackgroundActivity> running;
    };

    void scheduleLocked(const std::string& identifier, Entry& entry, Clock::Duration delay);
    void fire(const std::string& identifier);
    void loadLocked();
    void saveLocked();

    const std::shared_ptr<TimerQueue> timers_;
    const std::shared_ptr<const WallClock> wallClock_;
    const std::filesystem::path stateFile_;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;                 // guarded by mutex_
    std::map<std::string, WallClock::TimePoint> lastRuns_; // guarded by mutex_
    bool loaded_ = false;                                  // guarded by mutex_
};

} // namespace kelvor
