#include "chat/markdown/ChatMarkdownRenderer.h"

#include "chat/markdown/ChatRichText.h"
#include "chat/markdown/CodeHighlighting.h"
#include "chat/markdown/MathMarkers.h"
#include "chat/text/TextDocumentWriter.h"
#include "design/Palette.h"
#include "design/markdown/CmarkDocument.h"

#include <QFontMetricsF>
#include <array>

namespace kelvor::app::ChatMarkdownRenderer {
namespace {

constexpr qreal bodySize = 15;
const QString lineFeed = QStringLiteral("\n");

ParagraphStyle paragraphStyle() {
    return [&] {
        ParagraphStyle s;
        s.spacingAfter = 12;
        s.lineHeightMultiple = 1.35;
        return s;
    }();
}

struct HeadingStyle {
    qreal scale;
    qreal before;
    qreal after;
};
constexpr std::array<HeadingStyle, 6> headingStyles{{
    {1.35, 14, 12},
    {1.2, 12, 14},
    {1.08, 10, 12},
    {1.0, 8, 4},
    {0.95, 8, 4},
    {0.9, 8, 4},
}};

// Sets `style` on every character that has none yet.
void fillParagraphStyle(AttributedText& text, const ParagraphStyle& style) {
    text.modifyAll([&](TextAttributes& attributes) {
        if (!attributes.paragraph) {
            attributes.paragraph = style;
        }
    });
}

TextAttributes paragraphOnly(const ParagraphStyle& style) {
    TextAttributes attributes;
    attributes.paragraph = style;
    return attributes;
}

// Counts one level of nesting for as long as it lives.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

bool isLeafBlock(cmark_node_type type) {
    return type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ||
           type == CMARK_NODE_THEMATIC_BREAK;
}

// The text of everything under `node`, walked without recursion: literals as
// they are, a line end after each block, math as its TeX between dollars and
// other images as their address (their alternative text is skipped).
QString flattenedText(cmark_node* node) {
    QString text;
    cmark_iter* iter = cmark_iter_new(node);
    cmark_node* skipping = nullptr; // the image whose alternative text is skipped
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        cmark_node* current = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(current);
        if (skipping != nullptr) {
            if (current == skipping && event == CMARK_EVENT_EXIT) {
                skipping = nullptr;
            }
            continue;
        }
        if (event == CMARK_EVENT_EXIT) {
            if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) {
                text += QLatin1Char('\n');
            }
            continue;
        }
        switch (type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            text += cmarkLiteral(current);
            break;
        case CMARK_NODE_SOFTBREAK:
            text += QLatin1Char(' ');
            break;
        case CMARK_NODE_LINEBREAK:
            text += QLatin1Char('\n');
            break;
        case CMARK_NODE_IMAGE: {
            const char* source = cmark_node_get_url(current);
            const QString address = source != nullptr ? QString::fromUtf8(source) : QString();
            const auto latex = parseMathImageURL(QUrl(address));
            text += latex ? QLatin1Char('$') + *latex + QLatin1Char('$') : address;
            skipping = current;
            break;
        }
        default:
            if (isLeafBlock(type)) {
                text += cmarkLiteral(current);
                if (!text.endsWith(QLatin1Char('\n'))) {
                    text += QLatin1Char('\n');
                }
            }
            break;
        }
    }
    cmark_iter_free(iter);
    return text;
}

bool isOpenableScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

} // namespace

ParsedMarkdown parse(const QString& markdown) {
    const QByteArray utf8 = rewriteMathMarkers(markdown).toUtf8();
    ParsedMarkdown parsed{
        parseCmark(utf8, CMARK_OPT_DEFAULT | CMARK_OPT_SMART, {"table", "strikethrough", "tasklist"}), {0}};
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n') {
            parsed.lineStarts.push_back(i + 1);
        }
    }
    parsed.lineStarts.push_back(utf8.size());
    return parsed;
}

std::vector<cmark_node*> ParsedMarkdown::blocks() const {
    std::vector<cmark_node*> result;
    if (document) {
        for (cmark_node* node = cmark_node_first_child(document.get()); node != nullptr;
             node = cmark_node_next(node)) {
            result.push_back(node);
        }
    }
    return result;
}

qsizetype ParsedMarkdown::sourceLength(cmark_node* block) const {
    const int first = cmark_node_get_start_line(block);
    const int last = cmark_node_get_end_line(block);
    const auto lines = static_cast<int>(lineStarts.size()) - 1;
    if (first < 1 || last < first || first > lines) {
        return 0;
    }
    return lineStarts[static_cast<std::size_t>(std::min(last, lines))] -
           lineStarts[static_cast<std::size_t>(first - 1)];
}

