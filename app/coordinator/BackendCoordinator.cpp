#include "coordinator/BackendCoordinator.h"

#include "agent/ChatService.h"
#include "capture/trust/AccessibilityTrust.h"
#include "coordinator/ModelProvisioning.h"
#include "meetings/calls/CallDetector.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/accessibility/linux/AtspiAccessibility.h"
#include "runtime/Clock.h"
#include "runtime/TimerQueue.h"

namespace kelvor::app {

namespace {

// Fills what the caller left out with the application's real pieces.
BackendCoordinator::Environment completed(BackendCoordinator::Environment env, QObject* owner) {
    if (!env.preferences) {
        env.preferences = Preferences::standard();
    }
    if (env.notifications == nullptr) {
        env.notifications = &NotificationCenter::defaultCenter();
    }
    if (env.applicationState == nullptr) {
        env.applicationState = new ApplicationState(owner);
    }
    if (env.pool == nullptr) {
        env.pool = QThreadPool::globalInstance();
    }
    if (!env.clock) {
        env.clock = Clock::steady();
    }
    if (!env.wallClock) {
        env.wallClock = systemWallClock();
    }
    if (!env.accessibility) {
        const std::shared_ptr<Preferences> preferences = env.preferences;
        AtspiAccessibility::Options options;
        options.userHasOptedIn = [preferences] {
            return preferences->boolValue(Preferences::accessibilityOptInKey).value_or(false);
        };
        env.accessibility = std::make_shared<AtspiAccessibility>(std::move(options));
    }
    if (!env.makeCaptureSession) {
        env.makeCaptureSession = [](std::shared_ptr<MemoryService> memory, const std::string& pipelineID,
                                    MeetingCaptureConfig config) {
            return std::make_shared<MeetingCaptureSession>(std::move(memory), pipelineID, std::move(config),
                                                           MeetingCaptureSession::Environment{});
        };
    }
    if (!env.models) {
        env.models = std::make_shared<WhisperModelProvisioning>();
    }
    if (!env.callPrompt) {
        env.callPrompt = std::make_shared<StandInCallPromptPanel>();
    }
    if (!env.liveNotesWidget) {
        env.liveNotesWidget = std::make_shared<StandInLiveNotesPanel>();
    }
    return env;
}

} // namespace

BackendCoordinator::BackendCoordinator(QObject* parent) : BackendCoordinator(Environment{}, parent) {}

BackendCoordinator::BackendCoordinator(Environment environment, QObject* parent)
    : QObject(parent), env_(completed(std::move(environment), this)), liveNotes_(oneEmptyBlock()) {
    if (!env_.timers) {
        ownedTimers_ = std::make_shared<TimerQueue>(env_.clock);
        ownedTimers_->start();
        env_.timers = ownedTimers_;
    }
    captureQueue_.setMaxThreadCount(1);
    contextCollectionEnabled_ = storedContextCollectionEnabled(*env_.preferences);
    accessibilityTrustMonitor_ = AccessibilityTrustMonitor::create(env_.accessibility, env_.timers);
    accessibilityTrusted_ = accessibilityTrustMonitor_->isTrusted();
    // The monitor re-checks the grant whenever the user comes back to the app.
    connect(env_.applicationState, &ApplicationState::becameActive, this, [this] {
        const std::shared_ptr<AccessibilityTrustMonitor> monitor = accessibilityTrustMonitor_;
        pool().start([monitor] { monitor->applicationDidBecomeActive(); });
    });
}

BackendCoordinator::~BackendCoordinator() {
    accessibilityTrustMonitor_->setOnChange({});
    accessibilityTrustMonitor_->stop();
    captureQueue_.waitForDone();
    if (ownedTimers_) {
        ownedTimers_->stop();
    }
}

std::shared_ptr<ChatSessionRegistry> BackendCoordinator::chatRegistry() const {
    return handle_ ? handle_->chatRegistry : nullptr;
}

std::shared_ptr<AccessibilityCaptureSession> BackendCoordinator::screenCapture() const {
    return handle_ ? handle_->screenCapture : nullptr;
}

std::shared_ptr<MemoryService> BackendCoordinator::memoryService() const {
    return handle_ ? handle_->memoryService : nullptr;
}

void BackendCoordinator::setStatus(KelvorBootstrap::Status status) {
    status_ = std::move(status);
    emit statusChanged();
}

void BackendCoordinator::setOnRequestBackendStart(StartRequest start) {
    onRequestBackendStart_ = std::move(start);
    if (pendingBackendStartRequest_ && onRequestBackendStart_) {
        pendingBackendStartRequest_ = false;
        onRequestBackendStart_();
    }
}

void BackendCoordinator::requestBackendStart() {
    if (onRequestBackendStart_) {
        onRequestBackendStart_();
    } else {
        pendingBackendStartRequest_ = true;
    }
}

void BackendCoordinator::attach(const KelvorBootstrap::Handle& handle) {
    handle_ = handle;
    emit handleChanged();
    setStatus(KelvorBootstrap::Status::ready());

    const QPointer<QObject> self(this);
    if (handle.callDetector) {
        handle.callDetector->setOnChange([self, this](const std::optional<DetectedCall>& call) {
            BackendCall::post(self, [this, call] { handleDetectedCall(call); });
        });
        handle.callDetector->start();
    }
    later([this] { installSummarizerHandlers(); });
    later([this] { installTranscriptionErrorHandler(); });
    connect(env_.applicationState, &ApplicationState::becameActive, this,
            [this] { updateLiveNotesWidget(); });
    connect(env_.applicationState, &ApplicationState::resignedActive, this,
            [this] { updateLiveNotesWidget(); });
    if (handle.screenCapture) {
        setCaptureState(handle.screenCapture->state());
        handle.screenCapture->setOnStateChange([self, this](const AccessibilityCaptureState& state) {
            BackendCall::post(self, [this, state] { handleCaptureStateChange(state); });
        });
    }
    accessibilityTrustMonitor_->setOnChange([self, this](bool trusted) {
        BackendCall::post(self, [this, trusted] { handleAccessibilityTrustChange(trusted); });
    });
    accessibilityTrustMonitor_->start();
    setAccessibilityTrusted(accessibilityTrustMonitor_->isTrusted());
    // The bootstrap made the start-up attempt when the switch was on; this
    // only catches a switch changed while the backend was starting.
    applyContextCollection(CaptureAsk::unlessAlreadyAsked);
}

void BackendCoordinator::setActiveChatService(std::shared_ptr<ChatService> service) {
    activeChatService_ = std::move(service);
    emit activeChatServiceChanged();
}

void BackendCoordinator::setCaptureState(AccessibilityCaptureState state) {
    captureState_ = std::move(state);
    emit captureStateChanged();
}

void BackendCoordinator::setAccessibilityTrusted(bool trusted) {
    accessibilityTrusted_ = trusted;
    emit accessibilityTrustedChanged();
}

void BackendCoordinator::setModelSetup(ModelSetupState state) {
    modelSetup_ = std::move(state);
    emit modelSetupChanged();
}

} // namespace kelvor::app
