#include "account/ui/AccountWidgets.h"

#include "design/CursorHover.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QPainter>
#include <QPainterPath>

static void registerAccountResources() {
    Q_INIT_RESOURCE(account);
}

namespace kelvor::app {

void registerAccountSymbols() {
    static const bool registered = [] {
        registerAccountResources();
        return true;
    }();
    Q_UNUSED(registered);
}

SymbolView::SymbolView(QString name, qreal pointSize, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pointSize_(pointSize), color_(std::move(color)) {
    registerAccountSymbols();
    const int side = static_cast<int>(std::ceil(pointSize_ * 1.2));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& name, const QColor& color) {
    name_ = name;
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    return size();
}

void SymbolView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintKelvorSymbol(painter, name_, QRectF(rect()), color_);
}

RoundedPanel::RoundedPanel(QColor fill, std::optional<QColor> outline, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), outline_(std::move(outline)) {}

void RoundedPanel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const qreal inset = outline_ ? 0.5 : 0.0;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10, 10);
    painter.fillPath(shape, fill_);
    if (outline_) {
        painter.setPen(QPen(*outline_, 1));
        painter.drawPath(shape);
    }
}

QLabel* plainTextLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                       QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(kelvorFont(size, weight));
    setForeground(*label, color);
    return label;
}

QPushButton* plainTextButton(const QString& title, const QColor& color, QWidget* parent, qreal size,
                             QFont::Weight weight) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(kelvorFont(size, weight));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px; background: "
                                         "transparent; }")
                              .arg(color.name()));
    pointingHandCursorHover(*button);
    return button;
}

} // namespace kelvor::app
