#pragma once

#include <QColor>
#include <QWidget>

namespace kelvor::app {

// `barCount` rounded bars of `barWidth`, `barSpacing` apart, in `tint`, that
// rise and fall like a sound wave by themselves while shown (redrawn on the
// shared 30-a-second ticker). Each bar stands on the row's bottom edge and
// reaches between 0.35 and 1 of `maxBarHeight`; its opacity follows its
// level. Motion comes from `AnimationClock` alone, so bars in view move in
// step. The row (width `barSpacing`·(n−1) + `barWidth`·n, height
// `maxBarHeight`) is centred in the widget, which callers may give a larger
// frame. Takes no other input and reports nothing. Main thread only.
class ChatActivityWaveBars final : public QWidget {
    Q_OBJECT

public:
    ChatActivityWaveBars(int barCount, const QColor& tint, qreal barWidth, qreal barSpacing,
                         qreal maxBarHeight, QWidget* parent = nullptr);

    // The level of bar `index` at `seconds` on the animation clock: 0.35…1.
    [[nodiscard]] static qreal level(int index, double seconds);
    // The drawn height of bar `index` at `seconds`: its level of `maxBarHeight`.
    [[nodiscard]] static qreal barHeight(int index, double seconds, qreal maxBarHeight);
    // The fill opacity of a bar at `level`: 0.6725…0.9.
    [[nodiscard]] static qreal opacity(qreal level) { return level * 0.35 + 0.55; }

    [[nodiscard]] int barCount() const { return barCount_; }
    [[nodiscard]] QColor tint() const { return tint_; }
    // Drawn smaller about the centre (the processing card shows them at 0.85).
    void setScale(qreal scale);

    // The row's own size.
    QSize sizeHint() const override;

    // Draws the row at `seconds` with its bottom-left corner at `bottomLeft`.
    void paintRow(QPainter& painter, QPointF bottomLeft, double seconds) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] qreal rowWidth() const;

    int barCount_;
    QColor tint_;
    qreal barWidth_;
    qreal barSpacing_;
    qreal maxBarHeight_;
    qreal scale_ = 1.0;
};

} // namespace kelvor::app
