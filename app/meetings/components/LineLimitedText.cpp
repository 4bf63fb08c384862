#include "meetings/components/LineLimitedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace kelvor::app {

LineLimitedText::LineLimitedText(const QFont& font, const QColor& color, int maxLines, QWidget* parent)
    : QWidget(parent), font_(font), color_(color), maxLines_(maxLines) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedText::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

LineLimitedText::Lines LineLimitedText::layoutLines(int width) const {
    Lines result;
    if (text_.isEmpty() || width <= 0) {
        return result;
    }
    QTextLayout layout(text_, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> spans;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    const int limit = maxLines_ > 0 ? std::min<int>(maxLines_, static_cast<int>(spans.size()))
                                    : static_cast<int>(spans.size());
    for (int i = 0; i < limit; ++i) {
        result.texts.append(text_.mid(spans[i].first, spans[i].second).trimmed());
    }
    if (limit < spans.size()) {
        result.truncated = true;
        const QString rest = text_.mid(spans[limit - 1].first).simplified();
        result.texts.last() = QFontMetricsF(font_).elidedText(rest, Qt::ElideRight, width);
    }
    return result;
}

int LineLimitedText::shownLineCount() const {
    return static_cast<int>(layoutLines(width()).texts.size());
}

bool LineLimitedText::isTruncated() const {
    return layoutLines(width()).truncated;
}

int LineLimitedText::heightForWidth(int width) const {
    const int lines = static_cast<int>(layoutLines(width).texts.size());
    return static_cast<int>(std::ceil(lines * QFontMetricsF(font_).lineSpacing()));
}

QSize LineLimitedText::sizeHint() const {
    const QFontMetricsF metrics(font_);
    const int oneLine = static_cast<int>(std::ceil(metrics.horizontalAdvance(text_)));
    return {std::min(oneLine, 600), heightForWidth(std::min(oneLine, 600))};
}

QSize LineLimitedText::minimumSizeHint() const {
    return {0, 0};
}

void LineLimitedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_);
    const Lines lines = layoutLines(width());
    const QFontMetricsF metrics(font_);
    qreal y = metrics.ascent();
    for (const QString& line : lines.texts) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

} // namespace kelvor::app
