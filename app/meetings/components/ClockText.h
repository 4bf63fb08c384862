#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <vector>

namespace kelvor::app {

// A running clock ("12:05", "1:02:33") whose digits all take the same width,
// whatever the font gives each: every digit sits centred in a cell as wide as
// the font's widest digit, so the clock neither jitters nor changes width as
// it counts. One line, plain text; mouse events pass through. Main thread only.
class ClockText final : public QWidget {
    Q_OBJECT

public:
    ClockText(const QFont& font, const QColor& color, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return text_; }
    void clear() { setText({}); }

    // Where each character of `text` starts, and (last) where the text ends.
    [[nodiscard]] static std::vector<qreal> characterEdges(const QString& text, const QFont& font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

} // namespace kelvor::app
