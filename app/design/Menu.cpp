#include "design/Menu.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/PopUpEffect.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {
namespace {

struct RowMetrics {
    int spacing;
    qreal iconSize;
    int iconFrameWidth;
    qreal titleSize;
    int horizontalPadding;
    int verticalPadding;
};

constexpr RowMetrics regularRow{10, 13.0, 16, 13.0, 12, 8};
constexpr RowMetrics compactRow{8, 11.0, 14, 12.0, 10, 6};
constexpr int rowOuterPadding = 6;
constexpr qreal highlightRadius = 6.0;

const RowMetrics& rowMetrics(bool compact) {
    return compact ? compactRow : regularRow;
}

} // namespace

KelvorMenuRow::KelvorMenuRow(const QString& title, const QString& icon, bool isDestructive, bool compact,
                             std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), isDestructive_(isDestructive), compact_(compact) {
    setText(title);
    setFont(kelvorFont(rowMetrics(compact_).titleSize, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    pointingHandCursorHover(*this);
    if (action) {
        connect(this, &QAbstractButton::clicked, this, [run = std::move(action)] { run(); });
    }
}

QSize KelvorMenuRow::sizeHint() const {
    const RowMetrics& m = rowMetrics(compact_);
    const QFontMetrics metrics(font());
    const int contentHeight = std::max(metrics.height(), static_cast<int>(m.iconSize));
    const int width = 2 * rowOuterPadding + 2 * m.horizontalPadding + m.iconFrameWidth + m.spacing +
                      metrics.horizontalAdvance(text());
    return {width, contentHeight + 2 * m.verticalPadding};
}

QRect KelvorMenuRow::highlightRect() const {
    return rect().adjusted(rowOuterPadding, 0, -rowOuterPadding, 0);
}

void KelvorMenuRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    isHovered_ = true;
    update();
}

void KelvorMenuRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    isHovered_ = false;
    update();
}

void KelvorMenuRow::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    isHovered_ = false; // starts unhovered each time the row is shown
}

void KelvorMenuRow::paintEvent(QPaintEvent*) {
    const RowMetrics& m = rowMetrics(compact_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF highlight = highlightRect();
    if (isHovered_) {
        QPainterPath path;
        path.addRoundedRect(highlight, highlightRadius, highlightRadius);
        painter.fillPath(path, kelvorMist());
    }
    const QColor iconColor = isDestructive_ ? withOpacity(kelvorSystemRed(), 0.85) : kelvorGray();
    const QColor titleColor = isDestructive_ ? withOpacity(kelvorSystemRed(), 0.9) : kelvorNavy();

    const QRectF content =
        highlight.adjusted(m.horizontalPadding, m.verticalPadding, -m.horizontalPadding, -m.verticalPadding);
    const QRectF iconFrame(content.left(), content.top(), m.iconFrameWidth, content.height());
    const QRectF iconRect(iconFrame.center().x() - m.iconSize / 2, iconFrame.center().y() - m.iconSize / 2,
                          m.iconSize, m.iconSize);
    paintKelvorSymbol(painter, icon_, iconRect, iconColor);

    const QRectF titleRect = content.adjusted(m.iconFrameWidth + m.spacing, 0, 0, 0);
    painter.setFont(font());
    painter.setPen(titleColor);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, titleRect.toRect().width());
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

KelvorMenuDivider::KelvorMenuDivider(int verticalPadding, QWidget* parent)
    : QWidget(parent), verticalPadding_(verticalPadding) {
    setFixedHeight(1 + 2 * verticalPadding_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void KelvorMenuDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(10, verticalPadding_, width() - 20, 1), withOpacity(kelvorNavy(), 0.08));
}

KelvorMenuPanel::KelvorMenuPanel(int width, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)) {
    setFixedWidth(width);
    setAttribute(Qt::WA_TranslucentBackground);
    column_->setContentsMargins(0, 6, 0, 6);
    column_->setSpacing(0);
    // The shadow is the effect's own, so the same effect fades and scales
    // the menu as it comes and goes.
    setGraphicsEffect(new KelvorPopUpEffect(
        KelvorPopUpEffect::Shadow{withOpacity(kelvorNavy(), 0.1), 16, QPointF(0, 6), 10}, this));
}

void KelvorMenuPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, Qt::white);
    painter.strokePath(path, QPen(withOpacity(kelvorNavy(), 0.1), 1.0));
}

KelvorMenuPanel* menuPanelStyle(QWidget* content, int width, QWidget* parent) {
    auto* panel = new KelvorMenuPanel(width, parent);
    panel->column().addWidget(content);
    return panel;
}

ProfileAccountMenu::ProfileAccountMenu(std::function<void()> onSettings, std::function<void()> onSignOut,
                                       QWidget* parent)
    : KelvorMenuPanel(panelWidth, parent),
      settings_(new KelvorMenuRow(QStringLiteral("Settings"), QStringLiteral("gearshape"), false, false,
                                  std::move(onSettings), this)),
      signOut_(new KelvorMenuRow(QStringLiteral("Sign out"),
                                 QStringLiteral("rectangle.portrait.and.arrow.right"), true, false,
                                 std::move(onSignOut), this)) {
    column().addWidget(settings_);
    column().addWidget(new KelvorMenuDivider(4, this));
    column().addWidget(signOut_);
}

} // namespace kelvor::app
