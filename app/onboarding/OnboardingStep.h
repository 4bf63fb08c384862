#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace kelvor::app {

// The steps of onboarding, in the order a new user meets them.
enum class OnboardingStep {
    welcome,
    tourChat,
    tourMeetings,
    tourPages,
    tourContext,
    accessibility,
    permissions,
    startingContext,
};

inline constexpr std::array<OnboardingStep, 8> allOnboardingSteps = {
    OnboardingStep::welcome,     OnboardingStep::tourChat,        OnboardingStep::tourMeetings,
    OnboardingStep::tourPages,   OnboardingStep::tourContext,     OnboardingStep::accessibility,
    OnboardingStep::permissions, OnboardingStep::startingContext,
};

// The step's position in the flow (0 for welcome).
constexpr std::size_t stepIndex(OnboardingStep step) {
    return static_cast<std::size_t>(step);
}

// Where each of a step's moves leads; none where the step offers no such move.
// Advancing from the last step finishes onboarding instead (none here).
namespace OnboardingTransitions {
std::optional<OnboardingStep> back(OnboardingStep step);
std::optional<OnboardingStep> advance(OnboardingStep step);
std::optional<OnboardingStep> skip(OnboardingStep step);
} // namespace OnboardingTransitions

} // namespace kelvor::app
