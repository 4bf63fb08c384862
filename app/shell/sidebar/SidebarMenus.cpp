#include "shell/sidebar/SidebarMenus.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {

ChatRowOptionsMenu::ChatRowOptionsMenu(bool isPinned, std::function<void()> onRename,
                                       std::function<void()> onTogglePin, std::function<void()> onDelete,
                                       QWidget* parent)
    : KelvorMenuPanel(158, parent),
      rename_(new KelvorMenuRow(QStringLiteral("Rename"), QStringLiteral("pencil"), false, true,
                                std::move(onRename), this)),
      pin_(new KelvorMenuRow(isPinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to top"),
                             isPinned ? QStringLiteral("pin.slash") : QStringLiteral("pin"), false, true,
                             std::move(onTogglePin), this)),
      delete_(new KelvorMenuRow(QStringLiteral("Delete"), QStringLiteral("trash"), true, true,
                                std::move(onDelete), this)) {
    column().addWidget(rename_);
    column().addWidget(pin_);
    column().addWidget(new KelvorMenuDivider(3, this));
    column().addWidget(delete_);
    adjustSize();
}

ContextMenuButton::ContextMenuButton(const QString& title, bool isPrimary, QWidget* parent)
    : QAbstractButton(parent), isPrimary_(isPrimary) {
    setText(title);
    setFont(kelvorFont(12, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pointingHandCursorHover(*this);
}

QSize ContextMenuButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 20, fontMetrics().height() + 14};
}

void ContextMenuButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, isPrimary_ ? kelvorBlue() : kelvorMist());
    painter.setPen(isPrimary_ ? QColor(Qt::white) : kelvorNavy());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

ContextCollectionMenu::ContextCollectionMenu(const ContextCollectionStatus& status, Actions actions,
                                             QWidget* parent)
    : KelvorMenuPanel(panelWidth, parent) {
    const ContextMenuContent content = contextMenuContent(status);
    column().setContentsMargins(14, 14, 14, 14);
    column().setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Context collection"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(kelvorFont(13, QFont::DemiBold));
    setForeground(*title, kelvorNavy());
    column().addWidget(title);

    explanation_ = new QLabel(content.explanation, this);
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    explanation_->setFont(kelvorFont(12));
    setForeground(*explanation_, kelvorGray());
    // As many lines as the text needs at the menu's inner width.
    explanation_->setMinimumHeight(explanation_->heightForWidth(panelWidth - 2 * 14));
    column().addWidget(explanation_);

    auto* stack = new QVBoxLayout();
    stack->setSpacing(6);
    for (const ContextMenuContent::Button& button : content.buttons) {
        auto* widget = new ContextMenuButton(button.title, button.isPrimary, this);
        std::function<void()> action;
        switch (button.action) {
        case ContextMenuContent::Action::toggle:
            action = actions.onToggle;
            break;
        case ContextMenuContent::Action::grantAccessibility:
            action = actions.onGrantAccessibility;
            break;
        case ContextMenuContent::Action::retry:
            action = actions.onRetry;
            break;
        }
        connect(widget, &QAbstractButton::clicked, this, [action] {
            if (action) {
                action();
            }
        });
        buttons_.push_back(widget);
        stack->addWidget(widget);
    }
    column().addLayout(stack);
    adjustSize();
}

} // namespace kelvor::app
