#include "chat/transcript/TranscriptPieces.h"

#include "chat/attachments/AttachmentPresentation.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "util/ByteCount.h"

#include <QFileInfo>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <cmath>

namespace kelvor::app {
namespace {

// Boundaries of user-perceived characters.
std::vector<qsizetype> graphemeBoundaries(const QString& text) {
    std::vector<qsizetype> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        result.push_back(at);
    }
    return result;
}

// The first `count` user-perceived characters of `text`.
QString firstGraphemes(const QString& text, qsizetype count) {
    const auto boundaries = graphemeBoundaries(text);
    if (count <= 0) {
        return {};
    }
    if (static_cast<std::size_t>(count) >= boundaries.size()) {
        return text;
    }
    return text.left(boundaries[static_cast<std::size_t>(count) - 1]);
}

TextFont systemFont(qreal size, QFont::Weight weight = QFont::Normal) {
    return TextFont{size, weight};
}

ParagraphStyle userColumnStyle(qreal indent) {
    return [&] {
        ParagraphStyle s;
        s.alignment = Qt::AlignRight;
        s.firstLineHeadIndent = indent;
        s.headIndent = indent;
        s.tailIndent = -22;
        return s;
    }();
}

} // namespace

qsizetype graphemeCount(const QString& text) {
    return static_cast<qsizetype>(graphemeBoundaries(text).size());
}

TranscriptColumns transcriptColumns(qreal width) {
    const qreal column = std::min(0.72 * width, 520.0);
    return {column, std::max(0.0, width - column - 22), -(width - column - 14)};
}

AttributedText spacerString(qreal points) {
    TextAttributes attributes;
    attributes.font = systemFont(1);
    attributes.paragraph = [&] {
        ParagraphStyle s;
        s.spacingAfter = points;
        return s;
    }();
    return AttributedText(QStringLiteral("\n"), attributes);
}

AttributedText userBubbleString(const QString& text, qreal width) {
    ParagraphStyle style = userColumnStyle(transcriptColumns(width).userIndent);
    style.lineSpacing = 4;
    style.spacingAfter = 4;
    TextAttributes attributes;
    attributes.font = systemFont(transcriptBodyFontSize);
    attributes.foreground = kelvorNavy();
    attributes.paragraph = style;
    TextAttributes lineEnd = attributes;
    attributes.blockBackground =
        makeBlockBackground(kelvorIce(), 16, 14, 9, 9, KelvorBlockBackgroundWidth::tightToGlyphs);
    AttributedText result(text, attributes);
    result.append(QStringLiteral("\n"), lineEnd);
    return result;
}

AttributedText transcriptEntryString(const QString& text, const std::optional<QString>& label, qreal width) {
    const ParagraphStyle style = [&] {
        ParagraphStyle s;
        s.alignment = Qt::AlignLeft;
        s.firstLineHeadIndent = 14;
        s.headIndent = 14;
        s.tailIndent = transcriptColumns(width).participantTailIndent;
        s.spacingAfter = 4;
        s.lineSpacing = 4;
        return s;
    }();
    TextAttributes base;
    base.font = systemFont(transcriptBodyFontSize);
    base.foreground = kelvorNavy();
    base.paragraph = style;
    TextAttributes lineEnd = base;
    base.blockBackground =
        makeBlockBackground(kelvorHairline(), 16, 14, 9, 9, KelvorBlockBackgroundWidth::tightToGlyphs);
    AttributedText result;
    if (label) {
        TextAttributes labelAttributes = base;
        labelAttributes.font = systemFont(transcriptBodyFontSize - 1.5, QFont::DemiBold);
        labelAttributes.foreground = kelvorGray();
        result.append(*label + QLatin1Char('\n'), labelAttributes);
    }
    result.append(text, base);
    result.append(QStringLiteral("\n"), lineEnd);
    return result;
}

AttributedText draftTailString(const QString& text) {
    TextAttributes attributes;
    attributes.font = systemFont(15);
    attributes.foreground = kelvorNavy();
    attributes.paragraph = [&] {
        ParagraphStyle s;
        s.spacingAfter = 4;
        s.lineSpacing = 6;
        return s;
    }();
    return AttributedText(text, attributes);
}

