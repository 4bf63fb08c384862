#include "chat/text/TextDocumentWriter.h"

#include "design/TextStyles.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace kelvor::app {
namespace {

// Dynamic properties of the document: whether its last paragraph is open, and
// whether anything was written yet.
constexpr const char* openParagraphKey = "kelvorOpenParagraph";
constexpr const char* writtenKey = "kelvorWritten";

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
        // Links are blue (their run's colour) and underlined once.
        format.setAnchor(true);
        format.setAnchorHref(attributes.link->toString(QUrl::FullyEncoded));
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    }
    if (attributes.strikethrough) {
        format.setFontStrikeOut(true);
    }
    if (attributes.blockBackground) {
        format.setProperty(ChatTextProperty::BlockBackground,
                           QVariant::fromValue(attributes.blockBackground));
        format.setProperty(ChatTextProperty::BlockBackgroundKey,
                           static_cast<int>(qHash(attributes.blockBackground->panelID)));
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
// The padded picture is added to the document once, named after the image
// and its padding, however often it is written.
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
    const QUrl name(QStringLiteral("kelvor-image:%1-%2-%3-%4-%5")
                        .arg(image.image.cacheKey())
                        .arg(std::lround(width * 100))
                        .arg(std::lround(height * 100))
                        .arg(std::lround(top * 100))
                        .arg(std::lround(bottom * 100)));
    if (document.resource(QTextDocument::ImageResource, name).isNull()) {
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
        document.addResource(QTextDocument::ImageResource, name, padded);
    }
    QTextImageFormat format;
    format.merge(base);
    format.setFont(font);
    format.setName(name.toString());
    format.setWidth(width);
    format.setHeight(height + top + bottom);
    format.setVerticalAlignment(centred ? QTextCharFormat::AlignMiddle : QTextCharFormat::AlignBottom);
    return format;
}

