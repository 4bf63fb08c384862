#include "capture/recorder/AccessibilityCaptureSession.h"

#include "capture/config/PlatformAliases.h"
#include "capture/recorder/AccessibilityCaptureError.h"
#include "capture/trust/AccessibilityTrust.h"
#include "runtime/Log.h"

namespace kelvor {

std::string AccessibilityCaptureState::description() const {
    switch (which) {
    case Case::failed:
        return "failed: " + message;
    case Case::stopped:
        return "stopped";
    case Case::starting:
        return "starting";
    case Case::running:
        return "running";
    case Case::stopping:
        return "stopping";
    case Case::permissionMissing:
        return "permissionMissing";
    }
    return "stopped";
}

// Marks a start or stop in progress for its scope; waits for one already running.
class AccessibilityCaptureSession::Operation {
public:
    explicit Operation(AccessibilityCaptureSession& session) : session_(session) {
        std::unique_lock lock(session_.mutex_);
        session_.operationEnded_.wait(lock, [&] { return !session_.operationRunning_; });
        session_.operationRunning_ = true;
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation() {
        {
            const std::lock_guard lock(session_.mutex_);
            session_.operationRunning_ = false;
        }
        session_.operationEnded_.notify_all();
    }

private:
    AccessibilityCaptureSession& session_;
};

AccessibilityCaptureSession::AccessibilityCaptureSession(std::shared_ptr<MemoryEventQueue> memoryService,
                                                         std::filesystem::path configURL,
                                                         std::filesystem::path exclusionsURL,
                                                         Dependencies dependencies)
    : memoryService_(std::move(memoryService)),
      configURL_(std::move(configURL)),
      exclusionsURL_(std::move(exclusionsURL)),
      dependencies_(std::move(dependencies)) {
    if (!dependencies_.timers) {
        dependencies_.timers = std::make_shared<TimerQueue>();
        dependencies_.timers->start();
    }
    if (!dependencies_.wallClock) {
        dependencies_.wallClock = systemWallClock();
    }
}

AccessibilityCaptureSession::~AccessibilityCaptureSession() {
    stop();
}

AccessibilityCaptureConfig
AccessibilityCaptureSession::runningConfig(const TrackingExclusions& exclusions) const {
    return TrackingExclusions::merge(
        exclusions.apps, exclusions.websites,
        PlatformAliases::withPasswordManagersBlocked(AccessibilityCaptureConfig::load(configURL_)));
}

void AccessibilityCaptureSession::start() {
    const Operation operation(*this);
    {
        const std::lock_guard lock(mutex_);
        if (manager_) {
            throw AccessibilityCaptureError(AccessibilityCaptureError::Case::alreadyRunning);
        }
    }
    setState(AccessibilityCaptureState::of(AccessibilityCaptureState::Case::starting));
    if (!AccessibilityTrust::isTrusted(*dependencies_.api)) {
        setState(AccessibilityCaptureState::of(AccessibilityCaptureState::Case::permissionMissing));
        throw AccessibilityCaptureError(AccessibilityCaptureError::Case::permissionNotGranted);
    }
    AccessibilityCaptureConfig config;
    try {
        config = AccessibilityCaptureConfig::load(configURL_);
        const TrackingExclusions exclusions = TrackingExclusions::load(exclusionsURL_);
        config = TrackingExclusions::merge(exclusions.apps, exclusions.websites,
                                           PlatformAliases::withPasswordManagersBlocked(std::move(config)));
    } catch (...) {
        setState(AccessibilityCaptureState::failed(settingsFailureMessage));
        throw;
    }
    auto recorder =
        std::make_shared<AccessibilityEventRecorder>(memoryService_, config.min_text_chars_to_emit);
    auto manager = SessionManager::create(
        config, [recorder](const CapturePayload& payload) { recorder->handle(payload); },
        SessionManager::Dependencies{dependencies_.api, dependencies_.timers, dependencies_.wallClock});
    manager->start();
    {
        const std::lock_guard lock(mutex_);
        recorder_ = std::move(recorder);
        manager_ = std::move(manager);
    }
    setState(AccessibilityCaptureState::of(AccessibilityCaptureState::Case::running));
}

void AccessibilityCaptureSession::stop() {
    const Operation operation(*this);
    std::shared_ptr<SessionManager> manager;
    {
        const std::lock_guard lock(mutex_);
        manager = manager_;
    }
    if (!manager) {
        setState(AccessibilityCaptureState::of(AccessibilityCaptureState::Case::stopped));
        return;
    }
    setState(AccessibilityCaptureState::of(AccessibilityCaptureState::Case::stopping));
    manager->queue().runSync([&] { manager->stop("capture_stopped"); });
    std::shared_ptr<AccessibilityEventRecorder> recorder;
    {
        const std::lock_guard lock(mutex_);
        manager_.reset();
        recorder = recorder_;
    }
    manager.reset();
    if (recorder) {
        recorder->waitForPendingRecords();
    }
    {
        const std::lock_guard lock(mutex_);
        recorder_.reset();
    }
    setState(AccessibilityCaptureState::of(AccessibilityCaptureState::Case::stopped));
}

void AccessibilityCaptureSession::setState(const AccessibilityCaptureState& state) {
    std::function<void(const AccessibilityCaptureState&)> onStateChange;
    {
        const std::lock_guard lock(mutex_);
        if (state_ == state) {
            return;
        }
        state_ = state;
        onStateChange = onStateChange_;
    }
    Log::category("accessibility.capture")->info("capture state: {}", state.description());
    if (onStateChange) {
        onStateChange(state);
    }
}

AccessibilityCaptureState AccessibilityCaptureSession::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

bool AccessibilityCaptureSession::isRunning() const {
    return state().which == AccessibilityCaptureState::Case::running;
}

void AccessibilityCaptureSession::setOnStateChange(
    std::function<void(const AccessibilityCaptureState&)> onStateChange) {
    const std::lock_guard lock(mutex_);
    onStateChange_ = std::move(onStateChange);
}

TrackingExclusions AccessibilityCaptureSession::loadExclusions() const {
    return TrackingExclusions::load(exclusionsURL_);
}

void AccessibilityCaptureSession::updateExclusions(const std::vector<ExcludedApp>& apps,
                                                   const std::vector<ExcludedWebsite>& websites) {
    // Not between a start's read of the file and its manager going live,
    // where the saved lists would miss the running configuration.
    const Operation operation(*this);
    const TrackingExclusions exclusions = TrackingExclusions::make(apps, websites);
    TrackingExclusions::save(exclusionsURL_, exclusions.apps, exclusions.websites);
    std::shared_ptr<SessionManager> manager;
    {
        const std::lock_guard lock(mutex_);
        manager = manager_;
    }
    if (manager) {
        manager->updateConfig(runningConfig(exclusions));
    }
}

std::shared_ptr<AccessibilityEventRecorder> AccessibilityCaptureSession::recorder() const {
    const std::lock_guard lock(mutex_);
    return recorder_;
}

std::shared_ptr<SessionManager> AccessibilityCaptureSession::manager() const {
    const std::lock_guard lock(mutex_);
    return manager_;
}

} // namespace kelvor
