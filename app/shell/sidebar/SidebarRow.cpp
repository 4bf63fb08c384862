#include "shell/sidebar/SidebarRow.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "shell/sidebar/RowChrome.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace kelvor::app {

SidebarLiveBadge::SidebarLiveBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(7, 7);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pulse_.setStartValue(1.0);
    pulse_.setEndValue(0.3);
    pulse_.setDuration(800);
    pulse_.setEasingCurve(QEasingCurve::InOutQuad);
    // Back and forth without end: each pass runs one way, the next turns around.
    connect(&pulse_, &QVariantAnimation::finished, this, [this] {
        pulse_.setDirection(pulse_.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                              : QAbstractAnimation::Forward);
        pulse_.start();
    });
    connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void SidebarLiveBadge::setState(MeetingRecordingState state) {
    state_ = state;
    if (state == MeetingRecordingState::recording) {
        if (pulse_.state() != QAbstractAnimation::Running) {
            pulse_.setDirection(QAbstractAnimation::Forward);
            pulse_.start();
        }
    } else {
        pulse_.stop();
    }
    update();
}

QColor SidebarLiveBadge::dotColor() const {
    return state_ == MeetingRecordingState::recording ? kelvorSystemRed() : withOpacity(kelvorGray(), 0.7);
}

void SidebarLiveBadge::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = dotColor();
    if (isPulsing()) {
        color = withOpacity(color, pulse_.currentValue().toReal());
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(rect()));
}

SidebarRow::SidebarRow(const QString& label, QString icon, QWidget* parent)
    : QWidget(parent),
      icon_(std::move(icon)),
      label_(new QLabel(label, this)),
      badge_(new SidebarLiveBadge(this)),
      fade_(new RowFade(this)) {
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(kelvorFont(12, QFont::Medium));
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    row->addSpacing(16); // the icon's box, painted
    row->addWidget(label_, 1);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    badge_->hide();
    pointingHandCursorHover(*this);
    restyle();
}

QString SidebarRow::label() const {
    return label_->text();
}

bool SidebarRow::showsFade() const {
    return !liveState_.has_value();
}

void SidebarRow::setSelected(bool selected) {
    if (isSelected_ != selected) {
        isSelected_ = selected;
        restyle();
    }
}

void SidebarRow::setHovered(bool hovered) {
    if (isHovered_ != hovered) {
        isHovered_ = hovered;
        restyle();
    }
}

void SidebarRow::setLiveState(std::optional<MeetingRecordingState> state) {
    liveState_ = state;
    badge_->setVisible(state.has_value());
    if (state) {
        badge_->setState(*state);
    } else {
        badge_->setState(MeetingRecordingState::idle);
    }
    restyle();
}

QColor SidebarRow::foreground() const {
    return isSelected_ ? kelvorNavy() : (isHovered_ ? withOpacity(kelvorNavy(), 0.8) : kelvorGray());
}

void SidebarRow::restyle() {
    setForeground(*label_, foreground());
    fade_->setSelected(isSelected_);
    fade_->setVisible(showsFade());
    fade_->raise();
    update();
}

void SidebarRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fade_->setGeometry(width() - 10 - RowFade::bandWidth, 1, RowFade::bandWidth, height() - 3);
}

void SidebarRow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    paintRowBackground(painter, rect(), isSelected_, false);
    paintKelvorSymbol(painter, icon_, QRectF(10, (height() - 14) / 2.0, 15, 14), foreground());
}

void SidebarRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit hoverChanged(true);
}

void SidebarRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit hoverChanged(false);
}

void SidebarRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

} // namespace kelvor::app