std::optional<QImage> tintedSymbolImage(const QString& name, const QColor& color, qreal pointSize) {
    if (!hasKelvorSymbol(name)) {
        return std::nullopt;
    }
    constexpr qreal ratio = 2;
    const int pixels = static_cast<int>(std::ceil(pointSize * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintKelvorSymbol(painter, name, QRectF(0, 0, pixels, pixels), color);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

AttributedText toolStepChip(const ChatMessage::ToolStep& step, const QString& symbolName) {
    AttributedText result;
    if (const auto image = tintedSymbolImage(symbolName, kelvorGray(), 11)) {
        const QSizeF size = image->deviceIndependentSize();
        result.appendImage(std::make_shared<const TextImage>(
                               TextImage{*image, QRectF(0, -1.5, size.width(), size.height())}),
                           {});
        result.append(QStringLiteral("  "), {});
    }
    TextAttributes label;
    label.font = systemFont(12.5, QFont::Medium);
    label.foreground = kelvorGray();
    result.append(QString::fromStdString(step.label), label);
    if (step.detail && !step.detail->empty()) {
        TextAttributes detail;
        detail.font = systemFont(12.5);
        detail.foreground = withOpacity(kelvorGray(), 0.7);
        result.append(QStringLiteral("  \u00B7  ") + QString::fromStdString(*step.detail), detail);
    }
    result.append(QStringLiteral("\n"), {});
    const ParagraphStyle style = [&] {
        ParagraphStyle s;
        s.spacingAfter = 5;
        s.minimumLineHeight = 18;
        return s;
    }();
    result.modifyAll([&](TextAttributes& a) { a.paragraph = style; });
    return result;
}

QString shortenedFileName(const QString& name, int limit) {
    if (graphemeCount(name) <= limit) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot (".bashrc") or a trailing one names no extension.
    const bool hasExtension = dot > 0 && dot + 1 < name.size();
    if (hasExtension) {
        const QString extension = name.mid(dot + 1);
        const QString base = name.left(dot);
        const qsizetype keep = std::max<qsizetype>(limit - graphemeCount(extension) - 2, 1);
        return firstGraphemes(base, keep) + QStringLiteral("\u2026.") + extension;
    }
    const qsizetype keep = std::max<qsizetype>(limit - 1, 1);
    return firstGraphemes(name, keep) + QStringLiteral("\u2026");
}

AttributedText attachmentChipString(const ChatMessageAttachment& attachment, qreal indent) {
    const auto panel =
        makeBlockBackground(kelvorMist(), 14, 14, 10, 10, KelvorBlockBackgroundWidth::tightToGlyphs);
    const ParagraphStyle style = userColumnStyle(indent);
    TextAttributes base;
    base.paragraph = style;
    base.blockBackground = panel;
    base.attachmentID = QString::fromStdString(attachment.id);
    base.pointingHandCursor = true;

    AttributedText result;
    TextAttributes picture = base;
    picture.font = systemFont(1);
    const QImage image = attachmentChipImage(attachment, QSize(240, 140));
    result.appendImage(std::make_shared<const TextImage>(TextImage{image, QRectF(0, -2, 240, 140)}), picture);
    result.append(QStringLiteral("\n"), picture);

    TextAttributes name = base;
    name.font = systemFont(13, QFont::DemiBold);
    name.foreground = kelvorNavy();
    name.paragraph->spacingAfter = 1;
    result.append(shortenedFileName(QString::fromStdString(attachment.fileName), 34) + QLatin1Char('\n'),
                  name);

    if (attachment.byteSize >= 1) {
        const QString count = QString::fromStdString(formatFileByteCount(attachment.byteSize));
        if (!count.isEmpty()) {
            TextAttributes size = base;
            size.font = systemFont(11.5);
            size.foreground = kelvorGray();
            result.append(count + QLatin1Char('\n'), size);
        }
    }
    return result;
}

AttributedText attachmentChipSeparator(qreal indent) {
    ParagraphStyle style = userColumnStyle(indent);
    style.spacingAfter = 6;
    TextAttributes attributes;
    attributes.font = systemFont(4);
    attributes.paragraph = style;
    return AttributedText(QStringLiteral("\n"), attributes);
}

AttachmentChips attachmentChipsString(const std::vector<ChatMessageAttachment>& attachments,
                                      qsizetype baseOffset, qreal width) {
    AttachmentChips chips;
    const qreal indent = transcriptColumns(width).userIndent;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (i > 0) {
            chips.text.append(attachmentChipSeparator(indent));
        }
        const qsizetype start = chips.text.length();
        chips.text.append(attachmentChipString(attachments[i], indent));
        chips.hits.push_back({attachments[i], start + baseOffset, chips.text.length() - start});
    }
    return chips;
}

} // namespace kelvor::app
