#include "shell/ShellBackendServices.h"

#include "coordinator/BackendCoordinator.h"
#include "coordinator/ModelProvisioning.h"

namespace kelvor::app {

CoordinatorShellServices::CoordinatorShellServices(BackendCoordinator& coordinator, QObject* parent)
    : ShellBackendServices(parent), coordinator_(coordinator) {
    connect(&coordinator_, &BackendCoordinator::modelSetupChanged, this,
            &ShellBackendServices::modelSetupChanged);
}

ModelSetupState CoordinatorShellServices::modelSetup() const {
    return coordinator_.modelSetup();
}

void CoordinatorShellServices::provisionModels(std::stop_token stop) {
    coordinator_.provisionModels(std::move(stop));
}

bool CoordinatorShellServices::allModelsPresent() const {
    return coordinator_.modelProvisioning().allModelsPresent();
}

void CoordinatorShellServices::releaseIdleChat() {
    coordinator_.releaseIdleChat();
}

void CoordinatorShellServices::warmUpChatModel() {
    coordinator_.warmUpChatModel();
}

void CoordinatorShellServices::setMeetingNotesPaneVisible(bool visible) {
    // The coordinator re-applies the live-notes widget's rule itself.
    coordinator_.setMeetingNotesPaneVisible(visible);
}

bool CoordinatorShellServices::storedContextCollectionEnabled() const {
    return BackendCoordinator::storedContextCollectionEnabled(coordinator_.preferences());
}

} // namespace kelvor::app
