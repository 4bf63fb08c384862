#include "chat/transcript/TranscriptMessageFooter.h"

#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QLabel>
#include <QPainter>

namespace kelvor::app {

KelvorTranscriptCopyButton::KelvorTranscriptCopyButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Copy message"));
    setAccessibleName(QStringLiteral("Copy message"));
    setFixedSize(26, 22);
    setCursor(Qt::ArrowCursor);
    copiedReset_.setSingleShot(true);
    copiedReset_.setInterval(copiedMilliseconds);
    connect(&copiedReset_, &QTimer::timeout, this, [this] {
        showsCopiedState_ = false;
        updateLook();
    });
}

QString KelvorTranscriptCopyButton::symbolName() const {
    return showsCopiedState_ ? QStringLiteral("checkmark") : QStringLiteral("square.on.square");
}

void KelvorTranscriptCopyButton::showCopied() {
    showsCopiedState_ = true;
    isHovering_ = false;
    copiedReset_.start();
    updateLook();
}

void KelvorTranscriptCopyButton::resetLook() {
    copiedReset_.stop();
    isHovering_ = false;
    showsCopiedState_ = false;
    updateLook();
}

void KelvorTranscriptCopyButton::updateLook() {
    setAccessibleDescription(showsCopiedState_ ? QStringLiteral("Copied") : QStringLiteral("Copy message"));
    update();
}

void KelvorTranscriptCopyButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    if (!showsCopiedState_) {
        isHovering_ = true;
        updateLook();
    }
}

void KelvorTranscriptCopyButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    isHovering_ = false;
    if (!showsCopiedState_) {
        updateLook();
    }
}

void KelvorTranscriptCopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    if (showsCopiedState_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(kelvorBlue(), 0.12));
        painter.drawRoundedRect(bounds, 4, 4);
    } else if (isHovering_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kelvorMist());
        painter.drawRoundedRect(bounds, 4, 4);
    }
    const QColor tint = isHovering_ || showsCopiedState_ ? kelvorNavy() : kelvorGray();
    constexpr qreal side = 12.5;
    paintKelvorSymbol(painter, symbolName(),
                      QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side),
                      tint);
}

KelvorTranscriptMessageFooter::KelvorTranscriptMessageFooter(QWidget* parent)
    : QWidget(parent), dateLabel_(new QLabel(this)), copyButton_(new KelvorTranscriptCopyButton(this)) {
    dateLabel_->setTextFormat(Qt::PlainText);
    dateLabel_->setFont(kelvorFont(11));
    setForeground(*dateLabel_, kelvorGray());
    dateLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::ArrowCursor);
}

void KelvorTranscriptMessageFooter::setCopyButtonShown(bool shown) {
    copyButtonShown_ = shown;
    copyButton_->setVisible(shown);
    layoutItems();
}

QSize KelvorTranscriptMessageFooter::fittedSize() const {
    const QSize label = dateLabel_->sizeHint();
    if (copyButtonShown_) {
        return {label.width() + itemSpacing + 26, std::max(label.height(), 22)};
    }
    return {label.width(), std::max(label.height(), 1)};
}

void KelvorTranscriptMessageFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutItems();
}

void KelvorTranscriptMessageFooter::layoutItems() {
    const QSize label = dateLabel_->sizeHint();
    const int rowHeight = copyButtonShown_ ? std::max(label.height(), 22) : std::max(label.height(), 1);
    dateLabel_->setGeometry(0, (rowHeight - label.height()) / 2, label.width(), label.height());
    if (copyButtonShown_) {
        copyButton_->setGeometry(label.width() + itemSpacing, (rowHeight - 22) / 2, 26, 22);
    }
}

} // namespace kelvor::app
