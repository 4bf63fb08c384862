#pragma once

#include "shell/ShellBackendServices.h"
#include "shell/gate/GatePage.h"

#include <functional>

class QCheckBox;
class QProgressBar;
class QAbstractButton;

namespace kelvor::app {

class AccountService;
class KelvorPrimaryButton;

// The sign-in screen: one button that starts the account's sign-in.
class AuthLaunchView final : public GatePage {
    Q_OBJECT

public:
    explicit AuthLaunchView(AccountService& auth, QWidget* parent = nullptr);
    KelvorPrimaryButton& signInButton() const { return *signIn_; }

private:
    KelvorPrimaryButton* signIn_;
};

// The model download screen: starts provisioning when shown and follows the
// model setup state (step and fraction, or the failure with a retry).
class ModelSetupView final : public GatePage {
    Q_OBJECT

public:
    explicit ModelSetupView(ShellBackendServices& backend, QWidget* parent = nullptr);

    QLabel& statusLabel() const { return *status_; }
    QProgressBar& progressBar() const { return *progress_; }
    KelvorPrimaryButton& retryButton() const { return *retry_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow(const ModelSetupState& state);

    ShellBackendServices& backend_;
    QLabel* status_;
    QProgressBar* progress_;
    KelvorPrimaryButton* retry_;
    bool started_ = false;
};

// Onboarding: stores that it was completed, then calls `onFinished`.
class OnboardingFlowView final : public GatePage {
    Q_OBJECT

public:
    explicit OnboardingFlowView(std::function<void()> onFinished, QWidget* parent = nullptr);
    KelvorPrimaryButton& finishButton() const { return *finish_; }

private:
    KelvorPrimaryButton* finish_;
};

// The consent gate: accepting needs the box ticked; declining signs out.
class LegalConsentGateView final : public GatePage {
    Q_OBJECT

public:
    LegalConsentGateView(std::function<void()> onAccept, std::function<void()> onDecline,
                         QWidget* parent = nullptr);

    [[nodiscard]] bool agreed() const;
    QCheckBox& agreeBox() const { return *agree_; }
    KelvorPrimaryButton& acceptButton() const { return *accept_; }
    QAbstractButton& declineButton() const { return *decline_; }

private:
    QCheckBox* agree_;
    KelvorPrimaryButton* accept_;
    QAbstractButton* decline_;
};

} // namespace kelvor::app
