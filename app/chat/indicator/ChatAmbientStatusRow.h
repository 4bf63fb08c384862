#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kelvor::app {

// A text in 14-point medium whose glyphs are filled with a grey–blue–grey
// gradient that sweeps across it and back every 2π/1.7 s, from the
// animation clock (every shimmering label moves in step). Redrawn on the
// shared 30-a-second ticker while shown. Main thread only.
class ChatShimmerLabel final : public QWidget {
    Q_OBJECT

public:
    explicit ChatShimmerLabel(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return text_; }
    // Where the gradient's blue centre stands at `seconds`, in fractions of
    // the text's width (−0.5…1.5).
    [[nodiscard]] static qreal highlightCentre(double seconds);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// The "Thinking" / "Queued" row: four wave bars in `tint` (in a 22 × 14
// frame) and, 10 to their right, the label: shimmering, or plain 14-point
// medium `kelvorGray` without shimmer. No padding, no background; it hugs its
// content. Main thread only.
class ChatAmbientStatusRow final : public QWidget {
    Q_OBJECT

public:
    ChatAmbientStatusRow(const QString& label, const QColor& tint, bool shimmer, QWidget* parent = nullptr);

    [[nodiscard]] const QString& label() const { return label_; }
    [[nodiscard]] const QColor& tint() const { return tint_; }
    [[nodiscard]] bool shimmers() const { return shimmer_; }

private:
    QString label_;
    QColor tint_;
    bool shimmer_;
};

} // namespace kelvor::app
