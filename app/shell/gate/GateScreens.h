#pragma once

#include "shell/gate/GatePage.h"

#include <functional>

namespace kelvor::app {

class KelvorPrimaryButton;

// Onboarding: stores that it was completed, then calls `onFinished`.
class OnboardingFlowView final : public GatePage {
    Q_OBJECT

public:
    explicit OnboardingFlowView(std::function<void()> onFinished, QWidget* parent = nullptr);
    KelvorPrimaryButton& finishButton() const { return *finish_; }

private:
    KelvorPrimaryButton* finish_;
};

} // namespace kelvor::app
