#include "chat/text/BlockPanels.h"

#include "chat/text/TextDocumentWriter.h"
#include "design/TextStyles.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <algorithm>
#include <optional>

namespace kelvor::app {
namespace {

struct Collected {
    BlockBackgroundRef background;
    QFont firstFont;
    std::vector<std::pair<int, int>> ranges; // document positions [from, to)
};

// The height a line takes in its paragraph (line spacing and multiples included).
qreal lineHeight(const QTextLayout& layout, int index, const QTextBlockFormat& format) {
    const QTextLine line = layout.lineAt(index);
    if (index + 1 < layout.lineCount()) {
        return layout.lineAt(index + 1).y() - line.y();
    }
    switch (format.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        return line.height() * format.lineHeight() / 100;
    case QTextBlockFormat::LineDistanceHeight:
        return line.height() + format.lineHeight();
    case QTextBlockFormat::MinimumHeight:
        return std::max(line.height(), format.lineHeight());
    default:
        return line.height();
    }
}

QRectF panelRect(QTextDocument& document, const Collected& panel) {
    const KelvorBlockBackground& background = *panel.background;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const qreal fullLeft = document.documentMargin();
    const qreal fullRight = document.textWidth() - document.documentMargin();
    const bool pill = background.width == KelvorBlockBackgroundWidth::tightToGlyphs &&
                      background.referenceBodyFontSize.has_value();
    QRectF bounds;
    bool firstLineSeen = false;
    qreal pillTop = 0;
    for (const auto& [from, to] : panel.ranges) {
        for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to;
             block = block.next()) {
            const QTextLayout* text = block.layout();
            if (text == nullptr) {
                continue;
            }
            const QPointF origin = layout->blockBoundingRect(block).topLeft();
            const QTextBlockFormat format = block.blockFormat();
            const int blockEnd = block.position() + block.length(); // includes the separator
            for (int i = 0; i < text->lineCount(); ++i) {
                const QTextLine line = text->lineAt(i);
                const int lineFrom = block.position() + line.textStart();
                const int lineTo = lineFrom + std::max(line.textLength(), 1);
                if (lineTo <= from || lineFrom >= to || lineFrom >= blockEnd) {
                    continue;
                }
                QRectF rect;
                if (pill) {
                    const int a = std::max(from, lineFrom) - block.position();
                    const int b = std::min(to, lineTo) - block.position();
                    const qreal x1 = line.cursorToX(a);
                    const qreal x2 = line.cursorToX(b);
                    rect = QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1),
                                  line.height());
                    if (!firstLineSeen) {
                        pillTop = origin.y() + line.y() + line.ascent();
                    }
                } else if (background.width == KelvorBlockBackgroundWidth::lineFragments) {
                    qreal top = origin.y() + line.y();
                    qreal bottom = top + lineHeight(*text, i, format);
                    if (i == 0) {
                        top -= format.doubleProperty(ChatTextProperty::SpacingBefore);
                    }
                    if (i + 1 == text->lineCount()) {
                        bottom += format.doubleProperty(ChatTextProperty::SpacingAfter);
                    }
                    rect = QRectF(QPointF(fullLeft, top), QPointF(fullRight, bottom));
                } else {
                    const QRectF used = line.naturalTextRect();
                    rect = QRectF(origin.x() + used.x(), origin.y() + line.y(), used.width(),
                                  lineHeight(*text, i, format));
                }
                bounds = firstLineSeen ? bounds.united(rect) : rect;
                firstLineSeen = true;
            }
        }
    }
    if (!firstLineSeen) {
        return {};
    }
    if (pill) {
        const QFontMetricsF metrics(panel.firstFont);
        const qreal height = metrics.ascent() + metrics.descent() + 4;
        const qreal top = pillTop - metrics.ascent() - 2;
        return {bounds.left() - background.horizontalInset, top,
                std::max(bounds.width(), 1.0) + 2 * background.horizontalInset, height};
    }
    return bounds.adjusted(-background.horizontalInset, -background.verticalExpansionTop,
                           background.horizontalInset, background.verticalExpansionBottom);
}

} // namespace

namespace {

// The panel id of a fragment, if it carries one.
std::optional<QUuid> panelOf(const QTextFragment& fragment) {
    const QTextCharFormat format = fragment.charFormat();
    if (!format.hasProperty(ChatTextProperty::BlockBackground)) {
        return std::nullopt;
    }
    const auto background = format.property(ChatTextProperty::BlockBackground).value<BlockBackgroundRef>();
    return background ? std::optional(background->panelID) : std::nullopt;
}

std::optional<QUuid> firstPanel(const QTextBlock& block) {
    const auto it = block.begin();
    return it.atEnd() ? std::nullopt : panelOf(it.fragment());
}

std::optional<QUuid> lastPanel(const QTextBlock& block) {
    std::optional<QUuid> last;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        last = panelOf(it.fragment());
    }
    return last;
}

