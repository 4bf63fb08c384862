#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>

namespace kelvor::app {

// The account screens' symbols ("chevron.right", "square", …) are registered
// with the design system's; call before the first lookup.
void registerAccountSymbols();

// One design-system symbol at a point size, in one colour.
class SymbolView final : public QWidget {
    Q_OBJECT

public:
    SymbolView(QString name, qreal pointSize, QColor color, QWidget* parent = nullptr);
    void setSymbol(const QString& name, const QColor& color);
    [[nodiscard]] const QString& symbol() const { return name_; }
    [[nodiscard]] const QColor& color() const { return color_; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    qreal pointSize_;
    QColor color_;
};

// A rounded rectangle (corner radius 10) filled with one colour and, when
// given, outlined at 1 point; its children lie on it.
class RoundedPanel final : public QWidget {
    Q_OBJECT

public:
    RoundedPanel(QColor fill, std::optional<QColor> outline, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    std::optional<QColor> outline_;
};

// A label for text from users, the network or errors: never rich text.
QLabel* plainTextLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                       QWidget* parent);

// A borderless text button (13 points unless said) with the pointing-hand
// cursor while hovered.
QPushButton* plainTextButton(const QString& title, const QColor& color, QWidget* parent, qreal size = 13,
                             QFont::Weight weight = QFont::Medium);

} // namespace kelvor::app
