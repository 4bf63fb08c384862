#pragma once

#include "capture/recorder/AccessibilityCaptureSession.h"

#include <string>

namespace kelvor::app {

// What the context-collection menu and the tracking settings show: the
// user's switch, the capture session's state and the Accessibility trust
// folded into one value. Two `failed` values are equal when their messages are.
struct ContextCollectionStatus {
    enum class Case { failed, collecting, settling, needsAccessibility, paused };
    Case which = Case::settling;
    std::string message; // for failed: the capture session's message

    // First matching row wins: off is `paused` whatever capture does.
    static ContextCollectionStatus derive(bool enabled, const AccessibilityCaptureState& capture,
                                          bool trusted);

    friend bool operator==(const ContextCollectionStatus&, const ContextCollectionStatus&) = default;
};

} // namespace kelvor::app
