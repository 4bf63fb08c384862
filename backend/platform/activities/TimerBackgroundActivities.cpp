#include "platform/activities/TimerBackgroundActivities.h"

#include "runtime/Log.h"
#include "util/Files.h"
#include "util/Json.h"

namespace kelvor {

namespace {

auto activityLog() {
    return Log::category("scheduler");
}

} // namespace

TimerBackgroundActivities::TimerBackgroundActivities(std::shared_ptr<TimerQueue> timers,
                                                     std::shared_ptr<const WallClock> wallClock,
                                                     std::filesystem::path stateFile)
    : timers_(std::move(timers)), wallClock_(std::move(wallClock)), stateFile_(std::move(stateFile)) {}

TimerBackgroundActivities::~TimerBackgroundActivities() {
    const std::lock_guard lock(mutex_);
    for (auto& [identifier, entry] : entries_) {
        if (entry.timer) {
            timers_->cancel(*entry.timer);
        }
    }
}

void TimerBackgroundActivities::loadLocked() {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    if (!std::filesystem::exists(stateFile_)) {
        return;
    }
    std::string text;
    try {
        text = readWholeFile(stateFile_);
    } catch (const std::exception& error) {
        activityLog()->warn("background activity state unreadable: {}", error.what());
        return;
    }
    const auto document = readJsonObject(text);
    if (!document) {
        activityLog()->warn("background activity state unreadable; starting afresh");
        return;
    }
    for (const auto& [identifier, value] : document->items()) {
        if (value.is_number_integer()) {
            lastRuns_[identifier] = WallClock::TimePoint{std::chrono::seconds{value.get<std::int64_t>()}};
        }
    }
}

void TimerBackgroundActivities::saveLocked() {
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [identifier, time] : lastRuns_) {
        document[identifier] =
            std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    }
    try {
        writeFileAtomically(stateFile_, writeJsonPretty(document));
    } catch (const std::exception& error) {
        activityLog()->warn("background activity state not saved: {}", error.what());
    }
}

void TimerBackgroundActivities::scheduleLocked(const std::string& identifier, Entry& entry,
                                               Clock::Duration delay) {
    if (entry.timer) {
        timers_->cancel(*entry.timer);
    }
    entry.timer =
        timers_->schedule(std::max(delay, Clock::Duration::zero()), [this, identifier] { fire(identifier); });
}

void TimerBackgroundActivities::registerActivity(const std::string& identifier,
                                                 const ActivityCriteria& criteria, ActivityHandler handler) {
    const std::lock_guard lock(mutex_);
    loadLocked();
    const WallClock::TimePoint now = wallClock_->now();
    if (!lastRuns_.contains(identifier)) {
        // The first registration starts the interval, and survives restarts.
        lastRuns_[identifier] = now;
        saveLocked();
    }
    Entry& entry = entries_[identifier];
    entry.criteria = criteria;
    entry.handler = std::move(handler);
    entry.running.reset();
    const auto due = lastRuns_[identifier] + std::chrono::seconds{criteria.interval};
    scheduleLocked(identifier, entry, std::chrono::duration_cast<Clock::Duration>(due - now));
}

void TimerBackgroundActivities::fire(const std::string& identifier) {
    ActivityHandler handler;
    std::shared_ptr<BackgroundActivity> activity;
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(identifier);
        if (found == entries_.end() || found->second.running) {
            return;
        }
        found->second.timer.reset();
        activity = std::make_shared<BackgroundActivity>(identifier);
        found->second.running = activity;
        handler = found->second.handler;
    }
    try {
        handler(activity);
    } catch (const std::exception& error) {
        activityLog()->error("{}: activity handler failed: {}", identifier, error.what());
        setState(activity, ActivityState::deferred);
    }
}

bool TimerBackgroundActivities::setState(const std::shared_ptr<BackgroundActivity>& activity,
                                         ActivityState state) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(activity->identifier());
    if (found == entries_.end() || found->second.running != activity) {
        return false;
    }
    Entry& entry = found->second;
    entry.running.reset();
    const auto interval = std::chrono::seconds{entry.criteria.interval};
    if (state == ActivityState::done) {
        lastRuns_[activity->identifier()] = wallClock_->now();
        saveLocked();
        if (entry.criteria.repeating) {
            scheduleLocked(activity->identifier(), entry, interval);
        }
    } else {
        scheduleLocked(activity->identifier(), entry,
                       std::min<Clock::Duration>(interval, std::chrono::seconds{deferRetryDelay}));
    }
    return true;
}

void TimerBackgroundActivities::unregister(const std::string& identifier) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(identifier);
    if (found == entries_.end()) {
        return;
    }
    if (found->second.timer) {
        timers_->cancel(*found->second.timer);
    }
    entries_.erase(found);
}

std::optional<WallClock::TimePoint> TimerBackgroundActivities::lastRun(const std::string& identifier) const {
    const std::lock_guard lock(mutex_);
    const auto found = lastRuns_.find(identifier);
    if (found == lastRuns_.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace kelvor
