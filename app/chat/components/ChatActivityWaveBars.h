#pragma once

#include <QColor>
#include <QWidget>

namespace kelvor::app {

// `barCount` rounded bars of `barWidth`, `barSpacing` apart, in `tint`,
// bottom-aligned in a row `maxBarHeight` high, whose heights rise and fall by
// themselves (never above `maxBarHeight`) on the shared animation ticker while
// shown. The heights come from the wall clock, so bars in view move in step.
// It takes no other input and reports nothing. Main thread only.
class ChatActivityWaveBars final : public QWidget {
    Q_OBJECT

public:
    ChatActivityWaveBars(int barCount, const QColor& tint, qreal barWidth, qreal barSpacing,
                         qreal maxBarHeight, QWidget* parent = nullptr);

    // The height of bar `index` at `seconds` on the clock: between a quarter
    // of `maxBarHeight` and all of it.
    [[nodiscard]] static qreal barHeight(int index, double seconds, qreal maxBarHeight);

    [[nodiscard]] int barCount() const { return barCount_; }
    [[nodiscard]] QColor tint() const { return tint_; }
    // Drawn smaller about the centre (the processing card shows them at 0.85).
    void setScale(qreal scale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int barCount_;
    QColor tint_;
    qreal barWidth_;
    qreal barSpacing_;
    qreal maxBarHeight_;
    qreal scale_ = 1.0;
};

} // namespace kelvor::app
