#include "shell/gate/GateScreens.h"

#include "shell/AccountService.h"
#include "shell/ShellPreferences.h"
#include "shell/design/CursorHover.h"
#include "shell/design/Palette.h"
#include "shell/design/PrimaryButton.h"
#include "shell/design/TextStyles.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace kelvor::app {
namespace {

QLabel* plainLabel(const QString& text, qreal size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(kelvorFont(size));
    setForeground(*label, color);
    return label;
}

} // namespace

AuthLaunchView::AuthLaunchView(AccountService& auth, QWidget* parent)
    : GatePage(QStringLiteral("Welcome to Kelvor"),
               QStringLiteral("Your private assistant that remembers your day, on this computer only. "
                              "Sign in to continue."),
               parent),
      signIn_(new KelvorPrimaryButton(QStringLiteral("Sign In"), {}, this)) {
    controls().addWidget(signIn_);
    connect(signIn_, &QAbstractButton::clicked, this, [&auth] { auth.beginSignIn(); });
}

ModelSetupView::ModelSetupView(ShellBackendServices& backend, QWidget* parent)
    : GatePage(QStringLiteral("Setting up on-device models"),
               QStringLiteral("Kelvor runs its models on this computer. They are downloaded once."), parent),
      backend_(backend),
      status_(plainLabel({}, 13, kelvorGray(), this)),
      progress_(new QProgressBar(this)),
      retry_(new KelvorPrimaryButton(QStringLiteral("Try Again"), {.isDisabled = false, .isCompact = true},
                                     this)) {
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    progress_->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(kelvorHairline().name(), kelvorBlue().name()));
    controls().addWidget(progress_);
    controls().addWidget(status_);
    // Room for the label's rounding as well, so it is never elided.
    retry_->setMinimumWidth(retry_->sizeHint().width() + 8);
    controls().addWidget(retry_, 0, Qt::AlignHCenter);
    connect(retry_, &QAbstractButton::clicked, this, [this] { backend_.provisionModels(); });
    connect(&backend_, &ShellBackendServices::modelSetupChanged, this,
            [this] { follow(backend_.modelSetup()); });
    follow(backend_.modelSetup());
}

void ModelSetupView::showEvent(QShowEvent* event) {
    GatePage::showEvent(event);
    if (!started_) {
        started_ = true;
        backend_.provisionModels();
    }
}

void ModelSetupView::follow(const ModelSetupState& state) {
    const bool failed = state.which == ModelSetupState::Case::failed;
    retry_->setVisible(failed);
    progress_->setVisible(!failed);
    setForeground(*status_, failed ? kelvorSystemRed() : kelvorGray());
    switch (state.which) {
    case ModelSetupState::Case::idle:
        status_->setText(QStringLiteral("Checking for models…"));
        progress_->setValue(0);
        break;
    case ModelSetupState::Case::downloading:
        status_->setText(state.message);
        progress_->setValue(static_cast<int>(std::clamp(state.fraction, 0.0, 1.0) * 1000.0));
        break;
    case ModelSetupState::Case::failed:
        status_->setText(state.message);
        break;
    case ModelSetupState::Case::ready:
        status_->setText(QStringLiteral("Models are ready."));
        progress_->setValue(1000);
        break;
    }
    fitToColumn(*status_);
}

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

LegalConsentGateView::LegalConsentGateView(std::function<void()> onAccept, std::function<void()> onDecline,
                                           QWidget* parent)
    : GatePage(
          QStringLiteral("Terms and Privacy"),
          QStringLiteral("Please read and accept the Terms of Service and the Privacy Policy to use Kelvor."),
          parent),
      agree_(new QCheckBox(QStringLiteral("I agree to the Terms of Service and the Privacy Policy"), this)),
      accept_(new KelvorPrimaryButton(QStringLiteral("Accept and Continue"),
                                      {.isDisabled = true, .isCompact = false}, this)),
      decline_(new QPushButton(QStringLiteral("Decline"), this)) {
    agree_->setFont(kelvorFont(13));
    setForeground(*agree_, kelvorNavy());
    accept_->setEnabled(false);
    auto* decline = static_cast<QPushButton*>(decline_);
    decline->setFlat(true);
    decline->setFont(kelvorFont(13));
    decline->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 4px; }").arg(kelvorGray().name()));
    pointingHandCursorHover(*decline);
    controls().addWidget(agree_, 0, Qt::AlignHCenter);
    controls().addWidget(accept_);
    controls().addWidget(decline_, 0, Qt::AlignHCenter);
    connect(agree_, &QCheckBox::toggled, this, [this](bool on) {
        accept_->setEnabled(on);
        accept_->setButtonStyle({.isDisabled = !on, .isCompact = false});
    });
    connect(accept_, &QAbstractButton::clicked, this, [onAccept = std::move(onAccept)] { onAccept(); });
    connect(decline_, &QAbstractButton::clicked, this, [onDecline = std::move(onDecline)] { onDecline(); });
}

bool LegalConsentGateView::agreed() const {
    return agree_->isChecked();
}

} // namespace kelvor::app