// The direction of the paragraph that starts at `from`, as Qt would find
// it (its first strong character; left to right without one). Set on the
// block, it spares Qt reading the paragraph again each time it moves the
// block down after an edit above it.
Qt::LayoutDirection paragraphDirection(const QString& string, qsizetype from) {
    for (qsizetype i = from; i < string.size() && string[i] != QLatin1Char('\n'); ++i) {
        switch (string[i].direction()) {
        case QChar::DirL:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return Qt::LeftToRight;
}

qreal reachBelow(const TextAttributes& attributes) {
    return attributes.blockBackground &&
                   attributes.blockBackground->width == KelvorBlockBackgroundWidth::lineFragments
               ? attributes.blockBackground->verticalExpansionBottom
               : 0;
}

// The space under a block: its own spacing after and panel reach, and the
// spacing before of the block that follows.
qreal bottomMarginBefore(const QTextBlockFormat& block, qreal nextSpacingBefore) {
    return block.doubleProperty(ChatTextProperty::SpacingAfter) +
           block.doubleProperty(ChatTextProperty::ReachBelow) + nextSpacingBefore;
}

void setBottomMargin(QTextDocument& document, const QTextBlock& block, qreal nextSpacingBefore) {
    QTextBlockFormat format = block.blockFormat();
    const qreal margin = bottomMarginBefore(format, nextSpacingBefore);
    if (format.bottomMargin() == margin) {
        return;
    }
    format.setBottomMargin(margin);
    QTextCursor cursor(&document);
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
}

// Where a block that has grown to `maximumBlockCharacters` may end within
// [from, to): before the last line separator in the final stretch, else
// after its last space, else at `to`. Returns the end and whether a line separator
// there is dropped (the block break stands for it).
std::pair<qsizetype, bool> blockBreak(const QString& string, qsizetype from, qsizetype to) {
    constexpr qsizetype stretch = 512;
    const qsizetype start = std::max(from + 1, to - stretch);
    for (qsizetype i = to - 1; i >= start; --i) {
        if (string[i] == QChar::LineSeparator) {
            return {i, true};
        }
    }
    for (qsizetype i = to - 1; i >= start; --i) {
        if (string[i] == QLatin1Char(' ')) {
            return {i + 1, false};
        }
    }
    return {to, false};
}

} // namespace

QFont qtFont(const TextFont& font) {
    // A handful of fonts serve every run: each is resolved once (until the
    // application's font changes).
    struct Cached {
        TextFont key;
        QFont base;
        QFont font;
    };
    static std::vector<Cached> cache;
    const QFont base = QGuiApplication::font();
    for (const Cached& cached : cache) {
        if (cached.key == font && cached.base == base) {
            return cached.font;
        }
    }
    QFont result =
        font.monospaced ? kelvorMonospacedFont(font.size, font.weight) : kelvorFont(font.size, font.weight);
    result.setItalic(font.italic);
    if (cache.size() >= 32) {
        cache.erase(cache.begin());
    }
    cache.push_back({font, base, result});
    return result;
}

AttributedTextWriter::AttributedTextWriter(QTextDocument& document, qsizetype position)
    : document_(document), cursor_(&document) {
    const qsizetype length = attributedLength(document);
    position = std::clamp<qsizetype>(position, 0, length);
    if (!document.property(writtenKey).toBool()) {
        claimedEmptyBlock_ = true;
        return;
    }
    if (position >= length) {
        cursor_.movePosition(QTextCursor::End);
        paragraphOpen_ = document.property(openParagraphKey).toBool();
        inBlock_ = paragraphOpen_;
        return;
    }
    if (position == 0) {
        // Split an empty block off the front of the first one, to write into.
        followingWasFirst_ = true;
        cursor_.setPosition(0);
        cursor_.insertBlock(cursor_.blockFormat(), cursor_.blockCharFormat());
        cursor_.setPosition(0);
        claimedEmptyBlock_ = true;
        hasFollowing_ = true;
        return;
    }
    // At the end of the paragraph before: each new paragraph is a block
    // inserted after it, so the paragraph at `position` keeps its format.
    cursor_.setPosition(static_cast<int>(position - 1));
    hasFollowing_ = true;
}

void AttributedTextWriter::beginParagraph(const TextAttributes& first, bool continuation,
                                          Qt::LayoutDirection direction) {
    const bool documentFirst = claimedEmptyBlock_ && cursor_.block().position() == 0;
    QTextBlockFormat format;
    QTextCharFormat chars;
    if (continuation) {
        format = cursor_.blockFormat();
        chars = cursor_.blockCharFormat();
        format.setTopMargin(0);
        format.setProperty(ChatTextProperty::SpacingBefore, 0.0);
        format.setTextIndent(0);
        // The last part carries the paragraph's spacing after and panel reach.
        QTextBlockFormat previous = cursor_.blockFormat();
        previous.setProperty(ChatTextProperty::SpacingAfter, 0.0);
        previous.setProperty(ChatTextProperty::ReachBelow, 0.0);
        previous.setBottomMargin(0);
        cursor_.setBlockFormat(previous);
        cursor_.insertBlock(format, chars);
        inBlock_ = true;
        return;
    }
    format = blockFormat(first.paragraph, documentFirst, reachBelow(first));
    format.setLayoutDirection(direction);
    chars = charFormat(first);
    if (claimedEmptyBlock_) {
        cursor_.setBlockFormat(format);
        cursor_.setBlockCharFormat(chars);
        claimedEmptyBlock_ = false;
    } else {
        // The space between two paragraphs is the sum of their spacings.
        QTextBlockFormat previous = cursor_.blockFormat();
        previous.setBottomMargin(
            bottomMarginBefore(previous, format.doubleProperty(ChatTextProperty::SpacingBefore)));
        cursor_.setBlockFormat(previous);
        cursor_.insertBlock(format, chars);
    }
    document_.setProperty(writtenKey, true);
    inBlock_ = true;
}

void AttributedTextWriter::insertRun(const QString& string, qsizetype from, qsizetype to,
                                     const TextAttributes& attributes) {
    const QTextCharFormat format = formatFor(attributes);
    const auto room = [&] { return maximumBlockCharacters - (cursor_.block().length() - 1); };
    if (attributes.image) {
        const QTextImageFormat image = imageFormat(document_, *attributes.image, format);
        for (qsizetype i = from; i < to; ++i) {
            if (room() <= 0) {
                beginParagraph(attributes, true, {});
            }
            cursor_.insertImage(image);
        }
        return;
    }
    qsizetype at = from;
    while (at < to) {
        if (room() <= 0) {
            beginParagraph(attributes, true, {});
        }
        const qsizetype fits = std::min(to - at, room());
        if (fits >= to - at) {
            cursor_.insertText(string.mid(at, to - at), format);
            return;
        }
        const auto [end, dropped] = blockBreak(string, at, at + fits);
        cursor_.insertText(string.mid(at, end - at), format);
        at = end + (dropped ? 1 : 0);
        beginParagraph(attributes, true, {});
    }
}

const QTextCharFormat& AttributedTextWriter::formatFor(const TextAttributes& attributes) {
    // Runs alternate between a few looks (text, a link, text…).
    for (const auto& [cached, format] : formats_) {
        if (cached == attributes) {
            return format;
        }
    }
    if (formats_.size() >= 4) {
        formats_.erase(formats_.begin());
    }
    formats_.emplace_back(attributes, charFormat(attributes));
    return formats_.back().second;
}

void AttributedTextWriter::write(const AttributedText& text, qsizetype from, qsizetype to) {
    const QString& string = text.text();
    from = std::clamp<qsizetype>(from, 0, text.length());
    to = std::clamp<qsizetype>(to, from, text.length());
    if (from == to) {
        return;
    }
    cursor_.beginEditBlock();
    qsizetype runStart = 0;
    for (const AttributedText::Run& run : text.runs()) {
        const qsizetype runEnd = runStart + run.length;
        qsizetype at = std::max(runStart, from);
        const qsizetype end = std::min(runEnd, to);
        runStart = runEnd;
        while (at < end) {
            if (!inBlock_) {
                beginParagraph(run.attributes, false, paragraphDirection(string, at));
            }
            const qsizetype feed = string.indexOf(QLatin1Char('\n'), at);
            const qsizetype stop = feed >= 0 && feed < end ? feed : end;
            insertRun(string, at, stop, run.attributes);
            if (stop < end) {
                inBlock_ = false;
                paragraphOpen_ = false;
                at = stop + 1;
            } else {
                paragraphOpen_ = true;
                at = stop;
            }
        }
        if (runStart >= to) {
            break;
        }
    }
    if (!hasFollowing_ && document_.property(writtenKey).toBool()) {
        document_.setProperty(openParagraphKey, paragraphOpen_);
    }
    cursor_.endEditBlock();
}

void AttributedTextWriter::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    // One edit for Qt's layout, whatever changes.
    cursor_.beginEditBlock();
    finishEdits();
    cursor_.endEditBlock();
}

