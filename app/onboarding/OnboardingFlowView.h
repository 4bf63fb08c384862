#pragma once

#include "design/PrimaryButton.h"
#include "onboarding/OnboardingServices.h"
#include "onboarding/OnboardingStep.h"
#include "onboarding/tour/TourPoint.h"

#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace kelvor::app {

class StepIndicator;

// The onboarding a new user walks once, full window on white: the welcome
// screen, the optional four-screen feature tour, the accessibility step, the
// audio-permission step and the starting profile, with the step indicator
// under every step. Each move replaces the step's content: the new one slides
// in from the trailing edge and fades in while the old one slides out to the
// leading edge and fades out (0.28 s, whichever way the user moves).
// finish() sets "kelvor.onboarding.hasCompleted" and then calls `onFinished`;
// the flag is written nowhere else. Main thread only.
class OnboardingFlowView final : public QWidget {
    Q_OBJECT

public:
    using Step = OnboardingStep;

    struct TourContent {
        QString title;
        QString subtitle;
        std::vector<TourPoint> points;
    };

    OnboardingFlowView(OnboardingServices services, std::function<void()> onFinished,
                       QWidget* parent = nullptr);
    ~OnboardingFlowView() override;

    [[nodiscard]] Step step() const { return step_; }
    // The only way the flow moves.
    void setStep(Step step);
    // Records that onboarding is complete, then hands control back.
    void finish();

    // The texts of a tour step (none for the other steps).
    static std::optional<TourContent> tourContent(Step step);

    [[nodiscard]] QWidget* content() const { return content_; }
    StepIndicator& indicator() const { return *indicator_; }
    [[nodiscard]] bool isTransitioning() const { return transition_ != nullptr; }
    // The welcome screen's buttons (while it shows).
    KelvorPrimaryButton* takeTourButton() const { return takeTour_; }
    QPushButton* skipButton() const { return skip_; }

signals:
    void stepChanged(OnboardingFlowView::Step step);
    void transitionFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeContent(Step step);
    QWidget* welcomeContent();
    QWidget* tourScreen(Step step);
    void moveTo(std::optional<Step> step);

    OnboardingServices services_;
    std::function<void()> onFinished_;
    Step step_ = Step::welcome;
    QWidget* host_;
    QWidget* content_ = nullptr;
    QPointer<QWidget> outgoing_;
    StepIndicator* indicator_;
    QPointer<QParallelAnimationGroup> transition_;
    QPointer<KelvorPrimaryButton> takeTour_;
    QPointer<QPushButton> skip_;
};

} // namespace kelvor::app