AttributedText renderBlock(const ParsedMarkdown& parsed, cmark_node* block, ChatRichText* richText,
                           MathBudget& budget) {
    Builder builder(kelvorNavy(), richText, budget);
    if (cmark_node_get_type(block) != CMARK_NODE_CODE_BLOCK &&
        parsed.sourceLength(block) > maximumFormattedBlock) {
        return builder.renderAsText(block);
    }
    return builder.renderMarkdownBlock(block);
}

AttributedText render(const QString& markdown, ChatRichText* richText) {
    const ParsedMarkdown parsed = parse(markdown);
    MathBudget budget;
    AttributedText result;
    for (cmark_node* block : parsed.blocks()) {
        result.append(renderBlock(parsed, block, richText, budget));
    }
    return result;
}

TextAttributes Builder::bodyAttributes() const {
    TextAttributes attributes;
    attributes.font = TextFont{bodySize};
    attributes.foreground = baseColor_;
    return attributes;
}

AttributedText Builder::renderMarkdownBlock(cmark_node* node) {
    if (depth_ >= maximumNestingDepth) {
        return renderAsText(node);
    }
    const DepthGuard nested(depth_);
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
        return renderParagraph(node);
    case CMARK_NODE_HEADING:
        return renderHeading(node);
    case CMARK_NODE_CODE_BLOCK:
        return renderCodeBlock(node);
    case CMARK_NODE_LIST: {
        AttributedText result;
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        int number = cmark_node_get_list_start(node);
        for (cmark_node* item = cmark_node_first_child(node); item != nullptr; item = cmark_node_next(item)) {
            result.append(renderListItem(item, ordered ? QString::number(number) + QStringLiteral(".\t")
                                                       : QStringLiteral("\u2022\t")));
            ++number;
        }
        return result;
    }
    case CMARK_NODE_BLOCK_QUOTE:
        return renderBlockQuote(node);
    case CMARK_NODE_THEMATIC_BREAK:
        return renderThematicBreak(node);
    case CMARK_NODE_HTML_BLOCK: {
        AttributedText result(cmarkLiteral(node), bodyAttributes());
        result.append(lineFeed, {});
        fillParagraphStyle(result, paragraphStyle());
        return result;
    }
    default:
        break;
    }
    AttributedText result;
    for (cmark_node* child = cmark_node_first_child(node); child != nullptr; child = cmark_node_next(child)) {
        // Inline nodes reached this way (table cells) render as nothing.
        if ((cmark_node_get_type(child) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) {
            continue;
        }
        result.append(renderMarkdownBlock(child));
    }
    return result;
}

AttributedText Builder::renderParagraph(cmark_node* node) {
    AttributedText result = renderInlineChildren(node, bodyAttributes());
    result.append(lineFeed, {});
    fillParagraphStyle(result, paragraphStyle());
    return result;
}

AttributedText Builder::renderHeading(cmark_node* node) {
    const int level = cmark_node_get_heading_level(node);
    const HeadingStyle& style = headingStyles[static_cast<std::size_t>(std::clamp(level, 1, 6) - 1)];
    TextAttributes attributes = bodyAttributes();
    attributes.font = TextFont{bodySize * style.scale, QFont::DemiBold};
    attributes.foreground = level >= 1 && level <= 5 ? baseColor_ : kelvorGray();
    AttributedText result = renderInlineChildren(node, attributes);
    result.append(lineFeed, {});
    const ParagraphStyle paragraph = [&] {
        ParagraphStyle s;
        s.spacingBefore = style.before;
        s.spacingAfter = style.after;
        s.lineHeightMultiple = 1.2;
        return s;
    }();
    result.modifyAll([&](TextAttributes& a) { a.paragraph = paragraph; });
    return result;
}

AttributedText Builder::renderListItem(cmark_node* item, const QString& marker) {
    const qreal depth = listDepth_;
    const ParagraphStyle style = [&] {
        ParagraphStyle s;
        s.firstLineHeadIndent = depth * 20;
        s.headIndent = (depth + 1) * 20;
        s.spacingAfter = 5;
        s.lineHeightMultiple = 1.3;
        s.tabStops = std::vector<qreal>{(depth + 1) * 20};
        return s;
    }();
    AttributedText result;
    bool first = true;
    for (cmark_node* child = cmark_node_first_child(item); child != nullptr; child = cmark_node_next(child)) {
        switch (cmark_node_get_type(child)) {
        case CMARK_NODE_PARAGRAPH: {
            AttributedText piece;
            if (first) {
                piece.append(marker, bodyAttributes());
            }
            piece.append(renderInlineChildren(child, bodyAttributes()));
            piece.append(lineFeed, {});
            piece.modifyAll([&](TextAttributes& a) { a.paragraph = style; });
            result.append(piece);
            break;
        }
        case CMARK_NODE_LIST:
            ++listDepth_;
            result.append(renderMarkdownBlock(child));
            --listDepth_;
            break;
        default:
            result.append(renderMarkdownBlock(child));
            break;
        }
        first = false;
    }
    return result;
}

