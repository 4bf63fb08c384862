#include "chat/composer/ComposerPieces.h"

#include "chat/attachments/AttachmentPresentation.h"
#include "chat/components/ChatActivityWaveBars.h"
#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kelvor::app {

namespace {

constexpr qreal barWidth = 3;
constexpr qreal barSpacing = 3;
constexpr qreal minimumBar = 4;

constexpr qreal chipPaddingX = 10;
constexpr qreal chipPaddingY = 6;
constexpr qreal chipSpacing = 6;
constexpr qreal chipIcon = 11;
constexpr qreal chipMaxNameWidth = 260;

QFont nameFont() {
    return kelvorFont(12, QFont::Medium);
}

QFont captionFont() {
    return kelvorFont(10);
}

} // namespace

SpeechWaveformView::SpeechWaveformView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Recording"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_.setDuration(120);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        update();
    });
}

void SpeechWaveformView::setLevels(std::vector<qreal> levels) {
    if (levels == levels_) {
        return;
    }
    // Each bar eases from the level it shows now to its new one.
    std::vector<qreal> from(levels.size(), 0);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const qreal was = i < shown_.size() ? shown_[i] : 0;
        const qreal target = i < levels_.size() ? levels_[i] : 0;
        from[i] = was + (target - was) * progress_;
    }
    shown_ = std::move(from);
    levels_ = std::move(levels);
    progress_ = 0;
    animation_.stop();
    animation_.start();
    update();
}

qreal SpeechWaveformView::barHeight(qreal level) const {
    return std::max(height() * level, minimumBar);
}

void SpeechWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(kelvorBlue(), 0.85));
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        const qreal x = static_cast<qreal>(i) * (barWidth + barSpacing);
        if (x + barWidth > width()) {
            break;
        }
        const qreal was = i < shown_.size() ? shown_[i] : 0;
        const qreal level = was + (levels_[i] - was) * progress_;
        const qreal h = barHeight(level);
        painter.drawRoundedRect(QRectF(x, (height() - h) / 2, barWidth, h), barWidth / 2, barWidth / 2);
    }
}

ChipRemoveButton::ChipRemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    pointingHandCursorHover(*this);
}

void ChipRemoveButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF glyph(QPointF((width() - 9) / 2.0, (height() - 9) / 2.0), QSizeF(9, 9));
    paintKelvorSymbol(painter, QStringLiteral("xmark"), glyph, isDown() ? kelvorNavy() : kelvorGray());
}

ChatAttachmentChip::ChatAttachmentChip(ChatAttachmentItem attachment, std::function<void()> onRemove,
                                       QWidget* parent)
    : QWidget(parent),
      attachment_(std::move(attachment)),
      onRemove_(std::move(onRemove)),
      bars_(new ChatActivityWaveBars(3, kelvorBlue(), 2, 3, 12, this)),
      remove_(new ChipRemoveButton(this)) {
    bars_->setFixedSize(14, 12);
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        if (onRemove_) {
            onRemove_();
        }
    });
    setAttachment(attachment_);
}

void ChatAttachmentChip::setAttachment(ChatAttachmentItem attachment) {
    attachment_ = std::move(attachment);
    const QString name = QString::fromStdString(attachment_.fileName);
    remove_->setAccessibleName(QStringLiteral("Remove ") + name);
    setAccessibleName(name);
    setAccessibleDescription(caption());
    bars_->setVisible(attachment_.status != "ready" && attachment_.status != "failed");
    setFixedSize(sizeHint());
    layoutChildren();
    update();
}

QString ChatAttachmentChip::caption() const {
    return statusLabel(attachment_);
}

qreal ChatAttachmentChip::textWidth() const {
    const qreal name =
        QFontMetricsF(nameFont()).horizontalAdvance(QString::fromStdString(attachment_.fileName));
    const qreal status = QFontMetricsF(captionFont()).horizontalAdvance(caption());
    return std::ceil(std::min(std::max(name, status), chipMaxNameWidth));
}

QSize ChatAttachmentChip::sizeHint() const {
    const bool processing = attachment_.status != "ready" && attachment_.status != "failed";
    qreal width = chipPaddingX + chipIcon + chipSpacing + textWidth() + chipSpacing;
    if (processing) {
        width += 14 + chipSpacing;
    }
    width += remove_->sizeHint().width() + chipPaddingX;
    const qreal textHeight =
        std::ceil(QFontMetricsF(nameFont()).height()) + 1 + std::ceil(QFontMetricsF(captionFont()).height());
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(textHeight + 2 * chipPaddingY))};
}

void ChatAttachmentChip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ChatAttachmentChip::layoutChildren() {
    qreal x = chipPaddingX + chipIcon + chipSpacing + textWidth() + chipSpacing;
    if (bars_->isVisibleTo(this)) {
        bars_->move(static_cast<int>(x), (height() - bars_->height()) / 2);
        x += 14 + chipSpacing;
    }
    remove_->move(static_cast<int>(x), (height() - remove_->height()) / 2);
}

void ChatAttachmentChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    painter.fillPath(path, withOpacity(kelvorHairline(), 0.22));
    const bool failed = isFailed();
    const bool ready = attachment_.status == "ready";
    painter.setPen(QPen(failed ? withOpacity(kelvorSystemRed(), 0.25) : withOpacity(kelvorNavy(), 0.08), 1));
    painter.drawPath(path);

    const QColor iconColor =
        failed ? withOpacity(kelvorSystemRed(), 0.85) : (ready ? kelvorBlue() : kelvorGray());
    paintKelvorSymbol(painter, symbolName(attachment_),
                      QRectF(chipPaddingX, (height() - chipIcon) / 2, chipIcon, chipIcon), iconColor);

    const qreal textX = chipPaddingX + chipIcon + chipSpacing;
    const qreal width = textWidth();
    const QFontMetricsF nameMetrics(nameFont());
    const QFontMetricsF captionMetrics(captionFont());
    const qreal nameHeight = std::ceil(nameMetrics.height());
    const qreal top = (height() - (nameHeight + 1 + std::ceil(captionMetrics.height()))) / 2;
    painter.setFont(nameFont());
    painter.setPen(kelvorNavy());
    painter.drawText(
        QRectF(textX, top, width, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
        nameMetrics.elidedText(QString::fromStdString(attachment_.fileName), Qt::ElideMiddle, width));
    painter.setFont(captionFont());
    painter.setPen(failed ? withOpacity(kelvorSystemRed(), 0.85)
                          : (ready ? kelvorGray() : withOpacity(kelvorGray(), 0.85)));
    painter.drawText(QRectF(textX, top + nameHeight + 1, width, std::ceil(captionMetrics.height())),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(caption(), Qt::ElideRight, width));
}

} // namespace kelvor::app
