#include "notes/editor/SlashMenuView.h"

#include "design/Palette.h"
#include "design/TextStyles.h"
#include "notes/editor/FloatingPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kelvor {

namespace {

constexpr int menuPadding = 6;
constexpr int rowHeight = 34; // the 24-point tile and 5 points above and below
constexpr int rowSpacing = 2;
constexpr int tileSize = 24;
constexpr int emptyHeight = 2 * menuPadding + 2 * 8 + 16;

// A small drawing for each command's icon name, in the accent colour.
void paintCommandIcon(QPainter& painter, const std::string& icon, const QRectF& tile) {
    const QColor ink = app::kelvorBlue();
    const QPointF c = tile.center();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const auto text = [&](const QString& label, int size, QFont::Weight weight = QFont::Bold) {
        painter.setFont(app::kelvorFont(size, weight));
        painter.drawText(tile, Qt::AlignCenter, label);
    };
    if (icon == "text.alignleft") {
        painter.drawLine(QPointF(c.x() - 6, c.y() - 4), QPointF(c.x() + 6, c.y() - 4));
        painter.drawLine(QPointF(c.x() - 6, c.y()), QPointF(c.x() + 2, c.y()));
        painter.drawLine(QPointF(c.x() - 6, c.y() + 4), QPointF(c.x() + 5, c.y() + 4));
    } else if (icon == "textformat.size.larger") {
        text(QStringLiteral("H1"), 11);
    } else if (icon == "textformat.size") {
        text(QStringLiteral("H2"), 10);
    } else if (icon == "textformat.size.smaller") {
        text(QStringLiteral("H3"), 9);
    } else if (icon == "checklist") {
        painter.drawRoundedRect(QRectF(c.x() - 5.5, c.y() - 5.5, 11, 11), 2.5, 2.5);
        QPainterPath mark;
        mark.moveTo(c.x() - 3, c.y());
        mark.lineTo(c.x() - 0.5, c.y() + 2.5);
        mark.lineTo(c.x() + 3, c.y() - 2.5);
        painter.drawPath(mark);
    } else if (icon == "list.bullet") {
        for (const qreal dy : {-3.0, 3.0}) {
            painter.setBrush(ink);
            painter.drawEllipse(QPointF(c.x() - 5, c.y() + dy), 1.2, 1.2);
            painter.drawLine(QPointF(c.x() - 1.5, c.y() + dy), QPointF(c.x() + 6, c.y() + dy));
        }
    } else if (icon == "list.number") {
        text(QStringLiteral("1."), 11);
    } else if (icon == "quote.opening") {
        text(QStringLiteral("\u201C"), 20);
    } else if (icon == "minus") {
        painter.drawLine(QPointF(c.x() - 6, c.y()), QPointF(c.x() + 6, c.y()));
    } else {
        text(QStringLiteral("</>"), 9);
    }
    painter.restore();
}

} // namespace

SlashMenuView::SlashMenuView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    giveFloatingShadow(*this, 0.14, 14, 6);
    resize(sizeHint());
}

void SlashMenuView::setCommands(std::vector<SlashCommand> commands, int selectedIndex) {
    commands_ = std::move(commands);
    selectedIndex_ = selectedIndex;
    resize(sizeHint());
    update();
}

QRect SlashMenuView::rowRect(int index) const {
    return QRect(menuPadding, menuPadding + index * (rowHeight + rowSpacing), menuWidth - 2 * menuPadding,
                 rowHeight);
}

QSize SlashMenuView::sizeHint() const {
    const int n = static_cast<int>(commands_.size());
    return QSize(menuWidth, n == 0 ? emptyHeight : 2 * menuPadding + n * rowHeight + (n - 1) * rowSpacing);
}

void SlashMenuView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFloatingPanel(painter, rect(), 10);
    painter.setRenderHint(QPainter::Antialiasing);
    if (commands_.empty()) {
        painter.setFont(app::kelvorFont(12));
        painter.setPen(app::kelvorGray());
        painter.drawText(
            rect().adjusted(menuPadding + 10, menuPadding + 8, -menuPadding - 10, -menuPadding - 8),
            Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("No matching blocks"));
        return;
    }
    const QFont title = app::kelvorFont(13, QFont::Medium);
    const QFont subtitle = app::kelvorFont(11);
    for (int i = 0; i < static_cast<int>(commands_.size()); ++i) {
        const SlashCommand& command = commands_[static_cast<std::size_t>(i)];
        const QRectF row = rowRect(i);
        if (i == selectedIndex_) {
            QPainterPath selected;
            selected.addRoundedRect(row, 6, 6);
            painter.fillPath(selected, app::kelvorMist());
        }
        const QRectF tile(row.left() + 8, row.center().y() - tileSize / 2.0, tileSize, tileSize);
        QPainterPath tilePath;
        tilePath.addRoundedRect(tile, 6, 6);
        painter.fillPath(tilePath, app::withOpacity(app::kelvorBlue(), 0.08));
        paintCommandIcon(painter, command.icon, tile);

        const qreal textX = tile.right() + 10;
        const QFontMetricsF titleMetrics(title);
        const QFontMetricsF subtitleMetrics(subtitle);
        const qreal textHeight = titleMetrics.height() + 1 + subtitleMetrics.height();
        const qreal top = row.center().y() - textHeight / 2;
        painter.setFont(title);
        painter.setPen(app::kelvorNavy());
        painter.drawText(QPointF(textX, top + titleMetrics.ascent()), QString::fromStdString(command.title));
        painter.setFont(subtitle);
        painter.setPen(app::kelvorGray());
        painter.drawText(QPointF(textX, top + titleMetrics.height() + 1 + subtitleMetrics.ascent()),
                         QString::fromStdString(command.subtitle));
    }
}

void SlashMenuView::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < static_cast<int>(commands_.size()); ++i) {
        if (rowRect(i).contains(event->position().toPoint())) {
            event->accept();
            if (onPick_) {
                const SlashCommand command = commands_[static_cast<std::size_t>(i)];
                onPick_(command);
            }
            return;
        }
    }
    event->accept();
}

} // namespace kelvor
