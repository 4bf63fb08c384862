#include "chat/indicator/ChatActiveToolCard.h"

#include "chat/components/AnimationClock.h"
#include "chat/components/ChatActivityWaveBars.h"
#include "chat/streaming/ToolVocabulary.h"
#include "design/Palette.h"
#include "design/SharedTicker.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "meetings/components/LineLimitedText.h"

#include <QConicalGradient>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace kelvor::app {

ChatActiveToolRing::ChatActiveToolRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    SharedTicker::frames().followWhileVisible(*this);
}

qreal ChatActiveToolRing::rotationDegrees(double seconds) {
    return std::fmod(std::fmod(seconds * 120.0, 360.0) + 360.0, 360.0);
}

void ChatActiveToolRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    // Qt turns clockwise for positive angles on screen (y grows downwards).
    painter.rotate(rotationDegrees(AnimationClock::now()));
    // A conical gradient runs counter-clockwise: the stops are mirrored so the
    // colours follow one clockwise turn from the trailing direction.
    QConicalGradient gradient(QPointF(0, 0), 0);
    const QColor stops[] = {withOpacity(kelvorBlue(), 0.05), withOpacity(kelvorBlue(), 0.75),
                            withOpacity(kelvorTeal(), 0.65), withOpacity(kelvorBlue(), 0.05)};
    for (int i = 0; i < 4; ++i) {
        gradient.setColorAt(1.0 - i / 3.0, stops[i]);
    }
    const qreal radius = std::min(width(), height()) / 2.0;
    painter.setPen(QPen(QBrush(gradient), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(0, 0), radius, radius);
}

ChatToolIconBadge::ChatToolIconBadge(const QString& systemName, QWidget* parent)
    : QWidget(parent), systemName_(systemName) {
    setFixedSize(30, 30);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* ring = new ChatActiveToolRing(this);
    ring->setGeometry(0, 0, 30, 30);
    ring->lower();
}

void ChatToolIconBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(kelvorBlue(), 0.14));
    painter.drawEllipse(QPointF(15, 15), 13, 13);
    // The ring is a child, drawn over this; the symbol sits inside its hole.
    paintKelvorSymbol(painter, systemName_, QRectF(8, 8, 14, 14), kelvorBlue());
}

ChatActiveToolCard::ChatActiveToolCard(const QString& toolName, const QString& label,
                                       const std::optional<QString>& query, QWidget* parent)
    : QWidget(parent),
      toolName_(toolName),
      label_(new LineLimitedText(kelvorFont(14, QFont::Medium), kelvorNavy(), 0, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(
        new ChatToolIconBadge(QString::fromStdString(toolSymbolName(toolName.toStdString())), this), 0,
        Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    label_->setText(label);
    column->addWidget(label_);
    if (query && !query->isEmpty()) {
        query_ = new LineLimitedText(kelvorFont(12), kelvorGray(), 1, this);
        query_->setText(QStringLiteral("\u201C") + *query + QStringLiteral("\u201D"));
        column->addWidget(query_);
    }
    row->addLayout(column, 1);
    auto* bars = new ChatActivityWaveBars(3, kelvorBlue(), 3, 3, 12, this);
    bars->setFixedWidth(18);
    row->addWidget(bars, 0, Qt::AlignVCenter);
}

QString ChatActiveToolCard::labelText() const {
    return label_->text();
}

QString ChatActiveToolCard::queryText() const {
    return query_ != nullptr ? query_->text() : QString();
}

bool ChatActiveToolCard::isQueryTruncated() const {
    return query_ != nullptr && query_->isTruncated();
}

int ChatActiveToolCard::labelLineCount() const {
    return label_->shownLineCount();
}

void ChatActiveToolCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath panel;
    panel.addRoundedRect(bounds, 10, 10);
    painter.fillPath(panel, kelvorMist());
    // The border stays inside the shape.
    QLinearGradient border(bounds.topLeft(), bounds.bottomRight());
    border.setColorAt(0, withOpacity(kelvorBlue(), 0.55));
    border.setColorAt(0.5, withOpacity(kelvorTeal(), 0.45));
    border.setColorAt(1, withOpacity(kelvorBlue(), 0.2));
    painter.setPen(QPen(QBrush(border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
}

} // namespace kelvor::app
