#pragma once

#include "chat/text/BlockBackground.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvor::app {

// The chat's styled text: a string with attribute runs, built by the Markdown
// renderer and the transcript pieces and written into a QTextDocument by one
// adapter (TextDocumentWriter). Sizes are device-independent pixels. A line
// feed (U+000A) ends a paragraph; a paragraph takes the paragraph style of its
// first character. Plain values; the panel and image parts are shared,
// immutable objects.

struct TextFont {
    qreal size = 15;
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
    bool monospaced = false;

    friend bool operator==(const TextFont&, const TextFont&) = default;
};

struct ParagraphStyle {
    Qt::Alignment alignment = Qt::AlignLeft;
    qreal firstLineHeadIndent = 0;
    qreal headIndent = 0;
    qreal tailIndent = 0; // negative: from the right edge
    qreal spacingBefore = 0;
    qreal spacingAfter = 0;
    qreal lineHeightMultiple = 0; // 0: unset
    qreal lineSpacing = 0;        // extra space between the lines of the paragraph
    qreal minimumLineHeight = 0;
    std::vector<qreal> tabStops; // left-aligned stops

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// An inline image ("text attachment"): drawn at `bounds` size; `bounds.y()`
// is how far its bottom sits below (negative) or above the baseline.
struct TextImage {
    QImage image;
    QRectF bounds;
};

struct TextAttributes {
    std::optional<TextFont> font;
    std::optional<QColor> foreground;
    std::optional<ParagraphStyle> paragraph;
    std::optional<QUrl> link;
    bool strikethrough = false;
    std::optional<QColor> strikethroughColor;
    std::shared_ptr<const KelvorBlockBackground> blockBackground; // "kelvorBlockBackground"
    std::optional<QString> attachmentID;                          // "kelvorMessageAttachmentID"
    bool pointingHandCursor = false;
    std::shared_ptr<const TextImage> image; // the run is one U+FFFC character

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

class AttributedText {
public:
    struct Run {
        qsizetype length = 0;
        TextAttributes attributes;
    };

    AttributedText() = default;
    AttributedText(const QString& text, const TextAttributes& attributes);

    const QString& text() const { return text_; }
    const std::vector<Run>& runs() const { return runs_; }
    qsizetype length() const { return text_.size(); }
    bool isEmpty() const { return text_.isEmpty(); }

    void append(const QString& text, const TextAttributes& attributes);
    void append(const AttributedText& other);
    // Appends one image character.
    void appendImage(std::shared_ptr<const TextImage> image, const TextAttributes& attributes);

    // Replaces every `from` character by `to` (runs unchanged).
    void replaceAll(QChar from, QChar to) { text_.replace(from, to); }

    // The attributes of the character at `index` (0 ≤ index < length()).
    const TextAttributes& attributesAt(qsizetype index) const;
    // Calls `change` on the attributes of every character in [from, from + count).
    void modify(qsizetype from, qsizetype count, const std::function<void(TextAttributes&)>& change);
    void modifyAll(const std::function<void(TextAttributes&)>& change) { modify(0, length(), change); }

private:
    // Splits runs so that one begins at `index`; returns that run's position.
    std::size_t splitAt(qsizetype index);

    QString text_;
    std::vector<Run> runs_;
};

} // namespace kelvor::app
