#pragma once

#include "coordinator/ModelSetupState.h"

#include <QWidget>
#include <stop_token>

class QLabel;
class QProgressBar;
class QStackedWidget;

namespace kelvor::app {

class KelvorPrimaryButton;
class ShellBackendServices;

// The full-window screen between sign-in and onboarding while models are
// missing: the mark, "Setting up Kelvor", the coordinator's model setup (a
// small indicator while idle, a bar with the message and percentage while
// downloading, a full bar when ready, "Download failed" with the error and
// Retry) and the privacy note. Each time it is shown it asks for provisioning
// with a stop token that fires when it is hidden or goes; Retry asks without
// one, so a retried run outlives the screen. Main thread only.
class ModelSetupView final : public QWidget {
    Q_OBJECT

public:
    explicit ModelSetupView(ShellBackendServices& backend, QWidget* parent = nullptr);
    ~ModelSetupView() override;

    // The nearest whole percent (halves away from zero): 0%, 33%, 67%, 100%.
    [[nodiscard]] static QString percentText(double fraction);

    // The status area's page for the current state.
    [[nodiscard]] QWidget& statusPage() const;
    [[nodiscard]] QWidget& idlePage() const { return *idle_; }
    [[nodiscard]] QWidget& downloadingPage() const { return *downloading_; }
    [[nodiscard]] QWidget& readyPage() const { return *ready_; }
    [[nodiscard]] QWidget& failedPage() const { return *failed_; }
    // The downloading message as shown (cut in the middle to one line).
    [[nodiscard]] QLabel& statusLabel() const { return *message_; }
    [[nodiscard]] QLabel& percentLabel() const { return *percent_; }
    // Value 0 to 1000.
    [[nodiscard]] QProgressBar& progressBar() const { return *bar_; }
    [[nodiscard]] QLabel& failureLabel() const { return *failure_; }
    [[nodiscard]] KelvorPrimaryButton& retryButton() const { return *retry_; }
    // The whole downloading message and failure text before cutting.
    [[nodiscard]] const QString& fullMessage() const { return fullMessage_; }
    [[nodiscard]] const QString& fullFailure() const { return fullFailure_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(const ModelSetupState& state);
    void fitTexts();
    void stopStartRequest();

    ShellBackendServices& backend_;
    QStackedWidget* status_;
    QWidget* idle_;
    QWidget* downloading_;
    QWidget* ready_;
    QWidget* failed_;
    QProgressBar* bar_;
    QLabel* message_;
    QLabel* percent_;
    QLabel* failure_;
    KelvorPrimaryButton* retry_;
    QString fullMessage_;
    QString fullFailure_;
    std::stop_source startRequest_;
};

} // namespace kelvor::app