AttributedText Builder::renderBlockQuote(cmark_node* node) {
    AttributedText result;
    for (cmark_node* child = cmark_node_first_child(node); child != nullptr; child = cmark_node_next(child)) {
        result.append(renderMarkdownBlock(child));
    }
    const ParagraphStyle quote = [&] {
        ParagraphStyle s;
        s.firstLineHeadIndent = 16;
        s.headIndent = 16;
        s.spacingAfter = 12;
        s.lineHeightMultiple = 1.3;
        return s;
    }();
    result.modifyAll([&](TextAttributes& a) {
        a.paragraph = quote;
        a.foreground = kelvorSlate();
    });
    return result;
}

AttributedText Builder::renderCodeBlock(cmark_node* node) {
    QString code = cmarkLiteral(node);
    while (code.endsWith(QLatin1Char('\n'))) {
        code.chop(1);
    }
    const char* info = cmark_node_get_fence_info(node);
    std::optional<QString> language;
    if (info != nullptr && *info != '\0') {
        language = QString::fromUtf8(info).trimmed().section(QLatin1Char(' '), 0, 0);
    }
    AttributedText result = highlightCode(code, language, richText_);
    // One paragraph: its lines are separated inside it, so one panel and one
    // spacing wrap the whole block.
    result.replaceAll(QLatin1Char('\n'), QChar::LineSeparator);
    const ParagraphStyle style = [&] {
        ParagraphStyle s;
        s.firstLineHeadIndent = 14;
        s.headIndent = 14;
        s.tailIndent = -14;
        s.spacingBefore = 26;
        s.spacingAfter = 16;
        s.lineHeightMultiple = 1.3;
        return s;
    }();
    const auto panel =
        makeBlockBackground(kelvorMidnight(), 12, 10, 0, 10, KelvorBlockBackgroundWidth::lineFragments);
    result.modifyAll([&](TextAttributes& a) {
        a.paragraph = style;
        a.blockBackground = panel;
    });
    result.append(lineFeed, paragraphOnly(style));
    return result;
}

AttributedText Builder::renderThematicBreak(cmark_node*) {
    TextAttributes attributes;
    attributes.font = TextFont{bodySize};
    attributes.foreground = kelvorHairline();
    attributes.strikethrough = true;
    attributes.strikethroughColor = kelvorHairline();
    attributes.paragraph = [&] {
        ParagraphStyle s;
        s.spacingBefore = 12;
        s.spacingAfter = 12;
        return s;
    }();
    return AttributedText(QStringLiteral("\u00A0\t\n"), attributes);
}

AttributedText Builder::renderInlineChildren(cmark_node* container, const TextAttributes& attributes) {
    AttributedText result;
    for (cmark_node* child = cmark_node_first_child(container); child != nullptr;
         child = cmark_node_next(child)) {
        result.append(renderMarkdownInline(child, attributes));
    }
    return result;
}

AttributedText Builder::renderMarkdownInline(cmark_node* node, const TextAttributes& attributes) {
    if (depth_ >= maximumNestingDepth) {
        return AttributedText(flattenedText(node), attributes);
    }
    const DepthGuard nested(depth_);
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
        return AttributedText(cmarkLiteral(node), attributes);
    case CMARK_NODE_STRONG:
        return renderInlineChildren(node, applyFontTraits(attributes, true, false));
    case CMARK_NODE_EMPH:
        return renderInlineChildren(node, applyFontTraits(attributes, false, true));
    case CMARK_NODE_CODE:
        return renderInlineCode(cmarkLiteral(node), attributes);
    case CMARK_NODE_IMAGE:
        return renderMathImage(node, attributes);
    case CMARK_NODE_LINK: {
        TextAttributes link = attributes;
        link.foreground = kelvorBlue();
        const char* destination = cmark_node_get_url(node);
        const QUrl url(destination != nullptr ? QString::fromUtf8(destination) : QString(), QUrl::StrictMode);
        // Only web and mail addresses are links; anything else stays blue text.
        if (url.isValid() && isOpenableScheme(url)) {
            link.link = url;
        }
        return renderInlineChildren(node, link);
    }
    case CMARK_NODE_LINEBREAK:
        return AttributedText(lineFeed, attributes);
    case CMARK_NODE_SOFTBREAK:
        return AttributedText(QStringLiteral(" "), attributes);
    case CMARK_NODE_HTML_INLINE:
        return AttributedText(cmarkLiteral(node), attributes);
    default:
        break;
    }
    if (cmarkIsType(node, "strikethrough")) {
        TextAttributes struck = attributes;
        struck.strikethrough = true;
        return renderInlineChildren(node, struck);
    }
    return renderInlineChildren(node, attributes);
}

