#include "chat/indicator/ChatAmbientStatusRow.h"

#include "chat/components/AnimationClock.h"
#include "chat/components/ChatActivityWaveBars.h"
#include "design/Palette.h"
#include "design/SharedTicker.h"
#include "design/TextStyles.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace kelvor::app {
namespace {

QFont statusFont() {
    return kelvorFont(14, QFont::Medium);
}

} // namespace

ChatShimmerLabel::ChatShimmerLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(statusFont());
    SharedTicker::frames().followWhileVisible(*this);
}

qreal ChatShimmerLabel::highlightCentre(double seconds) {
    return std::sin(1.7 * seconds) + 0.5;
}

QSize ChatShimmerLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
            static_cast<int>(std::ceil(metrics.height()))};
}

void ChatShimmerLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal s = highlightCentre(AnimationClock::now()) - 0.5;
    const qreal w = width();
    QLinearGradient gradient(QPointF((s - 0.4) * w, 0), QPointF((s + 1.4) * w, 0));
    gradient.setColorAt(0, kelvorGray());
    gradient.setColorAt(0.5, kelvorBlue());
    gradient.setColorAt(1, kelvorGray());
    painter.setPen(QPen(QBrush(gradient), 1));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

ChatAmbientStatusRow::ChatAmbientStatusRow(const QString& label, const QColor& tint, bool shimmer,
                                           QWidget* parent)
    : QWidget(parent), label_(label), tint_(tint), shimmer_(shimmer) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* bars = new ChatActivityWaveBars(4, tint, 3, 3, 12, this);
    bars->setFixedSize(22, 14);
    row->addWidget(bars, 0, Qt::AlignVCenter);
    if (shimmer) {
        row->addWidget(new ChatShimmerLabel(label, this), 0, Qt::AlignVCenter);
    } else {
        auto* text = new QLabel(label, this);
        text->setTextFormat(Qt::PlainText);
        text->setFont(statusFont());
        setForeground(*text, kelvorGray());
        row->addWidget(text, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace kelvor::app
