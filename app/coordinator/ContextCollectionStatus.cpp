#include "coordinator/ContextCollectionStatus.h"

namespace kelvor::app {

ContextCollectionStatus
ContextCollectionStatus::derive(bool enabled, const AccessibilityCaptureState& capture, bool trusted) {
    using Capture = AccessibilityCaptureState::Case;
    if (!enabled) {
        return {Case::paused, {}};
    }
    switch (capture.which) {
    case Capture::stopped:
        return {trusted ? Case::settling : Case::needsAccessibility, {}};
    case Capture::starting:
    case Capture::stopping:
        return {Case::settling, {}};
    case Capture::running:
        return {Case::collecting, {}};
    case Capture::permissionMissing:
        return {Case::needsAccessibility, {}};
    case Capture::failed:
        return {Case::failed, capture.message};
    }
    return {Case::settling, {}};
}

} // namespace kelvor::app
