#include "chat/text/BlockPanels.h"

#include "chat/text/TextDocumentWriter.h"
#include "design/TextStyles.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

QImage filled(const QRectF& rect, qreal radius) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    fillRoundedRect(painter, Qt::black, rect, radius);
    return image;
}

TEST(BlockPanels, FillRoundedRectStandardisesAndSkipsEmptyShapes) {
    // A negative width draws the standardised rectangle.
    EXPECT_EQ(filled(QRectF(30, 10, -20, 20), 4).pixelColor(20, 20), QColor(Qt::black));
    EXPECT_EQ(filled(QRectF(10, 10, 0, 20), 4).pixelColor(10, 20), QColor(Qt::white));
    EXPECT_EQ(filled(QRectF(10, 10, 20, 20), 0).pixelColor(20, 20), QColor(Qt::white));
    // A radius past half the height makes a capsule: its corner stays empty.
    const QImage capsule = filled(QRectF(0, 10, 40, 10), 50);
    EXPECT_EQ(capsule.pixelColor(20, 15), QColor(Qt::black));
    EXPECT_EQ(capsule.pixelColor(0, 10), QColor(Qt::white));
}

TextAttributes withPanel(const std::shared_ptr<const KelvorBlockBackground>& panel, qreal size = 15) {
    TextAttributes attributes;
    attributes.font = TextFont{size};
    attributes.blockBackground = panel;
    return attributes;
}

TEST(BlockPanels, OutlinesFollowTheirWidthKind) {
    QTextDocument document;
    document.setDocumentMargin(24);
    document.setTextWidth(500);
    const auto block =
        makeBlockBackground(Qt::black, 12, 10, 0, 10, KelvorBlockBackgroundWidth::lineFragments);
    const auto pill =
        makeBlockBackground(Qt::gray, 5, 3, 0, 0, KelvorBlockBackgroundWidth::tightToGlyphs, 20.25);
    ParagraphStyle spaced;
    spaced.spacingBefore = 26;
    spaced.spacingAfter = 16;
    AttributedText text(QStringLiteral("first"), withPanel(block));
    text.modifyAll([&](TextAttributes& a) { a.paragraph = spaced; });
    text.append(QStringLiteral("\nbetween\n"), {});
    text.append(QStringLiteral("second"), withPanel(block));
    text.append(QStringLiteral("\nTitle "), TextAttributes{});
    TextAttributes code = withPanel(pill, 13);
    code.font->monospaced = true;
    text.append(QStringLiteral("code"), code);
    setAttributedText(document, text);

    const std::vector<BlockPanel> panels = blockPanels(document);
    ASSERT_EQ(panels.size(), 2U);
    // One block panel from the first run's lines to the second's, edge to edge plus the inset,
    // the first paragraph's spacing before included.
    const QRectF& whole = panels[0].rect;
    EXPECT_DOUBLE_EQ(whole.left(), 24 - 10);
    EXPECT_DOUBLE_EQ(whole.right(), 500 - 24 + 10);
    const QTextBlock first = document.firstBlock();
    const qreal firstLineTop =
        document.documentLayout()->blockBoundingRect(first).top() + first.layout()->lineAt(0).y();
    EXPECT_NEAR(whole.top(), firstLineTop - 26, 0.5);
    EXPECT_GT(whole.height(), 26 + 3 * 15);
    // The pill is as tall as its own font plus 4.
    const QFontMetricsF metrics(qtFont(*code.font));
    EXPECT_NEAR(panels[1].rect.height(), metrics.ascent() + metrics.descent() + 4, 1e-6);
    EXPECT_GT(panels[1].rect.width(), metrics.horizontalAdvance(QStringLiteral("code")));
}

} // namespace
} // namespace kelvor::app
