#include "meetings/components/PillButton.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {

QPainterPath capsulePath(const QRectF& rect) {
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    const qreal radius = inner.height() / 2.0;
    path.addRoundedRect(inner, radius, radius);
    return path;
}

PillButton::PillButton(const QString& title, const QColor& fill, const QColor& stroke, QWidget* leading,
                       QWidget* parent)
    : QAbstractButton(parent), fill_(fill), stroke_(stroke), leading_(leading), title_(new QLabel(this)) {
    setText(title);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    title_->setFont(kelvorFont(12, QFont::Medium));
    setForeground(*title_, kelvorNavy());
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(7);
    if (leading_ != nullptr) {
        leading_->setParent(this);
        leading_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(leading_, 0, Qt::AlignVCenter);
    }
    row->addWidget(title_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    pointingHandCursorHover(*this);
}

void PillButton::setColors(const QColor& fill, const QColor& stroke) {
    fill_ = fill;
    stroke_ = stroke;
    update();
}

void PillButton::setTitleColor(const QColor& color) {
    setForeground(*title_, color);
}

void PillButton::setContentSpacing(int spacing) {
    static_cast<QBoxLayout*>(layout())->setSpacing(spacing);
}

QString PillButton::title() const {
    return title_->text();
}

void PillButton::setTitle(const QString& title) {
    setText(title);
    title_->setText(title);
    updateGeometry();
}

QSize PillButton::sizeHint() const {
    return layout()->sizeHint();
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath capsule = capsulePath(QRectF(rect()));
    painter.fillPath(capsule, fill_);
    painter.strokePath(capsule, QPen(stroke_, 1.0));
}

bool PillButton::hitButton(const QPoint& pos) const {
    return capsulePath(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

} // namespace kelvor::app
