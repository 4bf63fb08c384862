#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace kelvor::app {

// The row of capsules under the onboarding: one per step, 7 apart; the
// current step's is 20 × 7 in `kelvorBlue`, every other 7 × 7 in
// `kelvorHairline`. A change eases in and out over 0.25 s. Not interactive.
// Main thread only.
class StepIndicator final : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideWidth = 20;
    static constexpr int markSize = 7;
    static constexpr int spacing = 7;

    StepIndicator(int count, int current, QWidget* parent = nullptr);

    [[nodiscard]] int count() const { return count_; }
    [[nodiscard]] int current() const { return current_; }
    void setCurrent(int current);
    // The width each capsule is drawn at now.
    [[nodiscard]] qreal markWidth(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    int current_;
    int previous_;
    qreal progress_ = 1.0;
    QVariantAnimation animation_;
};

} // namespace kelvor::app
