#include "onboarding/OnboardingStep.h"

namespace kelvor::app {

namespace {

bool isTour(OnboardingStep step) {
    return step == OnboardingStep::tourChat || step == OnboardingStep::tourMeetings ||
           step == OnboardingStep::tourPages || step == OnboardingStep::tourContext;
}

} // namespace

std::optional<OnboardingStep> OnboardingTransitions::back(OnboardingStep step) {
    if (!isTour(step)) {
        return std::nullopt;
    }
    return static_cast<OnboardingStep>(stepIndex(step) - 1);
}

std::optional<OnboardingStep> OnboardingTransitions::advance(OnboardingStep step) {
    if (step == OnboardingStep::startingContext) {
        return std::nullopt;
    }
    return static_cast<OnboardingStep>(stepIndex(step) + 1);
}

std::optional<OnboardingStep> OnboardingTransitions::skip(OnboardingStep step) {
    if (step == OnboardingStep::welcome || isTour(step)) {
        return OnboardingStep::accessibility;
    }
    return std::nullopt;
}

} // namespace kelvor::app
