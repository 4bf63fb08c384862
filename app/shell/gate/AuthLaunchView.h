#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvor::app {

class AccountService;
class KelvorPrimaryButton;
class KelvorSpinner;

// The first screen while no account is signed in: the mark, the greeting,
// "Sign in / Create account" (disabled with a spinner while the account
// works), "Cancel" (also Escape) while a sign-in can be called off, "Try
// Again" (the sign-in button disabled) while the keyring has not answered the
// read of the stored session, the last error in a red box (its text can be
// selected and copied) and a note about the browser. It keeps no state of its own and follows the account's
// stateChanged. Main thread only; the account outlives the view.
class AuthLaunchView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 360;

    explicit AuthLaunchView(AccountService& auth, QWidget* parent = nullptr);

    [[nodiscard]] KelvorPrimaryButton& signInButton() const { return *signIn_; }
    [[nodiscard]] KelvorSpinner& spinner() const { return *spinner_; }
    // Shown only while the sign-in can be called off.
    [[nodiscard]] QPushButton& cancelButton() const { return *cancel_; }
    // Shown only while the stored session can be read again.
    [[nodiscard]] QPushButton& tryAgainButton() const { return *tryAgain_; }
    // Shown only while the account has an error message.
    [[nodiscard]] QWidget& errorBox() const { return *errorBox_; }
    [[nodiscard]] QLabel& errorLabel() const { return *errorLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void placeSpinner();

    AccountService& auth_;
    KelvorPrimaryButton* signIn_;
    KelvorSpinner* spinner_;
    QPushButton* cancel_;
    QPushButton* tryAgain_;
    QWidget* errorBox_;
    QLabel* errorLabel_;
    QWidget* errorSymbol_ = nullptr;
};

} // namespace kelvor::app
