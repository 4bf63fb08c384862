#include "chat/text/TextDocumentWriter.h"

#include "design/TextStyles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>
#include <cmath>

namespace kelvor::app {
namespace {

// Dynamic properties of the document: whether its last paragraph is open, and
// whether anything was written yet, and a counter for image names.
constexpr const char* openParagraphKey = "kelvorOpenParagraph";
constexpr const char* writtenKey = "kelvorWritten";
constexpr const char* imageCounterKey = "kelvorImageCounter";

// `reachBelow`: how far a panel behind the paragraph reaches below it. Qt puts
// a line's extra height under its text, so that reach is kept free of the
// next paragraph's text by adding it to the space below.
QTextBlockFormat blockFormat(const std::optional<ParagraphStyle>& style, bool first, qreal reachBelow) {
    QTextBlockFormat format;
    const ParagraphStyle paragraph = style.value_or(ParagraphStyle{});
    format.setAlignment(paragraph.alignment);
    format.setLeftMargin(paragraph.headIndent);
    format.setTextIndent(paragraph.firstLineHeadIndent - paragraph.headIndent);
    format.setRightMargin(paragraph.tailIndent < 0 ? -paragraph.tailIndent : 0);
    if (paragraph.lineHeightMultiple > 0) {
        format.setLineHeight(paragraph.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    } else if (paragraph.lineSpacing > 0) {
        format.setLineHeight(paragraph.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    } else if (paragraph.minimumLineHeight > 0) {
        format.setLineHeight(paragraph.minimumLineHeight, QTextBlockFormat::MinimumHeight);
    }
    if (!paragraph.tabStops.empty()) {
        QList<QTextOption::Tab> tabs;
        // Qt measures tab stops from where the first line starts.
        for (const qreal stop : paragraph.tabStops) {
            tabs.append(QTextOption::Tab(std::max<qreal>(0, stop - paragraph.firstLineHeadIndent),
                                         QTextOption::LeftTab));
        }
        format.setTabPositions(tabs);
    }
    format.setTopMargin(first ? paragraph.spacingBefore : 0);
    format.setBottomMargin(paragraph.spacingAfter + reachBelow);
    format.setProperty(ChatTextProperty::SpacingBefore, paragraph.spacingBefore);
    format.setProperty(ChatTextProperty::SpacingAfter, paragraph.spacingAfter);
    format.setProperty(ChatTextProperty::ReachBelow, reachBelow);
    return format;
}

QTextCharFormat charFormat(const TextAttributes& attributes) {
    QTextCharFormat format;
    if (attributes.font) {
        format.setFont(qtFont(*attributes.font));
    }
    if (attributes.foreground) {
        format.setForeground(*attributes.foreground);
    }
    if (attributes.link) {
        format.setAnchor(true);
        format.setAnchorHref(attributes.link->toString(QUrl::FullyEncoded));
    }
    if (attributes.strikethrough) {
        format.setFontStrikeOut(true);
    }
    if (attributes.blockBackground) {
        format.setProperty(ChatTextProperty::BlockBackground,
                           QVariant::fromValue(attributes.blockBackground));
    }
    if (attributes.attachmentID) {
        format.setProperty(ChatTextProperty::MessageAttachmentID, *attributes.attachmentID);
    }
    if (attributes.pointingHandCursor) {
        format.setProperty(ChatTextProperty::PointingHandCursor, true);
    }
    return format;
}

// Qt stands an inline image on the baseline, or centres it a quarter of the
// font's x-height above it; padding the image moves its drawing to where
// `bounds` puts it (bounds.y() is the bottom's height above the baseline).
QTextImageFormat imageFormat(QTextDocument& document, const TextImage& image, const QTextCharFormat& base) {
    const QFont font = base.hasProperty(QTextFormat::FontPixelSize) ? base.font() : document.defaultFont();
    const qreal halfX = QFontMetricsF(font).xHeight() / 2;
    const qreal width = image.bounds.width();
    const qreal height = image.bounds.height();
    const qreal y = image.bounds.y();
    // Centred: the bottom padding that puts the bottom at y.
    const qreal middlePadding = height - halfX + 2 * y;
    const bool centred = y < 0 && middlePadding <= height / 2;
    const qreal bottom = centred ? std::max<qreal>(0, middlePadding) : std::max<qreal>(0, y);
    const qreal top = centred ? std::max<qreal>(0, -middlePadding) : 0;
    const qreal ratio = image.image.devicePixelRatio();
    QImage padded(QSize(static_cast<int>(std::ceil(width * ratio)),
                        static_cast<int>(std::ceil((height + top + bottom) * ratio))),
                  QImage::Format_ARGB32_Premultiplied);
    padded.setDevicePixelRatio(ratio);
    padded.fill(Qt::transparent);
    {
        QPainter painter(&padded);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, top, width, height), image.image);
    }
    const int serial = document.property(imageCounterKey).toInt() + 1;
    document.setProperty(imageCounterKey, serial);
    const QString name = QStringLiteral("kelvor-image:%1").arg(serial);
    document.addResource(QTextDocument::ImageResource, QUrl(name), padded);
    QTextImageFormat format;
    format.merge(base);
    format.setFont(font);
    format.setName(name);
    format.setWidth(width);
    format.setHeight(height + top + bottom);
    format.setVerticalAlignment(centred ? QTextCharFormat::AlignMiddle : QTextCharFormat::AlignBottom);
    return format;
}

} // namespace

QFont qtFont(const TextFont& font) {
    QFont result =
        font.monospaced ? kelvorMonospacedFont(font.size, font.weight) : kelvorFont(font.size, font.weight);
    result.setItalic(font.italic);
    return result;
}

void appendAttributedText(QTextDocument& document, const AttributedText& text) {
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    bool written = document.property(writtenKey).toBool();
    bool open = document.property(openParagraphKey).toBool();
    const QString& string = text.text();
    qsizetype start = 0;
    while (start < string.size()) {
        qsizetype end = string.indexOf(QLatin1Char('\n'), start);
        const bool closed = end >= 0;
        if (!closed) {
            end = string.size();
        }
        if (!open) {
            const TextAttributes& first = text.attributesAt(start);
            const QTextCharFormat blockChars = charFormat(first);
            const qreal reachBelow = first.blockBackground && first.blockBackground->width ==
                                                                  KelvorBlockBackgroundWidth::lineFragments
                                         ? first.blockBackground->verticalExpansionBottom
                                         : 0;
            if (!written) {
                cursor.setBlockFormat(blockFormat(first.paragraph, true, reachBelow));
                cursor.setBlockCharFormat(blockChars);
            } else {
                // The space between two paragraphs is the sum of their spacings.
                QTextBlockFormat previous = cursor.blockFormat();
                const QTextBlockFormat next = blockFormat(first.paragraph, false, reachBelow);
                previous.setBottomMargin(previous.doubleProperty(ChatTextProperty::SpacingAfter) +
                                         previous.doubleProperty(ChatTextProperty::ReachBelow) +
                                         next.doubleProperty(ChatTextProperty::SpacingBefore));
                cursor.setBlockFormat(previous);
                cursor.insertBlock(next, blockChars);
            }
        }
        written = true;
        qsizetype at = 0;
        for (const AttributedText::Run& run : text.runs()) {
            const qsizetype from = std::max(at, start);
            const qsizetype to = std::min(at + run.length, end);
            at += run.length;
            if (from >= to) {
                continue;
            }
            const QTextCharFormat format = charFormat(run.attributes);
            if (run.attributes.image) {
                const QTextImageFormat image = imageFormat(document, *run.attributes.image, format);
                for (qsizetype i = from; i < to; ++i) {
                    cursor.insertImage(image);
                }
            } else {
                cursor.insertText(string.mid(from, to - from), format);
            }
            if (at >= end) {
                break;
            }
        }
        open = !closed;
        start = end + 1;
    }
    cursor.endEditBlock();
    document.setProperty(writtenKey, written);
    document.setProperty(openParagraphKey, open);
}

qsizetype attributedLength(const QTextDocument& document) {
    if (!document.property(writtenKey).toBool()) {
        return 0;
    }
    // The document ends with a paragraph separator of its own: it stands for
    // the last line feed written, unless the last paragraph is still open.
    const qsizetype count = document.characterCount();
    return document.property(openParagraphKey).toBool() ? count - 1 : count;
}

void truncateAttributedText(QTextDocument& document, qsizetype length) {
    const qsizetype current = attributedLength(document);
    if (length >= current) {
        return;
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    const int end = document.characterCount() - 1;
    if (length <= 0) {
        cursor.setPosition(0);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        document.setProperty(writtenKey, false);
        document.setProperty(openParagraphKey, false);
        return;
    }
    // After a line feed the cut removes the paragraph break too, and the
    // paragraph before it stays closed.
    const bool afterBreak = document.characterAt(static_cast<int>(length) - 1) == QChar::ParagraphSeparator;
    cursor.setPosition(static_cast<int>(afterBreak ? length - 1 : length));
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    document.setProperty(openParagraphKey, !afterBreak);
}

void setAttributedText(QTextDocument& document, const AttributedText& text) {
    document.clear();
    document.setProperty(writtenKey, false);
    document.setProperty(openParagraphKey, false);
    appendAttributedText(document, text);
}

} // namespace kelvor::app
