#pragma once

#include "platform/activities/BackgroundActivities.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace kelvor {

// Records registrations and states; tests run an activity with fire().
class FakeBackgroundActivities final : public BackgroundActivityRegistry {
public:
    void registerActivity(const std::string& identifier, const ActivityCriteria& criteria,
                          ActivityHandler handler) override;
    bool setState(const std::shared_ptr<BackgroundActivity>& activity, ActivityState state) override;
    void unregister(const std::string& identifier) override;

    // Calls the registered handler with a new run; false when not registered.
    bool fire(const std::string& identifier);

    [[nodiscard]] std::map<std::string, ActivityCriteria> registered() const;
    [[nodiscard]] std::size_t registrationCount(const std::string& identifier) const;
    [[nodiscard]] std::vector<std::pair<std::string, ActivityState>> states() const;
    // Blocks until `count` states have been set.
    void awaitStates(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::pair<ActivityCriteria, ActivityHandler>> activities_;
    std::map<std::string, std::size_t> registrations_;
    std::vector<std::pair<std::string, ActivityState>> states_;
};

} // namespace kelvor
