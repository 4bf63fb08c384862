#include "design/markdown/KelvorMarkdownView.h"

#include "design/TextStyles.h"
#include "design/markdown/MarkdownDocumentBuilder.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <cmath>

namespace kelvor::app {
namespace {

void forEachFrame(QTextFrame* frame, const std::function<void(QTextFrame*)>& visit) {
    for (QTextFrame* child : frame->childFrames()) {
        visit(child);
        forEachFrame(child, visit);
    }
}

} // namespace

KelvorMarkdownView::KelvorMarkdownView(const KelvorMarkdownTheme& theme, QWidget* parent)
    : QWidget(parent), theme_(theme), document_(buildMarkdownDocument(QString(), theme)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

KelvorMarkdownView::~KelvorMarkdownView() = default;

void KelvorMarkdownView::setMarkdown(const QString& markdown) {
    document_ = buildMarkdownDocument(markdown, theme_);
    document_->setTextWidth(width());
    updateGeometry();
    update();
}

int KelvorMarkdownView::heightForWidth(int width) const {
    document_->setTextWidth(width);
    return static_cast<int>(std::ceil(document_->size().height()));
}

QSize KelvorMarkdownView::sizeHint() const {
    return {480, heightForWidth(480)};
}

void KelvorMarkdownView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    document_->setTextWidth(width());
}

void KelvorMarkdownView::paintEvent(QPaintEvent*) {
    document_->setTextWidth(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QAbstractTextDocumentLayout* layout = document_->documentLayout();

    // Panels and bars first, the text over them.
    forEachFrame(document_->rootFrame(), [&](QTextFrame* frame) {
        const QTextFrameFormat format = frame->frameFormat();
        // The layout's frame rectangle includes the frame's margins.
        const QRectF bounds =
            layout->frameBoundingRect(frame).adjusted(0, format.topMargin(), 0, -format.bottomMargin());
        if (format.hasProperty(MarkdownProperty::CodeBlockLanguage)) {
            const auto& style = theme_.codeBlock;
            const QRectF panel(0, bounds.top(), width(), bounds.height());
            QPainterPath path;
            path.addRoundedRect(panel, style.cornerRadius, style.cornerRadius);
            painter.fillPath(path, style.background);
            const QString language = format.property(MarkdownProperty::CodeBlockLanguage).toString();
            if (!language.isEmpty()) {
                const QFont font = kelvorMonospacedFont(style.languageSize, style.languageWeight);
                const QFontMetricsF metrics(font);
                painter.setFont(font);
                painter.setPen(style.languageColor);
                const QRectF label(panel.left() + style.horizontalPadding,
                                   panel.top() + style.languageTopPadding,
                                   panel.width() - 2 * style.horizontalPadding, metrics.height());
                painter.drawText(label, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, language);
            }
        } else if (format.property(MarkdownProperty::BlockQuote).toBool()) {
            const auto& style = theme_.blockQuote;
            const QRectF bar(bounds.left() + format.leftMargin(), bounds.top(), style.barWidth,
                             bounds.height());
            QPainterPath path;
            const qreal radius = std::min(style.barRadius, style.barWidth / 2);
            path.addRoundedRect(bar, radius, radius);
            painter.fillPath(path, style.barColor);
        }
    });
    for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().property(MarkdownProperty::ThematicBreak).toBool()) {
            const QRectF bounds = layout->blockBoundingRect(block);
            const qreal y = std::floor(bounds.center().y());
            // Measured from the page's edge: after a table the layout reports
            // the block shifted to the right.
            const qreal left = block.blockFormat().leftMargin();
            painter.fillRect(QRectF(left, y, width() - left, 1), theme_.thematicBreak.color);
        }
    }

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, theme_.bodyColor);
    layout->draw(&painter, context);
}

} // namespace kelvor::app
