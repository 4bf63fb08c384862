#include "shell/gate/GateScreens.h"

#include "shell/ShellPreferences.h"
#include "shell/design/PrimaryButton.h"

#include <QBoxLayout>

namespace kelvor::app {

OnboardingFlowView::OnboardingFlowView(std::function<void()> onFinished, QWidget* parent)
    : GatePage(
          QStringLiteral("Kelvor remembers, privately"),
          QStringLiteral("It reads what you choose on screen, records meetings you ask it to, and answers "
                         "questions about your day. Nothing leaves this computer."),
          parent),
      finish_(new KelvorPrimaryButton(QStringLiteral("Get Started"), {}, this)) {
    controls().addWidget(finish_);
    connect(finish_, &QAbstractButton::clicked, this, [onFinished = std::move(onFinished)] {
        ShellPreferences().setHasCompletedOnboarding(true);
        onFinished();
    });
}

} // namespace kelvor::app
