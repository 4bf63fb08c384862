#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelvor {

// What a repeating background activity asks for (seconds).
struct ActivityCriteria {
    std::int64_t interval = 0;
    std::int64_t gracePeriod = 0;
    std::string priority = "maintenance";
    bool allowBattery = true;
    bool repeating = true;
};

// How a run of an activity ended, as the handler reports it (the system
// service's codes are kept).
enum class ActivityState : int { deferred = 3, done = 5 };

// One run of a registered activity, handed to its handler.
class BackgroundActivity {
public:
    explicit BackgroundActivity(std::string identifier) : identifier_(std::move(identifier)) {}
    [[nodiscard]] const std::string& identifier() const noexcept { return identifier_; }

private:
    std::string identifier_;
};

using ActivityHandler = std::function<void(const std::shared_ptr<BackgroundActivity>&)>;

// The service that runs the app's repeating maintenance: an activity is due
// an interval after its last completed run; a deferred run is offered again
// later. Handlers are called on the service's own thread and must return
// quickly; a run ends when its state is set. Implementations are thread-safe.
class BackgroundActivityRegistry {
public:
    virtual ~BackgroundActivityRegistry() = default;
    // Registering an identifier again replaces the earlier registration.
    virtual void registerActivity(const std::string& identifier, const ActivityCriteria& criteria,
                                  ActivityHandler handler) = 0;
    // False when the run is not known (its activity unregistered meanwhile).
    virtual bool setState(const std::shared_ptr<BackgroundActivity>& activity, ActivityState state) = 0;
    virtual void unregister(const std::string& identifier) = 0;
};

} // namespace kelvor
