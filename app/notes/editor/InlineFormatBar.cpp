#include "notes/editor/InlineFormatBar.h"

#include "design/Palette.h"
#include "design/TextStyles.h"
#include "notes/editor/FloatingPanel.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace kelvor {

namespace {

constexpr int padding = 4;
constexpr int spacing = 2;
constexpr int toggleWidth = 30;
constexpr int toggleHeight = 28;
constexpr int toggleCount = static_cast<int>(allInlineStyles.size());

void paintToggleSymbol(QPainter& painter, int index, const QRectF& r, const QColor& colour) {
    QFont font = app::kelvorFont(13, QFont::Medium);
    QString letter;
    switch (index) {
    case 0:
        letter = QStringLiteral("B");
        font.setWeight(QFont::Bold);
        break;
    case 1:
        letter = QStringLiteral("I");
        font.setItalic(true);
        font.setFamily(QStringLiteral("serif"));
        break;
    case 2:
        letter = QStringLiteral("U");
        font.setUnderline(true);
        break;
    case 3:
        letter = QStringLiteral("S");
        font.setStrikeOut(true);
        break;
    default:
        letter = QStringLiteral("A");
        break;
    }
    painter.setFont(font);
    painter.setPen(colour);
    if (index == 4) {
        // A highlighter's stroke under the letter.
        painter.drawText(r.adjusted(0, -3, 0, -3), Qt::AlignCenter, letter);
        painter.fillRect(QRectF(r.center().x() - 6, r.center().y() + 6, 12, 3), colour);
        return;
    }
    painter.drawText(r, Qt::AlignCenter, letter);
}

} // namespace

InlineFormatBar::InlineFormatBar(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    giveFloatingShadow(*this, 0.16, 12, 5);
    resize(sizeHint());
}

void InlineFormatBar::setActive(InlineStyle active) {
    if (active_ != active) {
        active_ = active;
        update();
    }
}

QRect InlineFormatBar::toggleRect(int index) const {
    return QRect(padding + index * (toggleWidth + spacing), padding, toggleWidth, toggleHeight);
}

QString InlineFormatBar::tooltip(int index) {
    static const std::array<QString, 5> tips{QStringLiteral("Bold"), QStringLiteral("Italic"),
                                             QStringLiteral("Underline"), QStringLiteral("Strikethrough"),
                                             QStringLiteral("Highlight")};
    return index >= 0 && index < toggleCount ? tips[static_cast<std::size_t>(index)] : QString();
}

QSize InlineFormatBar::sizeHint() const {
    return QSize(2 * padding + toggleCount * toggleWidth + (toggleCount - 1) * spacing,
                 2 * padding + toggleHeight);
}

int InlineFormatBar::toggleAt(QPoint point) const {
    for (int i = 0; i < toggleCount; ++i) {
        if (toggleRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void InlineFormatBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFloatingPanel(painter, rect(), 9);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < toggleCount; ++i) {
        const bool lit = active_.contains(allInlineStyles[static_cast<std::size_t>(i)]);
        const QRectF r = toggleRect(i);
        if (lit) {
            QPainterPath back;
            back.addRoundedRect(r, 6, 6);
            painter.fillPath(back, app::withOpacity(app::kelvorBlue(), 0.12));
        }
        paintToggleSymbol(painter, i, r, lit ? app::kelvorBlue() : app::kelvorNavy());
    }
}

void InlineFormatBar::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const int index = toggleAt(event->position().toPoint());
    if (index >= 0 && onToggle_) {
        onToggle_(allInlineStyles[static_cast<std::size_t>(index)]);
    }
}

bool InlineFormatBar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = toggleAt(help->pos());
        if (index >= 0) {
            QToolTip::showText(help->globalPos(), tooltip(index), this, toggleRect(index));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace kelvor
