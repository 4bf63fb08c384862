#pragma once

#include "platform/accessibility/AccessibilityAPI.h"
#include "runtime/TimerQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvor {

// Whether the process may read other applications. On Linux that means the
// accessibility bus is reachable and enabled and the user has opted in.
namespace AccessibilityTrust {
bool isTrusted(AccessibilityAPI& api);
// Returns when trusted; otherwise (after asking the system to let the user
// grant it, when `prompt` is true) throws
// AccessibilityCaptureError::permissionNotGranted.
void requireTrust(AccessibilityAPI& api, bool prompt);
} // namespace AccessibilityTrust

// Notices changes of the permission: on every application activation while
// started, and every second for up to 180 s after the user was sent to grant
// it. A monitor: thread-safe; onChange is called outside the lock with each
// new value. Ticks run on the given timer queue and hold the monitor weakly.
class AccessibilityTrustMonitor : public std::enable_shared_from_this<AccessibilityTrustMonitor> {
public:
    static constexpr std::chrono::seconds grantWatchLength{180};
    static constexpr std::chrono::seconds grantWatchInterval{1};

    // Reads the current permission; watches nothing yet.
    static std::shared_ptr<AccessibilityTrustMonitor> create(std::shared_ptr<AccessibilityAPI> api,
                                                             std::shared_ptr<TimerQueue> timers);
    ~AccessibilityTrustMonitor();
    AccessibilityTrustMonitor(const AccessibilityTrustMonitor&) = delete;
    AccessibilityTrustMonitor& operator=(const AccessibilityTrustMonitor&) = delete;

    // Begins watching activation and refreshes once; a second call does nothing.
    void start();
    // The application became active (the app forwards its activation).
    void applicationDidBecomeActive();
    // Begins, or extends to 180 s from now, the one-second polling.
    void startGrantWatch();
    // Ends activation watching and any grant watch.
    void stop();

    [[nodiscard]] bool isTrusted() const;
    [[nodiscard]] bool isWatchingActivation() const;
    [[nodiscard]] bool isGrantWatchRunning() const;
    void setOnChange(std::function<void(bool)> onChange);

private:
    AccessibilityTrustMonitor(std::shared_ptr<AccessibilityAPI> api, std::shared_ptr<TimerQueue> timers);
    void refresh();
    void tick();
    void stopGrantWatchLocked();

    const std::shared_ptr<AccessibilityAPI> api_;
    const std::shared_ptr<TimerQueue> timers_;
    mutable std::mutex mutex_;
    bool isTrusted_;
    std::function<void(bool)> onChange_;
    bool watchingActivation_ = false;
    std::optional<TimerQueue::TimerID> grantWatchTimer_;
    std::optional<Clock::TimePoint> grantWatchDeadline_;
};

} // namespace kelvor
