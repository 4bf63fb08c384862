#pragma once

#include "coordinator/CoordinatorPanels.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;

namespace kelvor::app {

// The prompt's 12-second countdown in 0.05-second ticks: held (and refilled)
// while the pointer is over the card; expires once. Pure.
struct CallPromptCountdown {
    static constexpr double total = 12.0;
    static constexpr double step = 0.05;

    double remaining = total;
    bool isHovering = false;
    bool didDismiss = false;

    // True exactly on the tick that expires the prompt.
    bool tick();
    void setHovering(bool inside);
    // The bar's share of the card's width, never negative.
    [[nodiscard]] double fraction() const;
};

// The card: "Record this call?", the application's name in the message,
// "Record" and "Not now", and the countdown bar along its bottom edge. Its
// countdown runs on a 50 ms timer while it exists; expiring calls `onDismiss`
// once. The application name is plain text. Main thread only.
class CallRecordPromptView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 300;
    static constexpr int margin = 8;

    CallRecordPromptView(const DetectedCall& call, std::function<void()> onRecord,
                         std::function<void()> onDismiss, QWidget* parent = nullptr);

    [[nodiscard]] const CallPromptCountdown& countdown() const { return countdown_; }
    // One timer event, as the ticker sends it.
    void tick();
    void setHovering(bool inside);

    [[nodiscard]] QAbstractButton& recordButton() const { return *record_; }
    [[nodiscard]] QAbstractButton& notNowButton() const { return *notNow_; }
    [[nodiscard]] QString message() const;
    // The countdown bar's fill width.
    [[nodiscard]] qreal barFillWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> onDismiss_;
    CallPromptCountdown countdown_;
    QTimer ticker_;
    QLabel* message_;
    QAbstractButton* record_;
    QAbstractButton* notNow_;
    QWidget* bar_;
};

// The record-this-call prompt as the coordinator drives it: one floating
// window, made on the first show and kept, 16 inside the top-right corner of
// the primary screen's available area; it never takes the focus. A show
// replaces the card (a fresh countdown) and fades the window in; a dismissal
// fades it out. Main thread only.
class CallPromptController final : public CallPromptPanel {
public:
    static constexpr int inset = 16;
    static constexpr int fadeInMs = 180;
    static constexpr int fadeOutMs = 150;

    CallPromptController();
    ~CallPromptController() override;

    void show(const DetectedCall& call, std::function<void()> record, std::function<void()> dismiss) override;
    void fadeOut() override;

    // The window while one exists.
    [[nodiscard]] QWidget* window() const { return window_.get(); }
    [[nodiscard]] CallRecordPromptView* card() const { return card_; }

private:
    void positionTopRight();

    std::unique_ptr<QWidget> window_;
    QPointer<CallRecordPromptView> card_;
};

} // namespace kelvor::app
