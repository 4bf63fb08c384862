#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kelvor::app {

// A design-system symbol drawn `size` square in one colour, the way the
// meeting views place a symbol set in the system font at that size. Mouse
// events pass through to the control that holds it. Main thread only.
class MeetingSymbol final : public QWidget {
    Q_OBJECT

public:
    MeetingSymbol(const QString& name, qreal size, const QColor& color, QWidget* parent = nullptr);

    void setSymbol(const QString& name, const QColor& color);
    [[nodiscard]] const QString& symbolName() const { return name_; }
    [[nodiscard]] const QColor& color() const { return color_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    qreal size_;
    QColor color_;
};

} // namespace kelvor::app
