#include "shell/sidebar/SidebarPills.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "shell/sidebar/ContextCollectionPresentation.h"

#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {
namespace {

void paintDot(QPainter& painter, QPointF centre, qreal diameter, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

} // namespace

ContextPill::ContextPill(QWidget* parent) : QAbstractButton(parent) {
    setFont(kelvorFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    pointingHandCursorHover(*this);
    setStatus(status_);
}

void ContextPill::setStatus(const ContextCollectionStatus& status) {
    status_ = status;
    setText(contextPillAppearance(status).label);
    update();
}

void ContextPill::setMenuOpen(bool open) {
    if (isMenuOpen_ != open) {
        isMenuOpen_ = open;
        update();
    }
}

QSize ContextPill::sizeHint() const {
    return {12 + 6 + 8 + fontMetrics().horizontalAdvance(text()) + 8 + 10 + 12, fontMetrics().height() + 12};
}

void ContextPill::paintEvent(QPaintEvent* /*event*/) {
    const ContextPillAppearance appearance = contextPillAppearance(status_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isMenuOpen_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, withOpacity(kelvorHairline(), 0.5));
    }
    const qreal middle = height() / 2.0;
    paintDot(painter, {12 + 3, middle}, 6, appearance.dot);
    painter.setPen(appearance.labelColor);
    const int textLeft = 12 + 6 + 8;
    const int chevronLeft = width() - 12 - 9;
    painter.drawText(QRect(textLeft, 0, chevronLeft - 8 - textLeft, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
    painter.save();
    painter.translate(chevronLeft + 4.5, middle);
    if (isMenuOpen_) {
        painter.rotate(180);
    }
    paintKelvorSymbol(painter, QStringLiteral("chevron.up"), QRectF(-4.5, -4.5, 9, 9), kelvorGray());
    painter.restore();
}

ProfilePill::ProfilePill(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    pointingHandCursorHover(*this);
    setDisplayName(std::nullopt);
}

void ProfilePill::setDisplayName(const std::optional<QString>& name) {
    setText(name && !name->isEmpty() ? *name : QStringLiteral("Account"));
    update();
}

QString ProfilePill::initial() const {
    // The first character as a person reads it, not half a surrogate pair.
    return text().left(text().at(0).isHighSurrogate() ? 2 : 1);
}

QSize ProfilePill::sizeHint() const {
    return {200, 28 + 8};
}

void ProfilePill::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal middle = height() / 2.0;
    paintDot(painter, {12 + 14, middle}, 28, kelvorBlue());
    painter.setPen(Qt::white);
    painter.setFont(kelvorFont(12, QFont::Bold));
    painter.drawText(QRectF(12, middle - 14, 28, 28), Qt::AlignCenter, initial());

    const int left = 12 + 28 + 10;
    const QFont nameFont = kelvorFont(13, QFont::Medium);
    const QFont statusFont = kelvorFont(11);
    const int nameHeight = QFontMetrics(nameFont).height();
    const int statusHeight = QFontMetrics(statusFont).height();
    const int top = static_cast<int>(middle - (nameHeight + 2 + statusHeight) / 2.0);
    painter.setFont(nameFont);
    painter.setPen(kelvorNavy());
    painter.drawText(QRect(left, top, width() - left - 12, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(nameFont).elidedText(text(), Qt::ElideRight, width() - left - 12));
    const int statusTop = top + nameHeight + 2;
    paintDot(painter, {left + 3.0, statusTop + statusHeight / 2.0}, 6, QColor(52, 199, 89));
    painter.setFont(statusFont);
    painter.setPen(kelvorGray());
    painter.drawText(QRect(left + 6 + 4, statusTop, width() - left, statusHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Active"));
}

} // namespace kelvor::app