// The panels of the blocks [first, end).
std::vector<BlockPanel> panelsOf(QTextDocument& document, const QTextBlock& first, const QTextBlock& end) {
    std::vector<Collected> collected;
    QHash<QUuid, std::size_t> index;
    for (QTextBlock block = first; block.isValid() && block != end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.hasProperty(ChatTextProperty::BlockBackground)) {
                continue;
            }
            const auto background =
                format.property(ChatTextProperty::BlockBackground).value<BlockBackgroundRef>();
            if (!background) {
                continue;
            }
            const int from = fragment.position();
            const int to = from + fragment.length();
            const auto found = index.constFind(background->panelID);
            if (found == index.constEnd()) {
                QFont font =
                    format.hasProperty(QTextFormat::FontPixelSize) ? format.font() : kelvorMonospacedFont(13);
                index.insert(background->panelID, collected.size());
                collected.push_back({background, font, {{from, to}}});
                continue;
            }
            auto& ranges = collected[*found].ranges;
            // Joins runs that follow each other (across a paragraph's end too).
            if (ranges.back().second + 1 >= from) {
                ranges.back().second = std::max(ranges.back().second, to);
            } else {
                ranges.emplace_back(from, to);
            }
        }
    }
    std::vector<BlockPanel> panels;
    panels.reserve(collected.size());
    for (const Collected& panel : collected) {
        if (panel.background->width == KelvorBlockBackgroundWidth::lineFragments && panel.ranges.size() > 1) {
            // One panel from its first run's lines to its last's.
            Collected whole = panel;
            whole.ranges = {{panel.ranges.front().first, panel.ranges.back().second}};
            panels.push_back({panel.background, panelRect(document, whole)});
        } else {
            panels.push_back({panel.background, panelRect(document, panel)});
        }
    }
    return panels;
}

} // namespace

std::vector<BlockPanel> blockPanels(QTextDocument& document) {
    return panelsOf(document, document.begin(), QTextBlock());
}

std::vector<BlockPanel> blockPanels(QTextDocument& document, const QRectF& area) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const int top = layout->hitTest(QPointF(area.left(), std::max<qreal>(0, area.top())), Qt::FuzzyHit);
    QTextBlock first = document.findBlock(std::max(0, top));
    if (!first.isValid()) {
        return {};
    }
    // Out to the ends of panels that cross the area's edges.
    for (QTextBlock previous = first.previous(); previous.isValid(); previous = previous.previous()) {
        const auto panel = firstPanel(first);
        if (!panel || lastPanel(previous) != panel) {
            break;
        }
        first = previous;
    }
    QTextBlock last = first;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        last = block;
        if (layout->blockBoundingRect(block).top() > area.bottom()) {
            break;
        }
    }
    for (QTextBlock next = last.next(); next.isValid(); next = next.next()) {
        const auto panel = lastPanel(last);
        if (!panel || firstPanel(next) != panel) {
            break;
        }
        last = next;
    }
    return panelsOf(document, first, last.next());
}

void paintBlockPanels(QPainter& painter, const std::vector<BlockPanel>& panels) {
    for (const BlockPanel& panel : panels) {
        fillRoundedRect(painter, panel.background->color, panel.rect, panel.background->cornerRadius);
    }
}

BlockPanelLayer::BlockPanelLayer(QTextEdit& view) : QObject(&view), view_(view) {
    connect(view.document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
            &BlockPanelLayer::invalidate);
    connect(view.document(), &QTextDocument::contentsChanged, this, &BlockPanelLayer::invalidate);
    view.installEventFilter(this);
}

bool BlockPanelLayer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == &view_) {
        invalidate();
    }
    return false;
}

void BlockPanelLayer::paint() {
    const qreal height = view_.viewport()->height();
    const QRectF visible(view_.horizontalScrollBar()->value(), view_.verticalScrollBar()->value(),
                         view_.viewport()->width(), height);
    if (!valid_ || !area_.contains(visible)) {
        area_ = visible.adjusted(0, -height, 0, height);
        panels_ = blockPanels(*view_.document(), area_);
        valid_ = true;
    }
    QPainter painter(view_.viewport());
    painter.translate(-view_.horizontalScrollBar()->value(), -view_.verticalScrollBar()->value());
    paintBlockPanels(painter, panels_);
}

} // namespace kelvor::app
