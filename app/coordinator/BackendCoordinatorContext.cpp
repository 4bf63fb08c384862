#include "capture/recorder/AccessibilityCaptureError.h"
#include "capture/trust/AccessibilityTrust.h"
#include "coordinator/BackendCoordinator.h"
#include "platform/Preferences.h"
#include "runtime/Log.h"

namespace kelvor::app {

bool BackendCoordinator::storedContextCollectionEnabled(const Preferences& preferences) {
    return preferences.boolValue(Preferences::contextCollectionEnabledKey).value_or(true);
}

void BackendCoordinator::setContextCollectionEnabled(bool enabled) {
    contextCollectionEnabled_ = enabled;
    emit contextCollectionEnabledChanged();
}

ContextCollectionStatus BackendCoordinator::contextCollectionStatus() const {
    return ContextCollectionStatus::derive(contextCollectionEnabled_, captureState_, accessibilityTrusted_);
}

void BackendCoordinator::applyContextCollection(CaptureAsk ask) {
    const std::shared_ptr<AccessibilityCaptureSession> capture = screenCapture();
    if (!capture) {
        return;
    }
    const bool enabled = contextCollectionEnabled_;
    // One queue, so the switches act in the order they were made; each reads
    // the session's state when it runs.
    captureQueue_.start([capture, enabled, ask] {
        const AccessibilityCaptureState::Case state = capture->state().which;
        const bool running = state == AccessibilityCaptureState::Case::running;
        const bool asked = state != AccessibilityCaptureState::Case::stopped;
        if (enabled && !running && (ask == CaptureAsk::always || !asked)) {
            try {
                capture->start();
            } catch (const AccessibilityCaptureError& error) {
                if (error.which() == AccessibilityCaptureError::Case::permissionNotGranted) {
                    Log::category("context_collection")
                        ->info("screen capture not started: accessibility permission missing");
                } else {
                    Log::category("context_collection")->error("screen capture start failed");
                }
            } catch (...) {
                Log::category("context_collection")->error("screen capture start failed");
            }
        } else if (!enabled && running) {
            capture->stop();
        }
    });
}

void BackendCoordinator::requestAccessibilityPermission(std::function<void(bool trusted)> done) {
    // Linux has no system-wide grant: the user's opt-in here is what lets the
    // accessibility layer read the screen, and asking enables the bus.
    env_.preferences->setBool(Preferences::accessibilityOptInKey, true);
    const std::shared_ptr<AccessibilityAPI> api = env_.accessibility;
    const std::shared_ptr<AccessibilityTrustMonitor> monitor = accessibilityTrustMonitor_;
    const QPointer<QObject> self(this);
    pool().start([api, monitor, self, done = std::move(done)]() mutable {
        bool trusted = true;
        try {
            AccessibilityTrust::requireTrust(*api, true);
        } catch (...) {
            // Not trusted yet: the grant watch reports it once it is.
            trusted = false;
        }
        monitor->startGrantWatch();
        if (done) {
            BackendCall::post(self, [done = std::move(done), trusted] { done(trusted); });
        }
    });
}

void BackendCoordinator::handleCaptureStateChange(const AccessibilityCaptureState& state) {
    setCaptureState(state);
}

void BackendCoordinator::handleAccessibilityTrustChange(bool trusted) {
    setAccessibilityTrusted(trusted);
    if (trusted) {
        applyContextCollectionPreference();
    }
}

} // namespace kelvor::app
