#include "settings/SettingsBackend.h"

#include "coordinator/BackendCoordinator.h"
#include "platform/Preferences.h"

#include <QThreadPool>

namespace kelvor::app {

CoordinatorSettingsBackend::CoordinatorSettingsBackend(BackendCoordinator& coordinator, QObject* parent)
    : SettingsBackend(parent), coordinator_(coordinator), exclusionQueue_(std::make_unique<QThreadPool>()) {
    // One writer, so saves land in the order they were made.
    exclusionQueue_->setMaxThreadCount(1);
    for (const auto signal :
         {&BackendCoordinator::contextCollectionEnabledChanged, &BackendCoordinator::captureStateChanged,
          &BackendCoordinator::accessibilityTrustedChanged, &BackendCoordinator::handleChanged}) {
        connect(&coordinator_, signal, this, &SettingsBackend::contextCollectionChanged);
    }
}

CoordinatorSettingsBackend::~CoordinatorSettingsBackend() {
    // A save under way finishes (its reply is dropped): the file is never left half-written.
    exclusionQueue_->waitForDone();
}

void CoordinatorSettingsBackend::loadUserProfile(Reply<std::string> reply) {
    coordinator_.loadUserProfile(std::move(reply));
}

void CoordinatorSettingsBackend::saveUserProfile(const std::string& profile, Reply<> reply) {
    coordinator_.saveUserProfile(profile, std::move(reply));
}

void CoordinatorSettingsBackend::deleteRecentMemories(MemoryDeletionWindow window,
                                                      Reply<MemoryRepository::RecentMemoryDeletion> reply) {
    coordinator_.deleteRecentMemories(window, std::move(reply));
}

bool CoordinatorSettingsBackend::contextCollectionEnabled() const {
    return coordinator_.contextCollectionEnabled();
}

void CoordinatorSettingsBackend::setContextCollectionEnabled(bool enabled) {
    coordinator_.setContextCollectionEnabled(enabled);
    coordinator_.preferences().setBool(Preferences::contextCollectionEnabledKey, enabled);
    coordinator_.applyContextCollectionPreference();
}

ContextCollectionStatus CoordinatorSettingsBackend::contextCollectionStatus() const {
    return coordinator_.contextCollectionStatus();
}

void CoordinatorSettingsBackend::requestAccessibilityPermission() {
    coordinator_.requestAccessibilityPermission();
}

void CoordinatorSettingsBackend::retryContextCollection() {
    coordinator_.retryContextCollection();
}

bool CoordinatorSettingsBackend::hasScreenCapture() const {
    return coordinator_.screenCapture() != nullptr;
}

void CoordinatorSettingsBackend::loadExclusions(Reply<TrackingExclusions> reply) {
    const std::shared_ptr<AccessibilityCaptureSession> capture = coordinator_.screenCapture();
    if (!capture) {
        BackendCall::deliver(
            this, std::move(reply),
            Outcome<TrackingExclusions>::failure(std::make_exception_ptr(coordinator_.notReadyError())));
        return;
    }
    BackendCall::run(
        this, *exclusionQueue_, [capture] { return capture->loadExclusions(); }, std::move(reply));
}

void CoordinatorSettingsBackend::updateExclusions(const std::vector<ExcludedApp>& apps,
                                                  const std::vector<ExcludedWebsite>& websites,
                                                  Reply<> reply) {
    const std::shared_ptr<AccessibilityCaptureSession> capture = coordinator_.screenCapture();
    if (!capture) {
        BackendCall::deliver(this, std::move(reply),
                             Outcome<>::failure(std::make_exception_ptr(coordinator_.notReadyError())));
        return;
    }
    BackendCall::run(
        this, *exclusionQueue_, [capture, apps, websites] { capture->updateExclusions(apps, websites); },
        std::move(reply));
}

} // namespace kelvor::app
