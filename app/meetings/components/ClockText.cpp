#include "meetings/components/ClockText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kelvor::app {

namespace {

qreal digitCell(const QFontMetricsF& metrics) {
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widest = std::max(widest, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
    }
    return widest;
}

} // namespace

ClockText::ClockText(const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color) {
    setFont(font);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ClockText::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    const bool resized = characterEdges(text, font()).back() != characterEdges(text_, font()).back();
    text_ = text;
    if (resized) {
        updateGeometry();
    }
    update();
}

std::vector<qreal> ClockText::characterEdges(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal cell = digitCell(metrics);
    std::vector<qreal> edges{0};
    for (const QChar character : text) {
        edges.push_back(edges.back() + (character.isDigit() ? cell : metrics.horizontalAdvance(character)));
    }
    return edges;
}

QSize ClockText::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(characterEdges(text_, font()).back())),
            static_cast<int>(std::ceil(metrics.height()))};
}

void ClockText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_);
    const QFontMetricsF metrics(font());
    const std::vector<qreal> edges = characterEdges(text_, font());
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const QString character(text_.at(i));
        const auto index = static_cast<std::size_t>(i);
        const qreal cell = edges[index + 1] - edges[index];
        painter.drawText(QPointF(edges[index] + (cell - metrics.horizontalAdvance(character)) / 2, baseline),
                         character);
    }
}

} // namespace kelvor::app
