#pragma once

#include "onboarding/tour/TourPoint.h"

#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace kelvor::app {

class MockupWindow;

// One screen of the onboarding tour: the title and subtitle, the mock window
// around `mockup`, the bullet points, the hint "Tap anywhere to continue" and
// a bar with Back and "Skip tour". A click anywhere but on those two buttons
// calls `onAdvance` (once per click); the buttons call only their own action.
// It holds no state and decides nothing. Main thread only.
class FeatureTourScreen final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onBack;
        std::function<void()> onAdvance;
        std::function<void()> onSkip;
    };

    static constexpr int columnWidth = 560;

    FeatureTourScreen(const QString& title, const QString& subtitle, const std::vector<TourPoint>& points,
                      QWidget* mockup, Actions actions, QWidget* parent = nullptr);

    QLabel& titleLabel() const { return *title_; }
    QLabel& subtitleLabel() const { return *subtitle_; }
    MockupWindow& mockupWindow() const { return *window_; }
    QWidget& pointList() const { return *points_; }
    QPushButton& backButton() const { return *back_; }
    QPushButton& skipButton() const { return *skip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Actions actions_;
    QLabel* title_;
    QLabel* subtitle_;
    MockupWindow* window_;
    QWidget* points_;
    QPushButton* back_;
    QPushButton* skip_;
    bool pressed_ = false;
};

} // namespace kelvor::app
