#pragma once

#include "capture/config/AccessibilityCaptureConfig.h"
#include "capture/config/TrackingExclusions.h"
#include "capture/recorder/AccessibilityEventRecorder.h"
#include "capture/recorder/MemoryEventQueue.h"
#include "capture/session/SessionManager.h"
#include "platform/accessibility/AccessibilityAPI.h"
#include "runtime/TimerQueue.h"
#include "util/WallClock.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kelvor {

struct AccessibilityCaptureState {
    enum class Case { failed, stopped, starting, running, stopping, permissionMissing };
    Case which = Case::stopped;
    std::string message; // for `failed`: a sentence for the user

    static AccessibilityCaptureState failed(std::string message) {
        return {Case::failed, std::move(message)};
    }
    static AccessibilityCaptureState of(Case which) { return {which, {}}; }
    // The case name, and for `failed` its message.
    [[nodiscard]] std::string description() const;
    friend bool operator==(const AccessibilityCaptureState&, const AccessibilityCaptureState&) = default;
};

// The one switch of screen capture: start checks the permission, reads the
// configuration and the exclusions and runs a session manager whose closed
// sessions a recorder queues with the memory service; stop closes every
// session with "capture_stopped" and returns once their events are queued.
//
// A monitor: every method is thread-safe and blocking (the app calls it off
// its UI thread). Start and stop run one at a time; a start that arrives
// during a stop waits for the stop to end; so does an exclusions update. onStateChange is called outside
// the lock, in order, for every change. Never call start or stop from the
// accessibility queue.
class AccessibilityCaptureSession {
public:
    struct Dependencies {
        std::shared_ptr<AccessibilityAPI> api;
        // The session timers; the capture session starts its own when none is given.
        std::shared_ptr<TimerQueue> timers;
        std::shared_ptr<const WallClock> wallClock;
    };

    // The "config.json" and "exclusions.json" of the capture folder.
    AccessibilityCaptureSession(std::shared_ptr<MemoryEventQueue> memoryService,
                                std::filesystem::path configURL, std::filesystem::path exclusionsURL,
                                Dependencies dependencies);
    ~AccessibilityCaptureSession();
    AccessibilityCaptureSession(const AccessibilityCaptureSession&) = delete;
    AccessibilityCaptureSession& operator=(const AccessibilityCaptureSession&) = delete;

    // Throws AccessibilityCaptureError (alreadyRunning, permissionNotGranted)
    // or the CaptureSettingsError of an unreadable settings file.
    void start();
    void stop();

    [[nodiscard]] AccessibilityCaptureState state() const;
    [[nodiscard]] bool isRunning() const;
    void setOnStateChange(std::function<void(const AccessibilityCaptureState&)> onStateChange);

    // The stored exclusions (the file is created empty when there is none).
    // Throws CaptureSettingsError when the file cannot be read: never an
    // empty list that a later save would write over the user's own.
    [[nodiscard]] TrackingExclusions loadExclusions() const;
    // Saves the exclusions and, while running, applies them without a restart.
    // Waits for a start or stop under way, so a save right after start is
    // both kept and applied. Throws CaptureSettingsError when saving or
    // re-reading the configuration fails.
    void updateExclusions(const std::vector<ExcludedApp>& apps, const std::vector<ExcludedWebsite>& websites);

    // The recorder of the current or last run (inspection).
    [[nodiscard]] std::shared_ptr<AccessibilityEventRecorder> recorder() const;
    [[nodiscard]] std::shared_ptr<SessionManager> manager() const;

    static constexpr const char* settingsFailureMessage = "Kelvor couldn't read its capture settings.";

private:
    class Operation;

    void setState(const AccessibilityCaptureState& state);
    [[nodiscard]] AccessibilityCaptureConfig runningConfig(const TrackingExclusions& exclusions) const;

    const std::shared_ptr<MemoryEventQueue> memoryService_;
    const std::filesystem::path configURL_;
    const std::filesystem::path exclusionsURL_;
    Dependencies dependencies_;
    mutable std::mutex mutex_;
    std::condition_variable operationEnded_;
    bool operationRunning_ = false;
    std::shared_ptr<SessionManager> manager_;
    std::shared_ptr<AccessibilityEventRecorder> recorder_;
    AccessibilityCaptureState state_;
    std::function<void(const AccessibilityCaptureState&)> onStateChange_;
};

} // namespace kelvor
