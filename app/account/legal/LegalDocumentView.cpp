#include "account/legal/LegalDocumentView.h"

#include "account/ui/AccountWidgets.h"
#include "design/Palette.h"
#include "design/markdown/KelvorMarkdownView.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>

namespace kelvor::app {

LegalDocumentView::LegalDocumentView(LegalDocument document, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), document_(document) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(24, 16, 24, 16);
    title_ = plainTextLabel(title(document), 15, QFont::DemiBold, kelvorNavy(), this);
    header->addWidget(title_);
    header->addStretch(1);
    if (onClose) {
        done_ = plainTextButton(QStringLiteral("Done"), kelvorBlue(), this);
        header->addWidget(done_);
        connect(done_, &QAbstractButton::clicked, this, [onClose] { onClose(); });
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [onClose] { onClose(); });
    }
    stack->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(withOpacity(kelvorNavy(), 0.12 * 0.5).name(QColor::HexArgb)));
    stack->addWidget(divider);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll_);
    page->setAutoFillBackground(true);
    QPalette white = page->palette();
    white.setColor(QPalette::Window, Qt::white);
    page->setPalette(white);
    auto* padding = new QVBoxLayout(page);
    padding->setContentsMargins(28, 24, 28, 24);
    text_ = new KelvorMarkdownView(kelvorMarkdownTheme(), page);
    text_->setMarkdown(markdown(document));
    padding->addWidget(text_);
    padding->addStretch(1);
    scroll_->setWidget(page);
    stack->addWidget(scroll_, 1);
}

void LegalDocumentView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

} // namespace kelvor::app
