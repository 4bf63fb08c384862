#pragma once

#include "chat/text/AttributedText.h"

#include <QColor>
#include <QString>

struct cmark_node;

namespace kelvor::app {

class ChatRichText;

// Renders chat Markdown (GitHub-flavoured: tables, strikethrough, task lists;
// no autolinks; smart punctuation) into styled text with the chat's fixed
// type scale: answers in the transcript and the meetings' live summary.
// Math written with dollar signs becomes typeset images and code blocks are
// coloured, both read from `richText`'s caches (fallbacks while they are
// missing); only http, https and mailto destinations become links.
// Stateless between calls; main thread only (fonts).
namespace ChatMarkdownRenderer {

AttributedText render(const QString& markdown, ChatRichText* richText);

// The render state of one text.
class Builder {
public:
    Builder(QColor baseColor, ChatRichText* richText)
        : baseColor_(std::move(baseColor)), richText_(richText) {}

    AttributedText renderMarkdownBlock(cmark_node* node);
    AttributedText renderParagraph(cmark_node* node);
    AttributedText renderHeading(cmark_node* node);
    AttributedText renderBlockQuote(cmark_node* node);
    AttributedText renderCodeBlock(cmark_node* node);
    AttributedText renderThematicBreak(cmark_node* node);
    AttributedText renderListItem(cmark_node* item, const QString& marker);
    AttributedText renderMarkdownInline(cmark_node* node, const TextAttributes& attributes);
    AttributedText renderInlineChildren(cmark_node* container, const TextAttributes& attributes);
    static TextAttributes applyFontTraits(const TextAttributes& attributes, bool bold, bool italic);
    AttributedText renderInlineCode(const QString& code, const TextAttributes& attributes);
    AttributedText renderMathImage(cmark_node* image, const TextAttributes& attributes);

    TextAttributes bodyAttributes() const;
    int listDepth() const { return listDepth_; }

private:
    QColor baseColor_;
    ChatRichText* richText_;
    int listDepth_ = 0;
};

} // namespace ChatMarkdownRenderer

} // namespace kelvor::app