TextAttributes Builder::applyFontTraits(const TextAttributes& attributes, bool bold, bool italic) {
    TextAttributes result = attributes;
    TextFont font = attributes.font.value_or(TextFont{bodySize});
    if (bold) {
        font.weight = QFont::Bold;
    }
    if (italic) {
        font.italic = true;
    }
    result.font = font;
    return result;
}

AttributedText Builder::renderInlineCode(const QString& code, const TextAttributes& attributes) {
    const qreal surrounding = attributes.font ? attributes.font->size : bodySize;
    TextAttributes inlineCode = attributes;
    inlineCode.font = TextFont{13, QFont::Normal, false, true};
    inlineCode.blockBackground = makeBlockBackground(withOpacity(kelvorHairline(), 0.85), 5, 3, 0, 0,
                                                     KelvorBlockBackgroundWidth::tightToGlyphs, surrounding);
    return AttributedText(code, inlineCode);
}

AttributedText Builder::renderMathImage(cmark_node* image, const TextAttributes& attributes) {
    const char* source = cmark_node_get_url(image);
    const QString sourceText = source != nullptr ? QString::fromUtf8(source) : QString();
    const QUrl url(sourceText);
    const std::optional<QString> latex = url.isValid() ? parseMathImageURL(url) : std::nullopt;
    if (!latex) {
        return AttributedText(sourceText, attributes);
    }
    const bool display = url.scheme() == QLatin1String(mathBlockScheme);
    const ChatRichText::Math math = richText_ != nullptr && budget_.mayRequest(*latex, display)
                                        ? richText_->math(*latex, display)
                                        : ChatRichText::Math{ChatRichText::State::failed, {}};
    if (math.state != ChatRichText::State::ready || math.image.isNull() ||
        !budget_.mayShow(*latex, display, math.image.sizeInBytes())) {
        return AttributedText(QLatin1Char('$') + *latex + QLatin1Char('$'), attributes);
    }
    const QSizeF size = math.image.deviceIndependentSize();
    const QFontMetricsF metrics(qtFont(attributes.font.value_or(TextFont{bodySize})));
    const qreal y = (metrics.capHeight() - size.height()) * 0.5;
    auto picture =
        std::make_shared<const TextImage>(TextImage{math.image, QRectF(0, y, size.width(), size.height())});
    TextAttributes only;
    if (display) {
        only.paragraph = [&] {
            ParagraphStyle s;
            s.alignment = Qt::AlignHCenter;
            s.spacingBefore = 8;
            s.spacingAfter = 8;
            return s;
        }();
    }
    AttributedText result;
    result.appendImage(std::move(picture), only);
    return result;
}

AttributedText Builder::renderAsText(cmark_node* node) {
    QString text = flattenedText(node);
    if (text.isEmpty()) {
        return {};
    }
    if (!text.endsWith(QLatin1Char('\n'))) {
        text += QLatin1Char('\n');
    }
    AttributedText result(text, bodyAttributes());
    fillParagraphStyle(result, paragraphStyle());
    return result;
}

} // namespace kelvor::app::ChatMarkdownRenderer

namespace kelvor::app {

bool MathBudget::mayRequest(const QString& latex, bool display) {
    if (latex.size() > maximumTexLength) {
        return false;
    }
    auto key = std::make_pair(latex, display);
    if (requested_.contains(key)) {
        return true;
    }
    if (static_cast<int>(requested_.size()) >= maximumFormulas) {
        return false;
    }
    requested_.insert(std::move(key));
    return true;
}

bool MathBudget::mayShow(const QString& latex, bool display, qint64 bytes) {
    auto key = std::make_pair(latex, display);
    if (shown_.contains(key)) {
        return true;
    }
    if (shownBytes_ + bytes > maximumImageBytes) {
        return false;
    }
    shownBytes_ += bytes;
    shown_.insert(std::move(key));
    return true;
}

} // namespace kelvor::app
