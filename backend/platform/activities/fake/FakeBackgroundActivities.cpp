#include "platform/activities/fake/FakeBackgroundActivities.h"

namespace kelvor {

void FakeBackgroundActivities::registerActivity(const std::string& identifier,
                                                const ActivityCriteria& criteria, ActivityHandler handler) {
    const std::lock_guard lock(mutex_);
    activities_[identifier] = {criteria, std::move(handler)};
    ++registrations_[identifier];
}

bool FakeBackgroundActivities::setState(const std::shared_ptr<BackgroundActivity>& activity,
                                        ActivityState state) {
    const std::lock_guard lock(mutex_);
    states_.emplace_back(activity->identifier(), state);
    changed_.notify_all();
    return true;
}

void FakeBackgroundActivities::unregister(const std::string& identifier) {
    const std::lock_guard lock(mutex_);
    activities_.erase(identifier);
}

bool FakeBackgroundActivities::fire(const std::string& identifier) {
    ActivityHandler handler;
    {
        const std::lock_guard lock(mutex_);
        const auto found = activities_.find(identifier);
        if (found == activities_.end()) {
            return false;
        }
        handler = found->second.second;
    }
    handler(std::make_shared<BackgroundActivity>(identifier));
    return true;
}

std::map<std::string, ActivityCriteria> FakeBackgroundActivities::registered() const {
    const std::lock_guard lock(mutex_);
    std::map<std::string, ActivityCriteria> out;
    for (const auto& [identifier, entry] : activities_) {
        out.emplace(identifier, entry.first);
    }
    return out;
}

std::size_t FakeBackgroundActivities::registrationCount(const std::string& identifier) const {
    const std::lock_guard lock(mutex_);
    const auto found = registrations_.find(identifier);
    return found == registrations_.end() ? 0 : found->second;
}

std::vector<std::pair<std::string, ActivityState>> FakeBackgroundActivities::states() const {
    const std::lock_guard lock(mutex_);
    return states_;
}

void FakeBackgroundActivities::awaitStates(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return states_.size() >= count; });
}

} // namespace kelvor