void AttributedTextWriter::finishEdits() {
    if (hasFollowing_) {
        // The block after the last one written (or after the one before the
        // place, when nothing was written) starts right after the cursor's.
        const QTextBlock last = cursor_.block();
        const QTextBlock following = last.next();
        if (claimedEmptyBlock_) {
            // Nothing was written into the split-off block: take it out again.
            QTextCursor joined(&document_);
            joined.setPosition(last.position());
            joined.setPosition(following.position(), QTextCursor::KeepAnchor);
            const QTextBlockFormat format = following.blockFormat();
            const QTextCharFormat chars = following.charFormat();
            joined.removeSelectedText();
            joined.setBlockFormat(format);
            joined.setBlockCharFormat(chars);
            return;
        }
        QTextBlockFormat format = following.blockFormat();
        if (followingWasFirst_ && format.topMargin() != 0) {
            format.setTopMargin(0);
            QTextCursor at(&document_);
            at.setPosition(following.position());
            at.setBlockFormat(format);
        }
        setBottomMargin(document_, last, format.doubleProperty(ChatTextProperty::SpacingBefore));
        return;
    }
    if (document_.property(writtenKey).toBool()) {
        document_.setProperty(openParagraphKey, paragraphOpen_);
    }
}

void appendAttributedText(QTextDocument& document, const AttributedText& text) {
    AttributedTextWriter writer(document, attributedLength(document));
    writer.write(text);
    writer.finish();
}

void insertAttributedText(QTextDocument& document, qsizetype position, const AttributedText& text) {
    AttributedTextWriter writer(document, position);
    writer.write(text);
    writer.finish();
}

void removeAttributedParagraphs(QTextDocument& document, qsizetype position, qsizetype length) {
    const qsizetype total = attributedLength(document);
    position = std::clamp<qsizetype>(position, 0, total);
    const qsizetype end = std::clamp<qsizetype>(position + length, position, total);
    if (end <= position) {
        return;
    }
    if (end >= total) {
        QTextCursor edit(&document);
        edit.beginEditBlock();
        truncateAttributedText(document, position);
        if (position > 0) {
            setBottomMargin(document, document.lastBlock(), 0);
        }
        edit.endEditBlock();
        return;
    }
    const QTextBlock following = document.findBlock(static_cast<int>(end));
    QTextBlockFormat format = following.blockFormat();
    const QTextCharFormat chars = following.charFormat();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (position > 0) {
        // From the break before the first paragraph to the text of the last:
        // the paragraphs on both sides keep their own blocks and formats.
        cursor.setPosition(static_cast<int>(position - 1));
        cursor.setPosition(static_cast<int>(end - 1), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        setBottomMargin(document, cursor.block(), format.doubleProperty(ChatTextProperty::SpacingBefore));
    } else {
        cursor.setPosition(0);
        cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // The paragraph that followed is first now.
        format.setTopMargin(format.doubleProperty(ChatTextProperty::SpacingBefore));
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(chars);
    }
    cursor.endEditBlock();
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
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(QTextCharFormat());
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
