#pragma once

#include "onboarding/OnboardingServices.h"

#include <QWidget>
#include <functional>

namespace kelvor::app {

class KelvorPrimaryButton;
class OnboardingTicker;
class PrimingRow;

// The onboarding step that asks for screen-context capture. The row shows
// Granted while the process is trusted, else Allow until it has been pressed
// once on this screen, then Open Settings with the request to turn
// accessibility on. Allow records the user's opt-in, enables the desktop's
// accessibility bus through the coordinator and opens the desktop's
// accessibility settings only when trust is still missing. Trust is read
// again off the main thread when the screen is shown, every second while it is
// shown and whenever the application becomes active. Continue always moves on.
// Main thread only.
class AccessibilityPrimingView final : public QWidget {
    Q_OBJECT

public:
    static const QString grantedSubtitle;
    static const QString requestedSubtitle;

    AccessibilityPrimingView(OnboardingServices services, std::function<void()> onContinue,
                             QWidget* parent = nullptr);
    ~AccessibilityPrimingView() override;

    [[nodiscard]] bool isTrusted() const { return isTrusted_; }
    [[nodiscard]] bool hasRequested() const { return hasRequested_; }
    PrimingRow& row() const { return *row_; }
    KelvorPrimaryButton& continueButton() const { return *continue_; }

    // Reads trust off the main thread and shows the answer when it arrives.
    void refreshTrust();
    // The Allow action.
    void requestAccess();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setTrusted(bool trusted);
    void showState();

    OnboardingServices services_;
    bool isTrusted_;
    bool hasRequested_ = false;
    PrimingRow* row_;
    KelvorPrimaryButton* continue_;
    OnboardingTicker* poll_;
};

} // namespace kelvor::app
