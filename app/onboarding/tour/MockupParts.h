#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace kelvor::app {

// Drawing pieces of the tour's mockups: shapes and text only, nothing that
// takes the mouse. Main thread only.
namespace mockup {

// The sample story's cast: the colleague and the second participant.
inline const QString colleague = QStringLiteral("Maya");
inline const QString secondParticipant = QStringLiteral("Sam");

// A rounded rectangle (a capsule when `radius` is none) filled with `fill` and
// outlined at 1 when `outline` is given; children lie on it.
class Shape final : public QWidget {
    Q_OBJECT

public:
    Shape(QColor fill, std::optional<qreal> radius, std::optional<QColor> outline = std::nullopt,
          QWidget* parent = nullptr);

    [[nodiscard]] const QColor& fill() const { return fill_; }
    void setFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    std::optional<qreal> radius_;
    std::optional<QColor> outline_;
};

// A filled circle of `diameter`.
QWidget* dot(qreal diameter, const QColor& color, QWidget* parent);
// A fixed-size rounded bar.
QWidget* bar(int width, int height, qreal radius, const QColor& color, QWidget* parent);
// A symbol at a point size in one colour.
QWidget* symbol(const QString& name, qreal size, const QColor& color, QWidget* parent);
// A filled circle of `kelvorBlue` with a white arrow pointing up, `size` across.
QWidget* sendButton(qreal size, QWidget* parent);
// Plain text at a size, weight and colour.
QLabel* text(const QString& text, qreal size, QFont::Weight weight, const QColor& color, QWidget* parent);

} // namespace mockup
} // namespace kelvor::app
