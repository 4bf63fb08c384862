#pragma once

#include <QWidget>

namespace kelvor::app {

// The pulsing red dot of a meeting being recorded, `size` square. Its opacity
// follows the wall clock (a 1.6 s cycle between 1.0 and 0.3), so every dot
// on screen pulses in step; it redraws on the shared animation ticker while
// shown. Main thread only.
class RecordingDot final : public QWidget {
    Q_OBJECT

public:
    explicit RecordingDot(qreal size, QWidget* parent = nullptr);

    // The opacity at `seconds` since 1 January 2001 00:00 UTC.
    [[nodiscard]] static qreal opacityAt(double seconds);
    // Seconds since that date now, on the wall clock.
    [[nodiscard]] static double referenceSecondsNow();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
};

} // namespace kelvor::app
